// The video device (KwPath::Video, "/dev/video0") as the video overlay
// uses it: opened read-write and non-blocking, its capabilities queried,
// its framebuffer settings read and set, the overlay format set and the
// overlay started and stopped; and the fixed screen information of the
// HMI's framebuffer, which the overlay describes to the device. Production
// makes the kernel's calls; a test installs a double that records what was
// set (tests/support/FakeV4l2). Every call returns 0 or -1 with errno set, so
// that the caller can retry an interrupted call. Install operations only
// while no thread uses the device.
#pragma once

#include <linux/fb.h>
#include <linux/videodev2.h>

struct KwV4l2Ops {
  // Opens the device read-write, non-blocking: a descriptor or -1.
  int (*open)(const char* path);
  int (*close)(int fd);
  int (*queryCap)(int fd, struct v4l2_capability* cap);         // VIDIOC_QUERYCAP
  int (*getFbuf)(int fd, struct v4l2_framebuffer* fbuf);        // VIDIOC_G_FBUF
  int (*setFbuf)(int fd, const struct v4l2_framebuffer* fbuf);  // VIDIOC_S_FBUF
  int (*setFormat)(int fd, struct v4l2_format* format);         // VIDIOC_S_FMT
  int (*overlay)(int fd, int on);                               // VIDIOC_OVERLAY
  // FBIOGET_FSCREENINFO on a framebuffer descriptor (the HMI's).
  int (*fbFixedInfo)(int fd, struct fb_fix_screeninfo* info);
};

// The operations in force (production unless a test installed others).
const KwV4l2Ops& KwV4l2();
// Copies the operations; nullptr restores the production ones.
void KwV4l2SetOps(const KwV4l2Ops* ops);
