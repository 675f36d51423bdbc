// A screen for HMI tests: a memory framebuffer with a fake console, set up as
// the HMI's window at a rotation, its screen surface the drawing target, and
// a fake core that keeps the HMI's log lines. Everything is taken down again
// at the end, the cursor hidden and the drawing state reset.
#pragma once

#include <gtest/gtest.h>

#include "FakeConsole.h"
#include "FakeExecApi.h"
#include "HmiCursor.h"
#include "HmiDraw.h"
#include "HmiWindow.h"
#include "KwModuleSupport.h"
#include "MemoryFramebuffer.h"
#include "kw_paths.h"

class TestScreen {
 public:
  // fbWidth x fbHeight is the device's (physical) size.
  TestScreen(uint32_t fbWidth, uint32_t fbHeight, uint32_t rotation = 0) : fb(fbWidth, fbHeight) {
    KwModSetApi(&core.api);
    KwPathSet(KwPath::Console, "/test/tty1");
    KwPathSet(KwPath::Framebuffer, "/test/fb0");
    HmiSetRotation(rotation);
    ready = HmiWindowSetUp();
    HmiSetTarget(HmiScreenSurface());
    HmiSetPageImage(nullptr);
    HmiSetDrawColors(0, 0);
  }
  ~TestScreen() {
    HmiCursorHide();
    HmiWindowRelease();
    HmiSetTarget(HmiScreenSurface());
    HmiSetPageImage(nullptr);
    HmiSetRotation(0);
    KwPathSet(KwPath::Console, nullptr);
    KwPathSet(KwPath::Framebuffer, nullptr);
    KwModSetApi(nullptr);
  }
  TestScreen(const TestScreen&) = delete;
  TestScreen& operator=(const TestScreen&) = delete;

  HmiSurface& screen() const { return *HmiScreenSurface(); }

  FakeExecApi core;
  FakeConsole console;
  MemoryFramebuffer fb;
  bool ready = false;
};
