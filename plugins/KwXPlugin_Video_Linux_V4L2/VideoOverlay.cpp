#include "VideoOverlay.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <set>

#include "KwModuleSupport.h"
#include "kw_dev_framebuffer.h"
#include "kw_dev_v4l2.h"
#include "kw_paths.h"

namespace {

struct Overlay {
  int fd = -1;
  bool open = false;
  bool external = true;
};

VideoOutputWindow g_output;
bool g_initialised = false;
int g_fbFd = -1;  // the HMI's framebuffer descriptor, -1 when none was found
// The open overlays. PLC code normally keeps one task for the overlay; the
// lock keeps the set whole when two tasks or the system stop meet.
std::mutex g_mutex;
std::set<Overlay*> g_overlays;

// Device calls are retried while they are interrupted.
template <typename Call>
int Retry(Call call) {
  int rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

bool ParseInt(const char*& p, int32_t* out) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(p, &end, 10);
  if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  p = end;
  return true;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
uint32_t ClampToSize(int64_t v) { return static_cast<uint32_t>(v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : v); }

// The HMI's screen as the framebuffer describes it; false (with its log
// line) when it cannot be read or is not the 32-bit screen that the HMI
// draws on.
bool ReadScreen(fb_fix_screeninfo* fix, fb_var_screeninfo* var) {
  if (g_fbFd <= 0 || Retry([&] { return KwV4l2().fbFixedInfo(g_fbFd, fix); }) < 0) {
    KwModLog(kKwLogModError, "** V4L2: sysVideoOverlay_Open FBIOGET_FSCREENINFO failed, try external overlay");
    return false;
  }
  if (Retry([&] { return KwFramebuffer().getVarInfo(g_fbFd, var); }) < 0) {
    KwModLog(kKwLogModError, "** V4L2: sysVideoOverlay_Open FBIOGET_VSCREENINFO failed, try external overlay");
    return false;
  }
  if (var->bits_per_pixel != 32 || var->xres == 0 || var->yres == 0) {
    KwModLog(kKwLogModError, "** V4L2: sysVideoOverlay_Open framebuffer is not 32 BPP, try external overlay");
    return false;
  }
  return true;
}

// The pixel format of a 32-bit screen with 8-bit red, green and blue at the
// framebuffer's offsets (bit 0 is the first byte in memory); 0 for a colour
// order that no format describes.
uint32_t ScreenPixelFormat(const fb_var_screeninfo& var) {
  struct Order {
    uint32_t red, green, blue, format;
  };
  // clang-format off
  static const Order kOrders[] = {
      {0,  8,  16, V4L2_PIX_FMT_RGBX32},  // bytes R, G, B, unused (the HMI's stored pixels)
      {16, 8,  0,  V4L2_PIX_FMT_XBGR32},  // bytes B, G, R, unused
      {8,  16, 24, V4L2_PIX_FMT_XRGB32},  // bytes unused, R, G, B
      {24, 16, 8,  V4L2_PIX_FMT_BGRX32},  // bytes unused, B, G, R
  };
  // clang-format on
  if (var.red.length != 8 || var.green.length != 8 || var.blue.length != 8) return 0;
  for (const Order& o : kOrders)
    if (var.red.offset == o.red && var.green.offset == o.green && var.blue.offset == o.blue) return o.format;
  return 0;
}

// Lets the device draw onto the HMI's framebuffer: its memory, visible size
// and line length, 32-bit pixels in the framebuffer's own colour order. True
// when the device took it. A framebuffer that does not give its memory's
// address, or whose colour order no format describes, is not offered.
bool SetFramebufferOverlay(int fd, const fb_fix_screeninfo& fix, const fb_var_screeninfo& var) {
  if (fix.smem_start == 0) {
    KwModLog(kKwLogModError, "** V4L2: sysVideoOverlay_Open framebuffer gives no memory address, try external overlay");
    return false;
  }
  const uint32_t format = ScreenPixelFormat(var);
  if (format == 0) {
    KwModLog(kKwLogModError, "** V4L2: sysVideoOverlay_Open framebuffer colour order unknown, try external overlay");
    return false;
  }
  v4l2_framebuffer fbuf;
  if (Retry([&] { return KwV4l2().getFbuf(fd, &fbuf); }) < 0) {
    KwModLog(kKwLogModError, "** V4L2: sysVideoOverlay_Open VIDIOC_G_FBUF failed, try external overlay");
    return false;
  }
  memset(&fbuf, 0, sizeof(fbuf));
  fbuf.capability = 0;
  fbuf.flags = V4L2_FBUF_FLAG_OVERLAY;
  fbuf.base = reinterpret_cast<void*>(fix.smem_start);
  fbuf.fmt.width = var.xres;
  fbuf.fmt.height = var.yres;
  fbuf.fmt.pixelformat = format;
  fbuf.fmt.field = V4L2_FIELD_ANY;
  fbuf.fmt.bytesperline = fix.line_length;
  fbuf.fmt.sizeimage = fix.line_length * var.yres;
  fbuf.fmt.colorspace = V4L2_COLORSPACE_SRGB;
  if (Retry([&] { return KwV4l2().setFbuf(fd, &fbuf); }) < 0) {
    KwModLog(kKwLogModError, "** V4L2: sysVideoOverlay_Open VIDIOC_S_FBUF failed, try external overlay");
    return false;
  }
  KwModLog(kKwLogModError, "** V4L2: sysVideoOverlay_Open succesfully set FB overlay");
  return true;
}

// The rectangle in the device's coordinates. A framebuffer overlay takes it
// as it is. An external overlay scales it from the HMI screen (screenWidth x
// screenHeight) to the output window and moves it to the window's origin;
// when either size is unknown it is only moved.
v4l2_rect OverlayWindow(bool external, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t screenWidth,
                        uint32_t screenHeight) {
  int64_t left = x, top = y, width = w, height = h;
  if (external) {
    if (screenWidth > 0 && g_output.width > 0) {
      left = left * g_output.width / screenWidth;
      width = width * g_output.width / screenWidth;
    }
    if (screenHeight > 0 && g_output.height > 0) {
      top = top * g_output.height / screenHeight;
      height = height * g_output.height / screenHeight;
    }
    left += g_output.x0;
    top += g_output.y0;
  }
  v4l2_rect r;
  r.left = ClampToInt32(left);
  r.top = ClampToInt32(top);
  r.width = ClampToSize(width);
  r.height = ClampToSize(height);
  return r;
}

// Starts or stops the overlay of an open record; 1 or 0 with its log line.
uint32_t SetLocked(Overlay* overlay, int32_t on) {
  if (overlay == nullptr || g_overlays.count(overlay) == 0 || !overlay->open) {
    KwModLog(kKwLogModError, "!! V4L2: error sysVideoOverlay_Set invalid handle");
    return 0;
  }
  int value = on;
  if (Retry([&] { return KwV4l2().overlay(overlay->fd, value); }) < 0) {
    KwModLog(kKwLogModError, "!! V4L2: error sysVideoOverlay_Set ioctl error");
    return 0;
  }
  return 1;
}

void CloseLocked(Overlay* overlay) {
  SetLocked(overlay, 0);
  g_overlays.erase(overlay);
  if (overlay->open) KwV4l2().close(overlay->fd);
  delete overlay;
}

}  // namespace

VideoOutputWindow VideoParseOutputWindow(const char* text) {
  VideoOutputWindow w;
  if (text == nullptr) return w;
  int32_t v[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (!ParseInt(p, &v[i])) return VideoOutputWindow{};
    if (i < 3) {
      if (*p != ',') return VideoOutputWindow{};
      ++p;
    }
  }
  w.width = v[0];
  w.height = v[1];
  w.x0 = v[2];
  w.y0 = v[3];
  return w;
}

void VideoSetOutputWindow(const VideoOutputWindow& window) { g_output = window; }

uint32_t Video_init() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_initialised) {
    KwModLog(kKwLogModError, "!! V4L2: error Video_init with already inizialized plugin");
    return 0;
  }
  g_overlays.clear();
  g_fbFd = -1;
  using HandleFn = int (*)();
  if (auto fn = KwModFindFunctionAs<HandleFn>("sysHMI_GetFramebufferHandle")) g_fbFd = fn();
  g_initialised = true;
  return 1;
}

