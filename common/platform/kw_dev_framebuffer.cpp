#include "kw_dev_framebuffer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
int Open(const char* path) { return ::open(path, O_RDWR | O_CLOEXEC); }
int GetVarInfo(int fd, fb_var_screeninfo* info) { return ioctl(fd, FBIOGET_VSCREENINFO, info) < 0 ? -1 : 0; }
void* Map(int fd, size_t length) {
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
