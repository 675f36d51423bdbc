/*
 * Gives access to a screen's pixels either through the framebuffer device or through a regular
 * file that imitates it. The screen information and the mapping both check the descriptor's type:
 * a device is asked through its ioctl, while a file gets its geometry from the environment. The
 * caller computes the mapping length, and the file is extended to that length on demand.
 */
#include "kw_dev_framebuffer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint32_t kFileBitsPerPixel = 32;
constexpr uint32_t kFileMaxSide = 4096;

bool IsRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// "<width>x<height>", each 1..kFileMaxSide, nothing after.
bool ParseGeometry(const char* text, uint32_t* width, uint32_t* height) {
  char* end = nullptr;
  const unsigned long w = strtoul(text, &end, 10);
  // An end pointer that has not moved means no digits were read. For "1024x600" the first number
  // stops at the 'x' and the second must stop at the terminator, so "1024x" and "1024x600a" are
  // both refused.
  if (end == text || *end != 'x') return false;
  const char* rest = end + 1;
  const unsigned long h = strtoul(rest, &end, 10);
  if (end == rest || *end != '\0' || w == 0 || h == 0 || w > kFileMaxSide || h > kFileMaxSide) return false;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}

// A regular file stands in for the device: 32 bits per pixel of the
// geometry in force, red in the low byte (the HMI's stored pixels).
int FileVarInfo(fb_var_screeninfo* info) {
  uint32_t width = 0, height = 0;
  if (!KwFramebufferFileGeometry(&width, &height)) return -1;
  *info = fb_var_screeninfo{};
  // The virtual size equals the visible one, so there is no off-screen area to pan into.
  info->xres = info->xres_virtual = width;
  info->yres = info->yres_virtual = height;
  info->bits_per_pixel = kFileBitsPerPixel;
  // Each triple is bit offset, bit length and msb_right. Red 1, green 2, blue 3 make the word
  // 0x00030201, which a little-endian machine stores as bytes 1, 2, 3, 0.
  info->red = {0, 8, 0};
  info->green = {8, 8, 0};
  info->blue = {16, 8, 0};
  info->transp = {24, 8, 0};
  return 0;
}

int Open(const char* path) { return ::open(path, O_RDWR | O_CLOEXEC); }
int GetVarInfo(int fd, fb_var_screeninfo* info) {
  if (IsRegularFile(fd)) return FileVarInfo(info);
  return ioctl(fd, FBIOGET_VSCREENINFO, info) < 0 ? -1 : 0;
}
void* Map(int fd, size_t length) {
  // A file shorter than the screen is grown, so that no pixel lies beyond
  // its end.
  struct stat st {};
  // Touching mapped pages wholly past a file's end raises SIGBUS, hence the growth before mapping.
  // A longer file keeps its length.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < length &&
      ftruncate(fd, static_cast<off_t>(length)) != 0)
    return nullptr;
  // MAP_SHARED is what carries the stores to the device or file; a private mapping would keep them
  // in this process.
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}
int Unmap(void* address, size_t length) { return munmap(address, length); }
int Close(int fd) { return ::close(fd); }

constexpr KwFramebufferOps kProduction = {Open, GetVarInfo, Map, Unmap, Close};
KwFramebufferOps g_ops = kProduction;
}  // namespace

const KwFramebufferOps& KwFramebuffer() { return g_ops; }
void KwFramebufferSetOps(const KwFramebufferOps* ops) { g_ops = ops != nullptr ? *ops : kProduction; }
const KwFramebufferOps& KwFramebufferProductionOps() { return kProduction; }

bool KwFramebufferFileGeometry(uint32_t* width, uint32_t* height) {
  const char* text = getenv(kKwFramebufferGeometryEnv);
  if (text == nullptr || text[0] == '\0') {
    *width = kKwFramebufferFileWidth;
    *height = kKwFramebufferFileHeight;
    return true;
  }
  return ParseGeometry(text, width, height);
}