void Video_shutdown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_initialised) {
    KwModLog(kKwLogModError, "!! V4L2: error Video_shutdown with not inizialized plugin");
    return;
  }
  while (!g_overlays.empty()) CloseLocked(*g_overlays.begin());
  g_initialised = false;
  g_fbFd = -1;
}

void* sysVideoOverlay_Open(void* reserved, int32_t x, int32_t y, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (reserved != nullptr || !g_overlays.empty()) return nullptr;

  const char* path = KwPathGet(KwPath::Video);
  const int fd = Retry([&] { return KwV4l2().open(path); });
  if (fd < 0) {
    KwModLog(kKwLogModError, "!! V4L2: error sysVideoOverlay_Open cannot open %s", path);
    return nullptr;
  }
  v4l2_capability cap;
  if (Retry([&] { return KwV4l2().queryCap(fd, &cap); }) < 0) {
    KwModLog(kKwLogModError, "!! V4L2: error sysVideoOverlay_Open VIDIOC_QUERYCAP error");
    KwV4l2().close(fd);
    return nullptr;
  }

  auto* overlay = new Overlay;
  overlay->fd = fd;
  overlay->external = true;
  fb_fix_screeninfo fix;
  fb_var_screeninfo var;
  uint32_t screenWidth = 0, screenHeight = 0;
  if (ReadScreen(&fix, &var)) {
    screenWidth = var.xres;
    screenHeight = var.yres;
    if (SetFramebufferOverlay(fd, fix, var)) overlay->external = false;
  }
  v4l2_framebuffer again;
  Retry([&] { return KwV4l2().getFbuf(fd, &again); });

  v4l2_format format;
  memset(&format, 0, sizeof(format));
  format.type = V4L2_BUF_TYPE_VIDEO_OVERLAY;
  format.fmt.win.w = OverlayWindow(overlay->external, x, y, width, height, screenWidth, screenHeight);
  format.fmt.win.global_alpha = 255;
  if (Retry([&] { return KwV4l2().setFormat(fd, &format); }) < 0) {
    KwModLog(kKwLogModError, "!! V4L2: error sysVideoOverlay_Open VIDIOC_S_FMT error");
    KwV4l2().close(fd);
    delete overlay;
    return nullptr;
  }

  overlay->open = true;
  KwModLog(kKwLogModError, "** V4L2: sysVideoOverlay_Open succesfully initialized");
  g_overlays.insert(overlay);
  return overlay;
}

uint32_t sysVideoOverlay_Set(void* handle, int32_t on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return SetLocked(static_cast<Overlay*>(handle), on);
}

uint32_t sysVideoOverlay_Close(void* handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* overlay = static_cast<Overlay*>(handle);
  if (overlay == nullptr || g_overlays.count(overlay) == 0) {
    KwModLog(kKwLogModError, "!! V4L2: error sysVideoOverlay_Close invalid handle");
    return 0;
  }
  CloseLocked(overlay);
  return 1;
}
