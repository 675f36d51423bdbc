// The virtual console that the HMI takes over for its framebuffer: opened by
// path, its VT mode read and set, switched to graphics mode, activated and
// released again. Production makes the kernel's VT ioctls on the device; a
// test installs a double that records the calls (tests/support/FakeConsole).
// Install operations only while no thread uses the console. A regular file
// at the console's path (a machine without consoles to switch, whose
// framebuffer is a file too) takes every VT call as done.
#pragma once

#include <linux/vt.h>

struct KwConsoleOps {
  // Opens the console read-write and non-blocking: a descriptor or -1.
  int (*open)(const char* path);
  // VT_GETMODE / VT_SETMODE: 0 or -1.
  int (*getMode)(int fd, struct vt_mode* mode);
  int (*setMode)(int fd, const struct vt_mode* mode);
  // KDSETMODE (KD_TEXT, KD_GRAPHICS): 0 or -1.
  int (*setDisplayMode)(int fd, int mode);
  // VT_ACTIVATE / VT_WAITACTIVE of console number `console`: 0 or -1.
  int (*activate)(int fd, int console);
  int (*waitActive)(int fd, int console);
  // VT_RELDISP with `arg`: 0 or -1.
  int (*releaseDisplay)(int fd, int arg);
  int (*close)(int fd);
};

// The operations in force (production unless a test installed others).
const KwConsoleOps& KwConsole();
// Copies the operations; nullptr restores the production ones.
void KwConsoleSetOps(const KwConsoleOps* ops);
// The production operations, for a double that passes some calls through.
const KwConsoleOps& KwConsoleProductionOps();
