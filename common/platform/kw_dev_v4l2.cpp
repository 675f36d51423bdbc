/*
 * Callers reach the device through a table of function pointers that KwV4l2 returns by reference.
 * The table starts with the wrappers below, each making one system call, and KwV4l2SetOps
 * overwrites it in place, so a reference obtained earlier sees the new operations too.
 */
#include "kw_dev_v4l2.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
int Open(const char* path) { return ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); }
int Close(int fd) { return ::close(fd); }
// Folds positive results into 0; errno stays as the kernel set it.
int Ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg) < 0 ? -1 : 0; }
int QueryCap(int fd, v4l2_capability* cap) { return Ioctl(fd, VIDIOC_QUERYCAP, cap); }
int GetFbuf(int fd, v4l2_framebuffer* fbuf) { return Ioctl(fd, VIDIOC_G_FBUF, fbuf); }
int SetFbuf(int fd, const v4l2_framebuffer* fbuf) {
  v4l2_framebuffer copy = *fbuf;
  return Ioctl(fd, VIDIOC_S_FBUF, &copy);
}
int SetFormat(int fd, v4l2_format* format) { return Ioctl(fd, VIDIOC_S_FMT, format); }
// The request takes a pointer to an int, hence the address of the parameter.
int Overlay(int fd, int on) { return Ioctl(fd, VIDIOC_OVERLAY, &on); }
int FbFixedInfo(int fd, fb_fix_screeninfo* info) { return Ioctl(fd, FBIOGET_FSCREENINFO, info); }

constexpr KwV4l2Ops kProduction = {Open, Close, QueryCap, GetFbuf, SetFbuf, SetFormat, Overlay, FbFixedInfo};
KwV4l2Ops g_ops = kProduction;
}  // namespace

const KwV4l2Ops& KwV4l2() { return g_ops; }
void KwV4l2SetOps(const KwV4l2Ops* ops) { g_ops = ops != nullptr ? *ops : kProduction; }
