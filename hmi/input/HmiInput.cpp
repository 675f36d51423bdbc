// Input devices, the input threads and the hand-off to the dispatch.
#include "HmiInput.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <tslib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "HmiCursor.h"
#include "HmiDispatch.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiEvents.h"
#include "HmiKeyMap.h"
#include "HmiParams.h"
#include "HmiPointer.h"
#include "HmiTouchBlock.h"
#include "HmiWindow.h"
#include "KwModuleSupport.h"
#include "kw_dev_input.h"
#include "kw_join.h"
#include "kw_paths.h"
#include "kw_thread.h"

namespace {
constexpr uint32_t kWaitForTargetMs = 100;
constexpr uint32_t kTouchRetryMs = 10;
constexpr uint32_t kTouchFailurePauseMs = 1000;
constexpr uint32_t kClickPollMs = 100;
constexpr uint16_t kOffScreen = 65535;
constexpr size_t kPathSize = 260;
constexpr size_t kNameSize = 256;
constexpr size_t kEventSize = sizeof(input_event);  // 16 bytes where time_t has 32 bits

enum Thread { kMouse, kKeyboard, kTouch, kEvents, kThreadCount };
constexpr const char* kThreadNames[kThreadCount] = {"TskMouse", "TskKeyb", "TskTouch", "TskInputEvents"};

struct Input {
  int mouse = -1;
  int keyboard = -1;
  std::atomic<int> touch{-1};  // the touch library's descriptor (the click waits while one is open)
  tsdev* ts = nullptr;
  char touchPath[kPathSize] = "";  // the touch screen found by the listing ("" = none)
  std::atomic<bool> stop{false};
  int wake[2] = {-1, -1};  // the stop writes a byte; every wait watches the read end
  pthread_t threads[kThreadCount] = {};
  bool started[kThreadCount] = {};
};
Input g_input;

std::atomic<bool> g_ready{false};
std::atomic<uint32_t> g_filterMs{0};

struct Click {
  std::mutex lock;
  bool pending = false;
  uint16_t x = 0, y = 0;
};
Click g_click;
std::atomic<uint32_t> g_clickPasses{0};

HmiTouchBlock& Block() { return *HmiTouchRecord(); }

// --- Waiting, stoppable ------------------------------------------------------

bool Stopping() { return g_input.stop.load(); }

// Waits up to `ms` (-1: no limit) until `fd` is readable: 1 readable (or
// hung up), 0 time out, -1 stop asked.
int WaitReadable(int fd, int ms) {
  pollfd fds[2] = {{g_input.wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
  const nfds_t n = fd >= 0 ? 2 : 1;
  for (;;) {
    if (Stopping()) return -1;
    const int rc = poll(fds, n, ms);
    if (rc < 0 && errno == EINTR) continue;
    if (Stopping()) return -1;
    if (rc <= 0) return 0;
    if (n == 2 && fds[1].revents != 0) return 1;
    return 0;
  }
}

// Sleeps `ms` unless the stop comes first: false when it did.
bool Pause(uint32_t ms) { return WaitReadable(-1, static_cast<int>(ms)) != -1; }

// Polls every 100 ms until the drawing target has pixels (and, with
// `ready`, the ready flag is set): false when the stop came first.
bool WaitForTarget(bool ready) {
  while (HmiGetTarget()->pixels == nullptr || (ready && !g_ready.load())) {
    if (!Pause(kWaitForTargetMs)) return false;
  }
  return true;
}

// Whole input events from a descriptor, however the reads split them.
class EventReader {
 public:
  explicit EventReader(int fd) : fd_(fd) {}
  // The next event: 1, or -1 when the device ended or failed, or the stop
  // came.
  int Next(input_event* event) {
    while (have_ < kEventSize) {
      if (WaitReadable(fd_, -1) != 1) return -1;
      const ssize_t n = read(fd_, buffer_ + have_, sizeof(buffer_) - have_);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return -1;
      have_ += static_cast<size_t>(n);
    }
    memcpy(event, buffer_, kEventSize);
    have_ -= kEventSize;
    memmove(buffer_, buffer_ + kEventSize, have_);
    return 1;
  }

 private:
  int fd_;
  uint8_t buffer_[kEventSize * 16];
  size_t have_ = 0;
};

// --- Touch library ---------------------------------------------------------------

// Opens `path` with the touch library (not blocking, so that the touch
// thread can watch for its stop): the library's descriptor, or -1 (then no
// handle stays open).
int OpenTouch(const char* path) {
  tsdev* ts = ts_open(path, 1);
  if (ts == nullptr) return -1;
  if (ts_config(ts) != 0) {
    ts_close(ts);
    return -1;
  }
  g_input.ts = ts;
  return ts_fd(ts);
}

void CloseTouch() {
  if (g_input.ts != nullptr) ts_close(g_input.ts);
  g_input.ts = nullptr;
  g_input.touch = -1;
}

// --- Discovery -----------------------------------------------------------------------

int EventEntry(const dirent* entry) {
  return strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0 &&
         strstr(entry->d_name, "event") != nullptr;
}

void Take(int* slot, int fd) {
  if (*slot >= 0) KwInput().close(*slot);
  *slot = fd;
}

void Classify(const char* path) {
  const KwInputOps& ops = KwInput();
  const int fd = ops.open(path);
  if (fd < 0) return;
  uint8_t types[EV_MAX / 8 + 1] = {};
  char name[kNameSize] = "";
  if (ops.typeBits(fd, types, sizeof(types)) != 0 || ops.name(fd, name, sizeof(name)) != 0) {
    ops.close(fd);
    return;
  }
  const bool keys = KwInputBit(types, sizeof(types), EV_KEY);
  if (keys && KwInputBit(types, sizeof(types), EV_REL)) {
    Take(&g_input.mouse, fd);
  } else if (keys && KwInputBit(types, sizeof(types), EV_ABS)) {
    ops.close(fd);
    CloseTouch();
    g_input.touch = OpenTouch(path);
    snprintf(g_input.touchPath, sizeof(g_input.touchPath), "%s", path);
  } else if (keys) {
    uint8_t keyBits[KEY_MAX / 8 + 1] = {};
    if (ops.keyBits(fd, keyBits, sizeof(keyBits)) == 0 && KwInputBit(keyBits, sizeof(keyBits), KEY_ESC)) {
      Take(&g_input.keyboard, fd);
    } else {
      ops.close(fd);
    }
  } else {
    ops.close(fd);
  }
}

void Discover() {
  const char* dir = KwPathGet(KwPath::InputDir);
  dirent** entries = nullptr;
  const int n = scandir(dir, &entries, EventEntry, alphasort);
  for (int i = 0; i < n; ++i) {
    char path[kPathSize];
    const int length = snprintf(path, sizeof(path), "%s/%s", dir, entries[i]->d_name);
    if (length > 0 && static_cast<size_t>(length) < sizeof(path)) Classify(path);
    free(entries[i]);
  }
  free(entries);
  const char* configured = HmiGetParams().touchDevice;
  if (configured[0] != '\0') {
    CloseTouch();
    g_input.touchPath[0] = '\0';  // a configured device is not reopened
    g_input.touch = OpenTouch(configured);
  }
}

// The mouse and the keyboard are the HMI's alone while it reads them.
void Grab(int fd) {
  if (KwInput().grab(fd, 1) != 0) KwModLog(kHmiLogBasic, "!! HMI: input device could not be grabbed for the HMI");
}

void Release(int* slot) {
  if (*slot < 0) return;
  KwInput().grab(*slot, 0);
  KwInput().close(*slot);
  *slot = -1;
}

// --- Touch record -----------------------------------------------------------------------

void RecordPress(uint16_t x, uint16_t y) {
  HmiTouchBlock& b = Block();
  b.pressX = x;
  b.pressY = y;
  b.pressed = 1;
  b.latch = 1;
}

void RecordRelease(uint16_t x, uint16_t y) {
  HmiTouchBlock& b = Block();
  b.releaseX = x;
  b.releaseY = y;
  b.pressed = 0;
}

// --- TskMouse ----------------------------------------------------------------------------

uint16_t Coord(int32_t v) { return static_cast<uint16_t>(v); }

void* MouseTask(void*) {
  KwModLog(kHmiLogBasic, "Event/cursor task started");
  if (!WaitForTarget(true)) return nullptr;
  {
    HmiDrawingLock hold;
    HmiCursorPlace(HmiScreenWidth() / 2, HmiScreenHeight() / 2);
  }
  EventReader reader(g_input.mouse);
  input_event e{};
  int32_t dx = 0, dy = 0;
  while (reader.Next(&e) == 1) {
    int32_t x = 0, y = 0;
    HmiCursorPosition(&x, &y);
    if (e.type == EV_REL) {
      if (e.code == REL_X) dx = e.value;
      if (e.code == REL_Y) dy = e.value;
      const int32_t nx = x + dx, ny = y + dy;
      if (nx >= 0 && nx + kHmiCursorWidth - 1 < HmiScreenWidth() && ny >= 0 &&
          ny + kHmiCursorHeight - 1 < HmiScreenHeight()) {
        {
          HmiDrawingLock hold;
          HmiCursorMoveTo(nx, ny);
        }
        Block().pressX = Coord(nx);
        Block().pressY = Coord(ny);
        HmiInputMove(Coord(nx), Coord(ny));
      }
      dx = dy = 0;
    } else if (e.type == EV_KEY && e.code == BTN_LEFT) {
      if (e.value == 1) {
        RecordPress(Coord(x), Coord(y));
        HmiInputPress(Coord(x), Coord(y));
      } else if (e.value == 0) {
        RecordRelease(Coord(x), Coord(y));
        HmiInputRelease(Coord(x), Coord(y));
      }
    }
  }
  if (!Stopping()) KwModLog(kHmiLogBasic, "!! HMI: the mouse stopped delivering events");
  return nullptr;
}

// --- TskKeyb -----------------------------------------------------------------------------

void* KeyboardTask(void*) {
  KwModLog(kHmiLogBasic, "Keyboard task started");
  if (!WaitForTarget(false)) return nullptr;
  EventReader reader(g_input.keyboard);
  input_event e{};
  bool shift = false, caps = false;
  while (reader.Next(&e) == 1) {
    if (e.type != EV_KEY) continue;
    const bool isShift = e.code == KEY_LEFTSHIFT || e.code == KEY_RIGHTSHIFT;
    if (e.value == 1) {
      if (isShift) shift = true;
    } else if (e.value == 0) {
      if (isShift) {
        shift = false;
        continue;
      }
      if (e.code == KEY_CAPSLOCK) caps = !caps;
      const uint8_t code = HmiMapKey(e.code, shift || caps, HmiEditKeys());
      if (code != 0) HmiInputKey(code);  // unmapped and unset keys send nothing
    }
  }
  if (!Stopping()) KwModLog(kHmiLogBasic, "!! HMI: the keyboard stopped delivering events");
  return nullptr;
}

// --- TskTouch ----------------------------------------------------------------------------

// One sample: 1, -1 on a read failure (or without a handle), 0 on the stop.
int ReadSample(ts_sample* s) {
  for (;;) {
    if (g_input.ts == nullptr) return -1;
    errno = 0;
    const int n = ts_read(g_input.ts, s, 1);
    if (n == 1) return 1;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
    if (WaitReadable(g_input.touch.load(), kTouchRetryMs) == -1) return 0;
  }
}

void Rotate(const ts_sample& s, uint16_t* x, uint16_t* y) {
  const int32_t w = HmiFramebufferWidth(), h = HmiFramebufferHeight();
  int32_t lx = s.x, ly = s.y;
  switch (HmiGetRotation()) {
    case 90: lx = h - 1 - s.y, ly = s.x; break;
    case 180: lx = w - 1 - s.x, ly = h - 1 - s.y; break;
    case 270: lx = s.y, ly = w - 1 - s.x; break;
    default: break;
  }
  *x = Coord(lx);
  *y = Coord(ly);
}

void* TouchTask(void*) {
  KwModLog(kHmiLogBasic, "Touch task started");
  if (!WaitForTarget(false)) return nullptr;
  bool released = false;  // a release has been accepted; its time:
  uint32_t lastRelease = 0;
  bool discard = false;
  for (;;) {
    ts_sample s{};
    const int got = ReadSample(&s);
    if (got == 0) return nullptr;
    if (got < 0) {
      if (g_input.ts != nullptr) {
        // The device failed: end a press in progress off the screen and let
        // go of the old handle.
        RecordPress(kOffScreen, kOffScreen);
        HmiInputPress(kOffScreen, kOffScreen);
        if (!Pause(kTouchFailurePauseMs)) return nullptr;
        RecordRelease(kOffScreen, kOffScreen);
        HmiInputRelease(kOffScreen, kOffScreen);
        CloseTouch();
      } else if (!Pause(kTouchFailurePauseMs)) {
        // Still no device: the press was ended already, so no other
        // off-screen press shows up in the touch record while it is away.
        return nullptr;
      }
      if (g_input.touchPath[0] != '\0') g_input.touch = OpenTouch(g_input.touchPath);
      continue;
    }
    uint16_t x, y;
    Rotate(s, &x, &y);
    if (s.pressure != 0) {
      const uint32_t elapsed = HmiMsClock() - lastRelease;
      if (released && elapsed < g_filterMs.load()) {
        discard = true;
        KwModLog(kHmiLogBasic, "Discharged press event (x: %d - y: %d - time(ms): %d  )", x, y,
                 static_cast<int>(elapsed));
      } else {
        RecordPress(x, y);
        HmiInputPress(x, y);
        discard = false;
      }
    } else if (discard) {
      KwModLog(kHmiLogBasic, "Discharged release event (x: %d - y: %d )", x, y);
    } else {
      lastRelease = HmiMsClock();
      released = true;
      RecordRelease(x, y);
      HmiInputRelease(x, y);
    }
  }
}

// --- TskInputEvents ------------------------------------------------------------------------

void* EventsTask(void*) {
  KwModLog(kHmiLogBasic, "Input events task started");
  if (!WaitForTarget(false)) return nullptr;
  do {
    uint16_t x = 0, y = 0;
    bool click = false;
    {
      std::lock_guard<std::mutex> hold(g_click.lock);
      // A click waits for a real touch in progress to end.
      click = g_click.pending && !(g_input.touch >= 0 && HmiPointerIsPressed());
      x = g_click.x;
      y = g_click.y;
    }
    if (click) {
      RecordPress(x, y);
      HmiInputPress(x, y);
      RecordRelease(x, y);
      HmiInputRelease(x, y);
      std::lock_guard<std::mutex> hold(g_click.lock);
      g_click.pending = false;
    }
    g_clickPasses.fetch_add(1);
  } while (Pause(kClickPollMs));
  return nullptr;
}

// --- Start and stop -------------------------------------------------------------------------

uint64_t BackgroundMask() {
  const KwExecAPI* api = KwModApi();
  return api != nullptr && api->KwGetBackgroundAffinity != nullptr ? api->KwGetBackgroundAffinity() : 0;
}

void Start(Thread which, KwThreadEntry entry) {
  KwThreadOptions options;
  options.policy = SCHED_OTHER;
  options.priority = 0;
  options.stackSize = kHmiInputStackSize;
  options.name = kThreadNames[which];
  options.cpuMask = BackgroundMask();
  // Joinable, unlike a fire-and-forget thread: the stop joins it.
  g_input.started[which] = KwStartThread(entry, nullptr, options, &g_input.threads[which]) == 0;
  if (!g_input.started[which]) KwModLog(kHmiLogBasic, "!! HMI: %s could not be started", kThreadNames[which]);
}
}  // namespace

uint32_t HmiStartInput() {
  HmiStopInput();
  HmiTouchBlock& b = Block();
  memset(&b, 0, sizeof(b));
  {
    std::lock_guard<std::mutex> hold(g_click.lock);
    g_click.pending = false;
  }
  g_input.stop.store(false);
  if (pipe2(g_input.wake, O_CLOEXEC | O_NONBLOCK) != 0) g_input.wake[0] = g_input.wake[1] = -1;
  Discover();

  const HmiParams& params = HmiGetParams();
  if (g_input.mouse < 0) {
    KwModLog(kHmiLogBasic, "Mouse...MISSING");
  } else if (params.disableMouse == 0) {
    KwModLog(kHmiLogBasic, "Mouse...FOUND");
    Grab(g_input.mouse);
    HmiCursorShow();
  } else {
    Release(&g_input.mouse);
    KwModLog(kHmiLogBasic, "Mouse...FOUND but DISABLED by configuration");
  }
  if (g_input.keyboard < 0) {
    KwModLog(kHmiLogBasic, "Keyboard...MISSING");
  } else if (params.disableKeyboard == 0) {
    KwModLog(kHmiLogBasic, "Keyboard...FOUND");
    Grab(g_input.keyboard);
  } else {
    Release(&g_input.keyboard);
    KwModLog(kHmiLogBasic, "Keyboard...FOUND but DISABLED by configuration");
  }
  KwModLog(kHmiLogBasic, g_input.touch < 0 ? "TouchScreen...MISSING" : "TouchScreen...FOUND");

  if (g_input.mouse >= 0) Start(kMouse, MouseTask);
  if (g_input.keyboard >= 0) Start(kKeyboard, KeyboardTask);
  if (g_input.touch >= 0) Start(kTouch, TouchTask);
  Start(kEvents, EventsTask);
  return 1;
}

void HmiStopInput() {
  g_input.stop.store(true);
  if (g_input.wake[1] >= 0) (void)!write(g_input.wake[1], "x", 1);
  bool allEnded = true;
  for (int i = 0; i < kThreadCount; ++i) {
    if (!g_input.started[i]) continue;
    if (!KwJoinThreadTimed(g_input.threads[i], kHmiInputJoinMs, kThreadNames[i])) allEnded = false;
    g_input.started[i] = false;
  }
  // A thread that did not end keeps what it reads and watches.
  if (!allEnded) return;
  Release(&g_input.mouse);
  Release(&g_input.keyboard);
  CloseTouch();
  g_input.touchPath[0] = '\0';
  for (int& fd : g_input.wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

HmiInputDevices HmiInputFound() { return HmiInputDevices{g_input.mouse, g_input.keyboard, g_input.touch}; }

void HmiSetReady() {
  if (g_ready.load()) return;
  // Input starts from no press. A press in progress when input stopped
  // ended unseen (its release was dropped with all other input), and left
  // standing it would make the first touch of this start a move of that old
  // press, which is never dispatched.
  uint16_t x = 0, y = 0;
  if (HmiPointerPressed(&x, &y)) HmiPointerRelease(x, y);
  HmiForgetDispatchedPress();
  g_ready.store(true);
}
void HmiClearReady() { g_ready.store(false); }
bool HmiIsReady() { return g_ready.load(); }

void HmiInputPress(uint16_t x, uint16_t y) {
  if (!g_ready.load()) return;
  if (HmiPointerIsPressed()) {
    HmiPointerMove(x, y);
  } else {
    HmiPointerPress(x, y);
  }
  HmiTouchDispatch();
}

void HmiInputRelease(uint16_t x, uint16_t y) {
  if (!g_ready.load()) return;
  HmiPointerRelease(x, y);
  HmiTouchDispatch();
}

void HmiInputMove(uint16_t x, uint16_t y) {
  if (!g_ready.load() || !HmiPointerIsPressed()) return;
  HmiPointerMove(x, y);
  HmiTouchDispatch();
}

void HmiInputKey(uint16_t code) {
  if (!g_ready.load()) return;
  if (!HmiOnScreenKeyboardOpen() && code == HmiEditKeys()[kHmiKeyTab]) Video_SendEvent(kHmiEventEditTouched, 0);
  Video_SendEvent(kHmiEventKey, code);
}

uint32_t HmiMsClock() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u);
}

uint32_t HMIClickOnScreen(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= HmiScreenWidth() || y >= HmiScreenHeight()) return 0;
  {
    std::lock_guard<std::mutex> hold(g_click.lock);
    if (g_click.pending) return 0;
    g_click.pending = true;
    g_click.x = Coord(x);
    g_click.y = Coord(y);
  }
  KwModLog(kHmiLogBasic, "HMI click on screen request set %d, %d", static_cast<int>(x), static_cast<int>(y));
  return 1;
}

uint32_t HmiClickPasses() { return g_clickPasses.load(); }

uint32_t HMIInitTouch() {
  using FilterFn = uint32_t (*)();
  if (auto filter = KwModFindFunctionAs<FilterFn>("HMIGetCustomFilter")) g_filterMs.store(filter());
  return 1;
}
