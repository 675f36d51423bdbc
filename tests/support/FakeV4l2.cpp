/*
 * Acts as a video overlay device that keeps what the caller sets and lists the calls made. Every
 * operation but Close first goes through Step, which decides whether the call is interrupted,
 * fails or is recorded; the operation touches the instance's other state only after Step gives 0.
 */
#include "FakeV4l2.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "kw_dev_v4l2.h"

namespace {
FakeV4l2* g_fake = nullptr;
}  // namespace

struct FakeV4l2Ops {
  // -1 with errno set when the call is interrupted or fails; else records
  // the call and gives 0.
  static int Step(const char* step, const std::string& call) {
    if (g_fake == nullptr) {
      errno = ENODEV;
      return -1;
    }
    // With interruptions at 2, a call fails twice with EINTR, and the third try passes and resets
    // the count. The count is not tied to a step, so a caller that gives up early leaves its tally
    // to the next call.
    if (g_fake->interrupted < g_fake->interruptions) {
      ++g_fake->interrupted;
      errno = EINTR;
      return -1;
    }
    g_fake->interrupted = 0;
    // Returns before the call is recorded, so a step failed on purpose does not appear in calls.
    if (g_fake->failAt == step) {
      errno = EINVAL;
      return -1;
    }
    g_fake->calls.push_back(call);
    return 0;
  }
  static int Open(const char* path) {
    if (Step("open", std::string("open ") + path) != 0) return -1;
    const int fd = memfd_create("kw_video", MFD_CLOEXEC);
    // Counted only when a descriptor exists, so the count returns to 0 once each one has been
    // closed.
    if (fd >= 0) ++g_fake->openDescriptors;
    return fd;
  }
  // Bypasses Step, so neither failAt nor interruptions can keep a descriptor from being released.
  static int Close(int fd) {
    if (g_fake != nullptr) {
      g_fake->calls.push_back("close");
      --g_fake->openDescriptors;
    }
    return close(fd);
  }
  static int QueryCap(int, v4l2_capability* cap) {
    if (Step("querycap", "querycap") != 0) return -1;
    *cap = v4l2_capability{};
    cap->capabilities = V4L2_CAP_VIDEO_OVERLAY;
    return 0;
  }
  static int FbFixedInfo(int fd, fb_fix_screeninfo* info) {
    if (Step("fbfix", "fbfix " + std::to_string(fd)) != 0) return -1;
    *info = g_fake->fbFix;
    return 0;
  }
  // Gives back what SetFbuf last stored, or an all-zero structure before the first store.
  static int GetFbuf(int, v4l2_framebuffer* fbuf) {
    if (Step("g_fbuf", "g_fbuf") != 0) return -1;
    *fbuf = g_fake->setFbuf;
    return 0;
  }
  static int SetFbuf(int, const v4l2_framebuffer* fbuf) {
    if (Step("s_fbuf", "s_fbuf") != 0) return -1;
    g_fake->setFbuf = *fbuf;
    return 0;
  }
  static int SetFormat(int, v4l2_format* format) {
    if (Step("s_fmt", "s_fmt") != 0) return -1;
    g_fake->format = *format;
    return 0;
  }
  static int Overlay(int, int on) {
    if (Step("overlay", "overlay " + std::to_string(on)) != 0) return -1;
    g_fake->overlayOn = on;
    return 0;
  }
};

FakeV4l2::FakeV4l2() {
  g_fake = this;
  static const KwV4l2Ops ops = {FakeV4l2Ops::Open,    FakeV4l2Ops::Close,      FakeV4l2Ops::QueryCap,
                                FakeV4l2Ops::GetFbuf, FakeV4l2Ops::SetFbuf,    FakeV4l2Ops::SetFormat,
                                FakeV4l2Ops::Overlay, FakeV4l2Ops::FbFixedInfo};
  KwV4l2SetOps(&ops);
}

FakeV4l2::~FakeV4l2() {
  KwV4l2SetOps(nullptr);
  if (g_fake == this) g_fake = nullptr;
}

bool FakeV4l2::Called(const std::string& call) const {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}
