/*
 * Takes over a Linux console and maps the framebuffer as the screen surface. HmiWindowSetUp
 * releases what an earlier set-up left, takes the console, then maps the framebuffer, and closes
 * both if either step fails. The state lives in g_window, from which the size getters derive the
 * logical screen size by applying the current rotation. The screen saver cell and the lamp hook
 * are kept there too, and releasing the window leaves them set.
 */
#include "HmiWindow.h"

#include <linux/kd.h>

#include <atomic>

#include "KwModuleSupport.h"
#include "kw_dev_console.h"
#include "kw_dev_framebuffer.h"
#include "kw_paths.h"

namespace {
constexpr int kConsoleNumber = 1;  // the console that the HMI takes over
constexpr uint32_t kBitsPerPixel = 32;

struct Window {
  int console = -1;                 // console descriptor, -1 when closed
  std::atomic<int> framebuffer{0};  // 0 when closed
  // This size is reported until a framebuffer has been queried; closing keeps the last one read.
  uint16_t fbWidth = 128;
  uint16_t fbHeight = 64;
  void* mapping = nullptr;
  size_t mappedBytes = 0;
  HmiSurface screen{0, 0, nullptr};
  uint16_t* screenSaverCell = nullptr;
  std::atomic<HmiLampFn> lamp{nullptr};
};
Window g_window;

void CloseConsole() {
  if (g_window.console < 0) return;
  KwConsole().close(g_window.console);
  g_window.console = -1;
}

void CloseFramebuffer() {
  Window& w = g_window;
  // The surface borrows the mapping, so it is emptied before the unmap and does not point at
  // memory that is gone.
  w.screen = HmiSurface{0, 0, nullptr};
  if (w.mapping != nullptr) KwFramebuffer().unmap(w.mapping, w.mappedBytes);
  w.mapping = nullptr;
  w.mappedBytes = 0;
  // Fetching and clearing in one step means a repeated call finds 0 and closes nothing twice.
  const int fd = w.framebuffer.exchange(0);
  if (fd > 0) KwFramebuffer().close(fd);
}

// Console 1 in graphics mode, active; false after logging the failed step.
bool TakeConsole() {
  const KwConsoleOps& ops = KwConsole();
  const char* name = KwPathGet(KwPath::Console);
  const int fd = ops.open(name);
  if (fd < 0) {
    KwModLog(kHmiLogBasic, "Error on opening console %s", name);
    return false;
  }
  // Stored before the remaining steps, so that when one of them fails HmiWindowSetUp can still
  // close it through CloseConsole.
  g_window.console = fd;
  vt_mode mode{};
  if (ops.getMode(fd, &mode) != 0) {
    KwModLog(kHmiLogBasic, "Error on get VT mode\n");
    return false;
  }
  // With VT_PROCESS the kernel asks the owning process before switching consoles. The other fields
  // stay as getMode filled them.
  mode.mode = VT_PROCESS;
  if (ops.setMode(fd, &mode) != 0) {
    KwModLog(kHmiLogBasic, "Error on set VT mode\n");
    return false;
  }
  if (ops.setDisplayMode(fd, KD_GRAPHICS) != 0) {
    KwModLog(kHmiLogBasic, "Error on change console mode\n");
    return false;
  }
  if (ops.activate(fd, kConsoleNumber) != 0) {
    KwModLog(kHmiLogBasic, "Error on activating console\n");
    return false;
  }
  if (ops.waitActive(fd, kConsoleNumber) != 0) {
    KwModLog(kHmiLogBasic, "Error on waiting the activation of console");
    return false;
  }
  return true;
}

// The framebuffer opened, checked and mapped; false after logging.
bool MapFramebuffer() {
  const KwFramebufferOps& ops = KwFramebuffer();
  Window& w = g_window;
  const int fd = ops.open(KwPathGet(KwPath::Framebuffer));
  if (fd < 0) {
    KwModLog(kHmiLogBasic, "Error on opening FrameBuffer");
    return false;
  }
  w.framebuffer.store(fd);
  fb_var_screeninfo info{};
  if (ops.getVarInfo(fd, &info) != 0) {
    KwModLog(kHmiLogBasic, "Error on obtaining FrameBuffer info");
    return false;
  }
  KwModLog(kHmiLogBasic, "Framebuffer mode detected: %i x %i , %i BPP", static_cast<int>(info.xres),
           static_cast<int>(info.yres), static_cast<int>(info.bits_per_pixel));
  w.fbWidth = static_cast<uint16_t>(info.xres);
  w.fbHeight = static_cast<uint16_t>(info.yres);
  if (info.bits_per_pixel != kBitsPerPixel) {
    KwModLog(kHmiLogBasic, "Wrong framebuffer color mode: must be %i BPP !", static_cast<int>(kBitsPerPixel));
    return false;
  }
  // For example, 800 x 480 pixels need 1,536,000 bytes. A size of zero is not mapped and ends in
  // the same failure as a refused mapping.
  const size_t bytes = size_t{w.fbWidth} * w.fbHeight * sizeof(uint32_t);
  void* mapping = bytes > 0 ? ops.map(fd, bytes) : nullptr;
  if (mapping == nullptr) {
    KwModLog(kHmiLogBasic, "Unable to map FrameBuffer memory");
    return false;
  }
  w.mapping = mapping;
  w.mappedBytes = bytes;
  // The logical size is fixed here, so the rotation must be set before the window: an 800 x 480
  // framebuffer at 90 degrees gives a 480 x 800 surface.
  w.screen = HmiSurface{HmiScreenWidth(), HmiScreenHeight(), static_cast<uint32_t*>(mapping)};
  return true;
}
}  // namespace

bool HmiWindowSetUp() {
  HmiWindowRelease();
  // The framebuffer is opened only once the console is held.
  if (TakeConsole() && MapFramebuffer()) return true;
  // Nothing stays open after a failure; the console keeps the mode it got.
  CloseFramebuffer();
  CloseConsole();
  return false;
}

void HmiWindowRelease() {
  CloseFramebuffer();
  // Needs the console descriptor, so it comes before CloseConsole.
  if (g_window.console >= 0) KwConsole().releaseDisplay(g_window.console, 1);
  CloseConsole();
}

int HmiFramebufferFd() { return g_window.framebuffer.load(); }
uint16_t HmiFramebufferWidth() { return g_window.fbWidth; }
uint16_t HmiFramebufferHeight() { return g_window.fbHeight; }

uint16_t HmiScreenWidth() {
  const uint32_t r = HmiGetRotation();
  return r == 90 || r == 270 ? g_window.fbHeight : g_window.fbWidth;
}

uint16_t HmiScreenHeight() {
  const uint32_t r = HmiGetRotation();
  return r == 90 || r == 270 ? g_window.fbWidth : g_window.fbHeight;
}

HmiSurface* HmiScreenSurface() { return &g_window.screen; }

void HmiSetScreenSaverCell(uint16_t* cell) { g_window.screenSaverCell = cell; }
uint16_t* HmiScreenSaverCell() { return g_window.screenSaverCell; }

void HmiSetLampHook(HmiLampFn hook) { g_window.lamp.store(hook); }
void HmiSetLamp(uint32_t state) {
  // Loaded once into a local, so a hook cleared by another thread after the test cannot turn the
  // call into one through null.
  if (HmiLampFn lamp = g_window.lamp.load()) lamp(state);
}
