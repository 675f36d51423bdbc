// The Linux framebuffer device: opened by path, its variable screen
// information read, its memory mapped and unmapped. Production makes the
// kernel's calls; a test installs a double whose memory is a file or memfd of
// any size and bit depth (tests/support/MemoryFramebuffer). Install
// operations only while no thread uses the framebuffer.
#pragma once

#include <linux/fb.h>
#include <stddef.h>

struct KwFramebufferOps {
  // Opens the device read-write: a descriptor or -1.
  int (*open)(const char* path);
  // FBIOGET_VSCREENINFO: 0 or -1.
  int (*getVarInfo)(int fd, struct fb_var_screeninfo* info);
  // Maps `length` bytes from offset 0, shared, readable and writable:
  // the address or nullptr.
  void* (*map)(int fd, size_t length);
  int (*unmap)(void* address, size_t length);
  int (*close)(int fd);
};

// The operations in force (production unless a test installed others).
const KwFramebufferOps& KwFramebuffer();
// Copies the operations; nullptr restores the production ones.
void KwFramebufferSetOps(const KwFramebufferOps* ops);
// The production operations, for a double that passes some calls through.
const KwFramebufferOps& KwFramebufferProductionOps();
