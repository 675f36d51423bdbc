// The Linux framebuffer device: opened by path, its variable screen
// information read, its memory mapped and unmapped. Production makes the
// kernel's calls; a test installs a double whose memory is a file or memfd of
// any size and bit depth (tests/support/MemoryFramebuffer). Install
// operations only while no thread uses the framebuffer.
//
// Where the machine has no framebuffer (a PC), the path may name a regular
// file instead: the production operations then answer the screen
// information themselves (32 bits per pixel, red in the low byte, green,
// blue, a free top byte: bytes R, G, B, 0 in memory, of the geometry in
// KW_FRAMEBUFFER_GEOMETRY, "<width>x<height>", 800x480 when unset) and map
// the file, grown to the screen's size when it is shorter. Another process
// sees the screen by reading the file (tools/kw_screen.py).
#pragma once

#include <linux/fb.h>
#include <stddef.h>
#include <stdint.h>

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

// The geometry of a framebuffer on a regular file.
constexpr const char* kKwFramebufferGeometryEnv = "KW_FRAMEBUFFER_GEOMETRY";
constexpr uint32_t kKwFramebufferFileWidth = 800;
constexpr uint32_t kKwFramebufferFileHeight = 480;
// The geometry in force for a file: false when the variable is set but not
// "<width>x<height>" with sides of 1 to 4096.
bool KwFramebufferFileGeometry(uint32_t* width, uint32_t* height);
