/*
 * Serves the platform layer's framebuffer calls from a memfd that the test maps as well. Both
 * mappings are shared, so what the code under test draws shows up in Pixel and memory() without a
 * copy. The operations are plain functions without a context argument; they find the instance
 * through g_fb, which the constructor sets and the destructor clears.
 */
#include "MemoryFramebuffer.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kw_dev_framebuffer.h"

namespace {
MemoryFramebuffer* g_fb = nullptr;
}  // namespace

struct MemoryFramebufferOps {
  // Without an instance each step that asks here fails, so the code after the check may use g_fb
  // freely.
  static bool Fails(const char* step) { return g_fb == nullptr || g_fb->failAt == step; }
  static int Open(const char* path) {
    if (g_fb != nullptr) g_fb->openedPath = path;
    if (Fails("open")) return -1;
    ++g_fb->opens;
    // The caller gets a duplicate that it can close while memfd_ stays open for the next open.
    return dup(g_fb->memfd_);
  }
  static int GetVarInfo(int, fb_var_screeninfo* info) {
    if (Fails("info")) return -1;
    memset(info, 0, sizeof(*info));
    info->xres = info->xres_virtual = g_fb->xres_;
    info->yres = info->yres_virtual = g_fb->yres_;
    info->bits_per_pixel = g_fb->bitsPerPixel_;
    info->red = g_fb->red;
    info->green = g_fb->green;
    info->blue = g_fb->blue;
    info->width = g_fb->widthMm;
    info->height = g_fb->heightMm;
    return 0;
  }
  static void* Map(int fd, size_t length) {
    if (Fails("map")) return nullptr;
    ++g_fb->maps;
    g_fb->mappedBytes = length;
    return KwFramebufferProductionOps().map(fd, length);
  }
  static int Unmap(void* address, size_t length) {
    if (g_fb != nullptr) ++g_fb->unmaps;
    return KwFramebufferProductionOps().unmap(address, length);
  }
  static int Close(int fd) {
    if (g_fb != nullptr) ++g_fb->closes;
    return close(fd);
  }
};

MemoryFramebuffer::MemoryFramebuffer(uint32_t xres, uint32_t yres, uint32_t bitsPerPixel)
    : xres_(xres), yres_(yres), bitsPerPixel_(bitsPerPixel) {
  // Depths are rounded up to whole bytes: 16 bits take 2 bytes a pixel, 15 bits also 2.
  bytes_ = size_t{xres} * yres * ((bitsPerPixel + 7) / 8);
  memfd_ = memfd_create("kw_framebuffer", MFD_CLOEXEC);
  if (memfd_ >= 0 && bytes_ > 0 && ftruncate(memfd_, static_cast<off_t>(bytes_)) == 0) {
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0);
    memory_ = p == MAP_FAILED ? nullptr : static_cast<uint32_t*>(p);
  }
  g_fb = this;
  // Static, so that the table outlives the constructor; the entries follow the member order of
  // KwFramebufferOps.
  static const KwFramebufferOps ops = {MemoryFramebufferOps::Open, MemoryFramebufferOps::GetVarInfo,
                                       MemoryFramebufferOps::Map, MemoryFramebufferOps::Unmap,
                                       MemoryFramebufferOps::Close};
  KwFramebufferSetOps(&ops);
}

MemoryFramebuffer::~MemoryFramebuffer() {
  // The production operations return before the instance and its memory go away.
  KwFramebufferSetOps(nullptr);
  if (g_fb == this) g_fb = nullptr;
  if (memory_ != nullptr) munmap(memory_, bytes_);
  if (memfd_ >= 0) close(memfd_);
}

uint32_t MemoryFramebuffer::Pixel(uint32_t px, uint32_t py) const {
  // Rows follow each other without padding: at a width of 800, pixel (5, 2) is element 1605.
  return memory_ != nullptr && px < xres_ && py < yres_ ? memory_[size_t{py} * xres_ + px] : 0;
}
