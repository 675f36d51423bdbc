// A framebuffer device in memory for HMI tests: a memfd of xres x yres
// pixels of any depth stands in for the device. It installs itself as the
// platform layer's framebuffer operations: open gives a descriptor of the
// memfd (and records the path asked for), the screen information is the
// double's, map and unmap are the real calls on that descriptor. Any step
// can be made to fail. One instance at a time; the destructor restores the
// production operations.
#pragma once

#include <linux/fb.h>
#include <stdint.h>

#include <string>

class MemoryFramebuffer {
 public:
  MemoryFramebuffer(uint32_t xres, uint32_t yres, uint32_t bitsPerPixel = 32);
  ~MemoryFramebuffer();
  MemoryFramebuffer(const MemoryFramebuffer&) = delete;
  MemoryFramebuffer& operator=(const MemoryFramebuffer&) = delete;

  uint32_t xres() const { return xres_; }
  uint32_t yres() const { return yres_; }
  // Physical pixel (column px, row py) as the device holds it (32 bpp only).
  uint32_t Pixel(uint32_t px, uint32_t py) const;
  // The device memory (xres x yres pixels at 32 bpp), for checks and pictures.
  const uint32_t* memory() const { return memory_; }

  // The colour bit fields that the screen information gives: by default the
  // HMI's stored pixels (bytes R, G, B, unused).
  fb_bitfield red{0, 8, 0};
  fb_bitfield green{8, 8, 0};
  fb_bitfield blue{16, 8, 0};
  // The screen's size in mm as the screen information gives it (0: unknown).
  uint32_t widthMm = 0, heightMm = 0;

  // Failure injection: the named step fails ("open", "info", "map").
  std::string failAt;
  // Calls seen.
  std::string openedPath;
  int opens = 0;
  int closes = 0;
  int maps = 0;
  int unmaps = 0;
  size_t mappedBytes = 0;

 private:
  uint32_t xres_, yres_, bitsPerPixel_;
  int memfd_ = -1;
  size_t bytes_ = 0;
  uint32_t* memory_ = nullptr;
  friend struct MemoryFramebufferOps;
};
