// The video device (kw_dev_v4l2.h) for tests: open gives a real descriptor
// (a memfd) and records the path asked for; the framebuffer settings and the
// overlay window that were set are kept; the fixed screen information of a
// framebuffer descriptor is the double's. Any step can be made to fail, and
// every call can be interrupted a few times first. Nothing reaches a real
// video device. One instance at a time; it installs itself while it lives.
#pragma once

#include <linux/fb.h>
#include <linux/videodev2.h>

#include <string>
#include <vector>

class FakeV4l2 {
 public:
  FakeV4l2();
  ~FakeV4l2();
  FakeV4l2(const FakeV4l2&) = delete;
  FakeV4l2& operator=(const FakeV4l2&) = delete;

  // Failure injection: the named step fails with EINVAL ("open", "querycap",
  // "fbfix", "g_fbuf", "s_fbuf", "s_fmt", "overlay").
  std::string failAt;
  // Each call fails with EINTR this many times before it is carried out.
  int interruptions = 0;
  // Answered by fbFixedInfo for any descriptor.
  fb_fix_screeninfo fbFix{};

  // Calls in order: "open <path>", "querycap", "fbfix <fd>", "g_fbuf",
  // "s_fbuf", "s_fmt", "overlay <on>", "close"; interrupted tries are not
  // listed.
  std::vector<std::string> calls;
  int interrupted = 0;         // EINTR failures of the call in progress
  v4l2_framebuffer setFbuf{};  // the last VIDIOC_S_FBUF
  v4l2_format format{};        // the last VIDIOC_S_FMT
  int overlayOn = -1;          // the last VIDIOC_OVERLAY value
  int openDescriptors = 0;     // opened and not yet closed
  bool Called(const std::string& call) const;
};
