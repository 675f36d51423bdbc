// From a touch written to the touch screen's pty to the changed pixel on the
// framebuffer: the HMI on a framebuffer file of 800 x 480 (the way
// scripts/run.sh runs it on a PC), tslib reading the pty, the touch thread,
// the dispatch's event, and a program thread that takes it as the HMI
// sample does (Video_GetEvent, which waits 50 ms when the ring is empty, then
// Video_PushButton), which sets the push button's BOOL and draws its pressed
// face. The same path with the drawing left out (no redraw: the time until
// the BOOL is set) is the reference: the difference is the drawing. Each
// round touches, waits for the change, lifts and waits for the release;
// p50 and p99 in microseconds.
//
//   hmi_touch_bench [rounds, default 300]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeExecApi.h"
#include "HmiButtons.h"
#include "HmiColor.h"
#include "HmiControl.h"
#include "HmiControls.h"
#include "HmiDispatch.h"
#include "HmiDraw.h"
#include "HmiEvents.h"
#include "HmiInput.h"
#include "HmiParams.h"
#include "HmiPointer.h"
#include "HmiWindow.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "PtyTouchScreen.h"
#include "kw_bench_env.h"
#include "kw_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kReleasedFace = 0xC0C0C0, kPressedFace = 0xFFD000;
constexpr uint16_t kX1 = 100, kY1 = 100, kX2 = 299, kY2 = 199;
constexpr uint16_t kTouchX = 200, kTouchY = 150;
constexpr auto kPatience = std::chrono::seconds(20);

alignas(4) uint8_t g_button[kHmiButtonRecordSize];
uint8_t g_pressed = 0;  // the button's BOOL: pressed output and pressed word
std::atomic<bool> g_stop{false};

// The program's event loop.
void Program() {
  while (!g_stop.load()) {
    const uint32_t event = Video_GetEvent();
    if ((event & 0xFFFF) == 4) Video_PushButton(static_cast<uint16_t>(event >> 16));
  }
}

void FillButton() {
  memset(g_button, 0, sizeof(g_button));
  uint8_t* b = g_button;
  LePut16(b + 20, 1);
  LePut16(b + 22, kX1);
  LePut16(b + 24, kY1);
  LePut16(b + 26, kX2);
  LePut16(b + 28, kY2);
  b[44] = 3;  // raised, sunken while pressed
  b[45] = 2;
  LePut32(b + 52, 0x606060);
  LePut32(b + 56, kReleasedFace);
  LePut32(b + 64, 0x606060);
  LePut32(b + 68, kPressedFace);
  LePut32(b + 76, 1);  // visible
  LePut32(b + 80, AddressOf(&g_pressed));
  LePut32(b + 84, AddressOf(&g_pressed));
}

uint32_t ScreenPixel() { return HmiColorOfPixel(HmiScreenSurface()->pixels[kTouchY * HmiScreenWidth() + kTouchX]); }

template <typename Fn>
bool Wait(Fn done) {
  const auto end = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Rounds of touch and lift; the microseconds from each touch to `pressed`.
std::vector<double> Measure(PtyTouchScreen& touch, int rounds, bool (*pressed)(), bool (*released)()) {
  std::vector<double> us;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    if (!touch.Touch(kTouchX, kTouchY) || !Wait(pressed)) {
      fprintf(stderr, "no press seen within %lld s\n", static_cast<long long>(kPatience.count()));
      exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!touch.Lift(kTouchX, kTouchY) || !Wait(released)) {
      fprintf(stderr, "no release seen within %lld s\n", static_cast<long long>(kPatience.count()));
      exit(1);
    }
  }
  return us;
}

uint8_t Pressed() { return __atomic_load_n(&g_pressed, __ATOMIC_ACQUIRE); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
  KwBenchPrintExecution();
  char dir[] = "/tmp/kw_touch_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string fb = std::string(dir) + "/framebuffer", console = std::string(dir) + "/console";
  fclose(fopen(console.c_str(), "w"));
  unsetenv("KW_FRAMEBUFFER_GEOMETRY");  // 800 x 480
  KwPathSet(KwPath::Framebuffer, fb.c_str());
  KwPathSet(KwPath::Console, console.c_str());
  KwPathSet(KwPath::InputDir, dir);  // no event devices
  FILE* created = fopen(fb.c_str(), "w");
  if (created != nullptr) fclose(created);

  FakeExecApi core;
  KwModSetApi(&core.api);
  PtyTouchScreen touch;
  if (!touch.ok() || !HmiWindowSetUp()) {
    fprintf(stderr, "no framebuffer file or touch pty\n");
    return 1;
  }
  HmiSetTarget(HmiScreenSurface());
  HmiSetDrawColors(0x203040, 0x203040);
  HmiFillRect(0, 0, HmiScreenWidth() - 1, HmiScreenHeight() - 1);
  HmiPageControls controls{};
  HmiFillPageControls(&controls);
  HmiSetPageControls(&controls);
  FillButton();
  g_button[kHmiButtonStateOffset] = 1;
  Button05(g_button);
  g_button[kHmiButtonStateOffset] = 2;

  const std::string params = "<params><param name=\"touch_device\" value=\"" + touch.Path() + "\"/></params>";
  HmiResetParams();
  HmiParseParams(params.c_str());
  HmiResetDispatch();
  HmiPointerReset();
  HmiSetReady();
  if (HmiStartInput() != 1 || !touch.WaitConfigured()) {
    fprintf(stderr, "the touch thread did not open the pty\n");
    return 1;
  }
  std::thread program(Program);

  // Untimed rounds first: an emulator translates the code on its first run.
  auto drawnPressed = [] { return ScreenPixel() == kPressedFace; };
  auto drawnReleased = [] { return ScreenPixel() == kReleasedFace; };
  Measure(touch, 5, drawnPressed, drawnReleased);
  const std::vector<double> drawn = Measure(touch, rounds, drawnPressed, drawnReleased);

  // The drawing left out: the BOOL is set, nothing redraws.
  controls.redraw = [](HmiControlKind, uint32_t) {};
  HmiSetPageControls(&controls);
  auto set = [] { return Pressed() == 1; };
  auto cleared = [] { return Pressed() == 0; };
  Measure(touch, 5, set, cleared);
  const std::vector<double> bare = Measure(touch, rounds, set, cleared);
  g_stop.store(true);
  program.join();

  printf("touch on the pty to the pressed face on an 800 x 480 framebuffer file, %d rounds (us):\n", rounds);
  printf("  %-28s p50 %9.1f  p99 %9.1f\n", "with drawing", Percentile(drawn, 0.50), Percentile(drawn, 0.99));
  printf("  %-28s p50 %9.1f  p99 %9.1f\n", "drawing left out", Percentile(bare, 0.50), Percentile(bare, 0.99));
  printf("  drawing's share of p50: %.1f us\n", Percentile(drawn, 0.50) - Percentile(bare, 0.50));

  HmiStopInput();
  HmiClearReady();
  HmiSetPageControls(nullptr);
  HmiForgetControls();
  HmiWindowRelease();
  KwModSetApi(nullptr);
  unlink(fb.c_str());
  unlink(console.c_str());
  rmdir(dir);
  return 0;
}
