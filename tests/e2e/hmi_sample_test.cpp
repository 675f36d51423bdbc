// The HMI sample end to end, the way a user meets it on a PC: the host runs
// the system with the HMI on a framebuffer file of 800 x 480 and a pty touch
// screen read through tslib; the IDE client downloads the sample program
// (samples/hmi/hmi.c) and it starts. The screen is compared with a reference
// picture, and touches on the pty change the button's and the check box's
// variables, which the IDE client reads back, and the picture.
//
// Parts of the page that move with time (the counter's text, the progress
// bar, the trend) are painted over in both the screen and the reference
// before they are compared; so is the edit box. A value typed on the
// on-screen keypad reaches the edit box's variable; a refused one is shown
// for a moment. After every kind of start the sample draws its page again
// and answers touches. A program that replaces the sample leaves nothing of
// its controls behind for a touch to find.
#include "PixelHarness.h"
#include "PtyTouchScreen.h"
#include "e2e_support.h"
#include "hmi_layout.h"

namespace {

using namespace e2e;

constexpr uint32_t kSampleDataSize = 0x4000;
constexpr int kWidth = HMI_SCREEN_W, kHeight = HMI_SCREEN_H;
constexpr uint32_t kMask = 0xFF00FF;
constexpr uint32_t kReleasedFace = 0xC0C0C0, kPressedFace = 0xFFD000;
constexpr uint16_t kLoadWarm = 8;

struct Rect {
  int x1, y1, x2, y2;
};
// The parts that move, with their borders.
// clang-format off
constexpr Rect kMoving[] = {
    {HMI_COUNTER_X - 4, HMI_COUNTER_Y - 4, HMI_COUNTER_X + HMI_COUNTER_CHARS * 12 + 4, HMI_COUNTER_Y + 16 + 4},
    {HMI_PROGRESS_X1 - 4, HMI_PROGRESS_Y1 - 4, HMI_PROGRESS_X2 + 4, HMI_PROGRESS_Y2 + 4},
    {HMI_TREND_X1 - 4, HMI_TREND_Y1 - 4, HMI_TREND_X2 + 4, HMI_TREND_Y2 + 4},
    {HMI_EDIT_X1 - 4, HMI_EDIT_Y1 - 4, HMI_EDIT_X2 + 4, HMI_EDIT_Y2 + 4},
};
// clang-format on

// Where the keyboard layer opens the keypad for the sample's edit box, and
// the centres of the keys used: the keyboard module's keys of 48 x 48 pixels
// (9 mm on a 7-inch panel of 800 x 480) in three columns and five rows from
// (528, 151), below the keypad's display and its "Min." and "Max." lines.
constexpr uint32_t kKeyFace = 0xD8DCE0;
struct Key {
  int x, y;
};
constexpr Key KeyAt(int column, int row) { return Key{528 + 48 * column + 24, 151 + 48 * row + 24}; }
constexpr Key kKey4 = KeyAt(0, 1), kKey2 = KeyAt(1, 2), kKey1 = KeyAt(0, 2), kKey0 = KeyAt(0, 3),
              kKeyMinus = KeyAt(2, 3), kKeyDelete = KeyAt(0, 4), kKeyEscape = KeyAt(1, 4), kKeyOk = KeyAt(2, 4);
// A point of the face of key 4 left of its label.
constexpr Key kKeypadProbe{kKey4.x - 14, kKey4.y - 6};

class HmiSample : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sample_ = ReadFile(fs::path(KW_E2E_IMAGES) / "hmi_sample.bin");
    ASSERT_GT(sample_.size(), 64u);
    // The host inherits the devices: a file screen, a console that is a
    // file, no input devices of this machine and no PiFace.
    framebuffer_ = UseFileScreen();
    ASSERT_FALSE(HasFailure());
    setenv("KW_PATH_SPIDEV", (dir_ / "no-spidev").c_str(), 1);
    ASSERT_TRUE(touch_.ok());
    WriteSampleConfig();
  }

  // The HMI sample's system: its DATA area, the I/O and HMI tasks, the touch
  // screen, the keyboards and the board plug-in (its process images).
  void WriteSampleConfig() {
    std::ofstream(dir_ / "config.xml")
        << "<?xml version=\"1.0\"?>\n<config defaultRetainMemoryService=\"file\"" KW_TEST_REALTIME_SPREAD
           ">\n  <runtimes>\n"
        << "    <runtime area=\"0\" filename=\"" << KW_E2E_RUNTIME << "\" targetId=\"E2E\" targetComm=\"TCP\">\n"
        << "      <params><param name=\"touch_device\" value=\"" << touch_.Path() << "\"/></params>\n"
        << "      <memory>\n"
        << MemoryXml(kSampleDataSize) << "      </memory>\n      <tasks>\n"
        << "        <task name=\"IO\" id=\"1\" type=\"io\" period=\"" << KW_E2E_IO_PERIOD << "\"/>\n"
        << "        <task name=\"HMI\" id=\"2\" type=\"cyclic\" period=\"" << KW_E2E_HMI_PERIOD << "\"/>\n"
        << "      </tasks>\n    </runtime>\n  </runtimes>\n"
        << "  <plugins>\n    <plugin filename=\"" << KW_E2E_KEYBOARD << "\"/>\n"
        << "    <plugin filename=\"" << KW_E2E_BOARD << "\"/>\n  </plugins>\n"
        << "  <datablocks addr=\"0x" << std::hex << KW_E2E_BLOCKS << "\"/>\n</config>\n";
  }

  // Starts the host, downloads the sample and waits until its page is shown.
  bool Run(Host& host, Ide& ide) {
    if (!Running(host, ide)) return false;
    if (!ide.Download(sample_, kLoadCold)) {
      ADD_FAILURE() << "download\n" << host.Output();
      return false;
    }
    if (!WaitFor([&] { return ide.Word(KW_E2E_DATA + HMI_VAR_BUILT) == 1; }, kStateMs)) {
      ADD_FAILURE() << "the page was not built within " << kStateMs << " ms\n" << host.Output();
      return false;
    }
    // A few refreshes after the build: every control has drawn its state.
    const uint32_t cycles = ide.Word(KW_E2E_DATA + HMI_VAR_CYCLES);
    return WaitFor([&] { return ide.Word(KW_E2E_DATA + HMI_VAR_CYCLES) > cycles + 3; }, kStateMs);
  }

  uint8_t Byte(Ide& ide, uint32_t offset) {
    Bytes b;
    EXPECT_TRUE(ide.ReadMem(KW_E2E_DATA + offset, 1, &b));
    return b.size() == 1 ? b[0] : 0xEE;
  }

  // The screen as the framebuffer file holds it (the HMI's stored pixels:
  // red in the low byte).
  PixelImage Screen() const {
    PixelImage image(kWidth, kHeight);
    const std::string bytes = ReadText(framebuffer_);
    if (bytes.size() < image.rgb.size() * 4) return PixelImage();
    for (size_t i = 0; i < image.rgb.size(); ++i) {
      uint32_t v = 0;
      memcpy(&v, bytes.data() + 4 * i, 4);
      image.rgb[i] = (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
    }
    return image;
  }

  static PixelImage Masked(PixelImage image) {
    if (image.rgb.empty()) return image;
    for (const Rect& r : kMoving)
      for (int y = r.y1; y <= r.y2; ++y)
        for (int x = r.x1; x <= r.x2; ++x) image.At(x, y) = kMask;
    return image;
  }

  uint32_t ButtonFace() const {
    const PixelImage s = Screen();
    return s.rgb.empty() ? 0xEEEEEE : s.At(HMI_BUTTON_X1 + 8, HMI_BUTTON_Y1 + 8);
  }

  bool KeypadShown() const {
    const PixelImage s = Screen();
    return !s.rgb.empty() && s.At(kKeypadProbe.x, kKeypadProbe.y) == kKeyFace;
  }

  // A tap on the edit box opens the keypad.
  void OpenKeypad(Host& host) {
    Tap((HMI_EDIT_X1 + HMI_EDIT_X2) / 2, (HMI_EDIT_Y1 + HMI_EDIT_Y2) / 2);
    ASSERT_TRUE(WaitFor([&] { return KeypadShown(); }, kStateMs)) << "no keypad\n" << host.Output();
  }

  // A tap: touched at (x, y), lifted there a little later.
  void Tap(int x, int y) {
    ASSERT_TRUE(touch_.Touch(x, y));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(touch_.Lift(x, y));
  }

  // The control runs on (the HMI task waits meanwhile): the counter, which
  // is counting, takes two steps, and the output image follows the COUNT
  // variable cleared over the IDE link.
  void ExpectControlRuns(Host& host, Ide& ide, const std::string& meanwhile) {
    const uint32_t counter = ide.Word(KW_E2E_DATA + HMI_VAR_COUNTER);
    EXPECT_TRUE(WaitFor([&] { return ide.Word(KW_E2E_DATA + HMI_VAR_COUNTER) >= counter + 2; }, kStateMs))
        << "the counter stands " << meanwhile << "\n"
        << host.Output();
    ASSERT_TRUE(ide.WriteMem(KW_E2E_DATA + HMI_VAR_COUNT, Bytes{0}));
    EXPECT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_OUTPUTS) == 0; }, kStateMs))
        << "the output image stands " << meanwhile;
  }

  PtyTouchScreen touch_;
  Bytes sample_;
  fs::path framebuffer_;
};

TEST_F(HmiSample, ThePageMatchesItsPicture) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Run(host, ide)) << host.Output();
  EXPECT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_OUTPUTS) == HMI_OUT_COUNT; }, kStateMs))
      << "the output image holds the check box's bit";
  const PixelImage screen = Screen();
  ASSERT_FALSE(screen.rgb.empty()) << "the framebuffer file holds no screen";
  EXPECT_TRUE(MatchesReference(Masked(screen), KW_E2E_DATA_DIR "/hmi_sample.png", dir_.string()));
  // The counter runs while the check box is ticked.
  const uint32_t counter = ide.Word(KW_E2E_DATA + HMI_VAR_COUNTER);
  EXPECT_TRUE(WaitFor([&] { return ide.Word(KW_E2E_DATA + HMI_VAR_COUNTER) > counter; }, kStateMs));
  StopHost(host);
}

TEST_F(HmiSample, TouchesChangeTheVariablesAndThePicture) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Run(host, ide)) << host.Output();
  ASSERT_TRUE(touch_.WaitConfigured()) << "the HMI did not open the touch screen\n" << host.Output();
  EXPECT_EQ(Byte(ide, HMI_VAR_LAMP), 0);
  EXPECT_EQ(ButtonFace(), kReleasedFace);

  // The button is a toggle: one tap switches the lamp on, the next off.
  const int bx = (HMI_BUTTON_X1 + HMI_BUTTON_X2) / 2, by = (HMI_BUTTON_Y1 + HMI_BUTTON_Y2) / 2;
  for (const uint8_t lamp : {1, 0}) {
    Tap(bx, by);
    EXPECT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_LAMP) == lamp; }, kStateMs))
        << "the lamp stays at " << int(!lamp) << "\n"
        << host.Output();
    const uint32_t face = lamp ? kPressedFace : kReleasedFace;
    EXPECT_TRUE(WaitFor([&] { return ButtonFace() == face; }, kStateMs))
        << std::hex << "button face " << ButtonFace() << " instead of " << face;
    EXPECT_TRUE(
        WaitFor([&] { return (Byte(ide, HMI_VAR_OUTPUTS) & HMI_OUT_LAMP) == (lamp ? HMI_OUT_LAMP : 0); }, kStateMs));
  }

  // The check box stops the counter; a tap near the box's corner, on its
  // 48 x 48 pixels, does.
  Tap(HMI_CHECK_X1 + 4, HMI_CHECK_Y2 - 4);
  EXPECT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_COUNT) == 0; }, kStateMs)) << host.Output();
  EXPECT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_OUTPUTS) == 0; }, kStateMs));
  const uint32_t counter = ide.Word(KW_E2E_DATA + HMI_VAR_COUNTER);
  const uint32_t cycles = ide.Word(KW_E2E_DATA + HMI_VAR_CYCLES);
  ASSERT_TRUE(WaitFor([&] { return ide.Word(KW_E2E_DATA + HMI_VAR_CYCLES) > cycles + 30; }, kStateMs));
  EXPECT_EQ(ide.Word(KW_E2E_DATA + HMI_VAR_COUNTER), counter) << "the counter runs with the check box cleared";
  // Its label answers a touch as well: the counter runs again.
  Tap((HMI_LABEL_X1 + HMI_LABEL_X2) / 2, (HMI_LABEL_Y1 + HMI_LABEL_Y2) / 2);
  EXPECT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_COUNT) == 1; }, kStateMs)) << "the label did not tick the box";
  EXPECT_TRUE(WaitFor([&] { return ide.Word(KW_E2E_DATA + HMI_VAR_COUNTER) > counter; }, kStateMs));
  StopHost(host);
}

// The control runs in the I/O task, so what waits in the HMI task holds up
// no output: while the LAMP button is held (the HMI task follows the press
// until it ends), the counter goes on counting and the output image follows
// the COUNT variable, cleared over the IDE link meanwhile. The release then
// toggles the lamp: the press was followed all along.
TEST_F(HmiSample, OutputsRunWhileAButtonIsHeld) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Run(host, ide)) << host.Output();
  ASSERT_TRUE(touch_.WaitConfigured()) << "the HMI did not open the touch screen\n" << host.Output();
  ASSERT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_OUTPUTS) == HMI_OUT_COUNT; }, kStateMs));
  ASSERT_EQ(Byte(ide, HMI_VAR_LAMP), 0);

  const int bx = (HMI_BUTTON_X1 + HMI_BUTTON_X2) / 2, by = (HMI_BUTTON_Y1 + HMI_BUTTON_Y2) / 2;
  const auto held = Clock::now();
  ASSERT_TRUE(touch_.Touch(bx, by));
  // Two steps of the counter take a second: longer than the HMI task takes
  // to start following the press.
  ExpectControlRuns(host, ide, "while the button is held");
  // Held for two seconds at least, then lifted.
  std::this_thread::sleep_until(held + std::chrono::seconds(2));
  ASSERT_TRUE(touch_.Lift(bx, by));
  EXPECT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_LAMP) == 1; }, kStateMs)) << "the release did not toggle the lamp";
  EXPECT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_OUTPUTS) == HMI_OUT_LAMP; }, kStateMs));
  StopHost(host);
}

TEST_F(HmiSample, AValueTypedOnTheKeypadReachesTheVariable) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Run(host, ide)) << host.Output();
  ASSERT_TRUE(touch_.WaitConfigured()) << "the HMI did not open the touch screen\n" << host.Output();
  ASSERT_EQ(ide.Word(KW_E2E_DATA + HMI_VAR_SETPOINT) & 0xFFFF, 250u);
  ASSERT_NO_FATAL_FAILURE(OpenKeypad(host));
  // The entry starts with the value: delete its three digits, type 42, OK.
  for (const Key& k : {kKeyDelete, kKeyDelete, kKeyDelete, kKey4, kKey2, kKeyOk}) {
    Tap(k.x, k.y);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(WaitFor([&] { return (ide.Word(KW_E2E_DATA + HMI_VAR_SETPOINT) & 0xFFFF) == 42; }, kStateMs))
      << "the setpoint is " << (ide.Word(KW_E2E_DATA + HMI_VAR_SETPOINT) & 0xFFFF) << "\n"
      << host.Output();
  // The keypad is gone and the page runs on.
  EXPECT_TRUE(WaitFor([&] { return !KeypadShown(); }, kStateMs));
  const uint32_t cycles = ide.Word(KW_E2E_DATA + HMI_VAR_CYCLES);
  EXPECT_TRUE(WaitFor([&] { return ide.Word(KW_E2E_DATA + HMI_VAR_CYCLES) > cycles + 3; }, kStateMs));
  StopHost(host);
}

// An entry that the edit box refuses (its notification 101 below the
// minimum, 102 above the maximum or not a number) leaves the variable and is
// shown below the box for a moment, then taken off.
TEST_F(HmiSample, ARefusedEntryIsShownForAMoment) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Run(host, ide)) << host.Output();
  ASSERT_TRUE(touch_.WaitConfigured()) << "the HMI did not open the touch screen\n" << host.Output();
  const auto message = [&] {
    const PixelImage s = Screen();
    uint32_t lit = 0;
    for (int y = HMI_MESSAGE_Y; !s.rgb.empty() && y < HMI_MESSAGE_Y + 16; ++y)
      for (int x = HMI_MESSAGE_X; x < HMI_MESSAGE_X + HMI_MESSAGE_CHARS * 12; ++x) lit += s.At(x, y) == kPressedFace;
    return lit;
  };
  const auto refusal = [&] { return ide.Word(KW_E2E_DATA + HMI_VAR_REFUSAL) & 0xFFFF; };
  struct Entry {
    const char* what;
    std::vector<Key> keys;  // after the value's three digits are deleted
    uint16_t refusal;
  };
  const Entry entries[] = {
      {"2000, above the maximum", {kKey2, kKey0, kKey0, kKey0}, 102},
      {"-1, below the minimum", {kKeyMinus, kKey1}, 101},
      {"1-1, no number", {kKey1, kKeyMinus, kKey1}, 102},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.what);
    ASSERT_EQ(message(), 0u) << "a refusal on show before the entry";
    ASSERT_NO_FATAL_FAILURE(OpenKeypad(host));
    std::vector<Key> keys = {kKeyDelete, kKeyDelete, kKeyDelete};
    keys.insert(keys.end(), e.keys.begin(), e.keys.end());
    keys.push_back(kKeyOk);
    for (const Key& k : keys) {
      Tap(k.x, k.y);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(WaitFor([&] { return refusal() == e.refusal; }, kStateMs)) << "refusal " << refusal() << "\n"
                                                                           << host.Output();
    EXPECT_GT(message(), 0u) << "the refusal is not on the screen";
    EXPECT_EQ(ide.Word(KW_E2E_DATA + HMI_VAR_SETPOINT) & 0xFFFF, 250u);
    EXPECT_TRUE(WaitFor([&] { return refusal() == 0 && message() == 0; }, kStateMs))
        << "the refusal stays on the screen";
    if (HasFailure()) break;
  }
  StopHost(host);
}

// The keypad open (its editor waits in the HMI task for keys) holds up no
// output either; Escape then ends the entry and leaves the value.
TEST_F(HmiSample, OutputsRunWhileTheKeypadIsOpen) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Run(host, ide)) << host.Output();
  ASSERT_TRUE(touch_.WaitConfigured()) << "the HMI did not open the touch screen\n" << host.Output();
  ASSERT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_OUTPUTS) == HMI_OUT_COUNT; }, kStateMs));
  ASSERT_NO_FATAL_FAILURE(OpenKeypad(host));
  ExpectControlRuns(host, ide, "while the keypad is open");
  Tap(kKeyEscape.x, kKeyEscape.y);
  EXPECT_TRUE(WaitFor([&] { return !KeypadShown(); }, kStateMs)) << "Escape left the keypad open";
  EXPECT_EQ(ide.Word(KW_E2E_DATA + HMI_VAR_SETPOINT) & 0xFFFF, 250u);
  StopHost(host);
}

// The sample's configuration has one runtime: opening the window at the
// start asks the core for no record of a runtime that it does not have (the
// core logs such a number as invalid at level 64).
TEST_F(HmiSample, TheStartAsksForNoRuntimeThatTheConfigurationLacks) {
  Host host(dir_, traceName_);
  ASSERT_TRUE(host.Start({"-k", "0x41"})) << host.Output();
  EXPECT_NE(host.Output().find("Framebuffer mode detected"), std::string::npos) << host.Output();
  EXPECT_EQ(host.Output().find("GetRuntimeCtrl: invalid runtime number"), std::string::npos) << host.Output();
  StopHost(host);
}

// A stop while the HMI task draws or waits for the operator: the keypad
// left open (its editor waits for keys), or the LAMP button held (the task
// follows the press). Two stops: the system's, over the IDE link, and the
// run-time module's command 0xCC, which takes the HMI's drawing and event
// locks before it halts the tasks. The halt ends the wait as an Escape or a
// release off the button would: the stop ends with every task body ended,
// the keypad is closed, nothing is written or toggled, and the next start
// (for the module stop a cold or a warm load) draws the page again, runs and
// answers a tap. The module's stop unloads the HMI and a warm load runs no
// init body and keeps DATA: the sample finds its page gone all the same.
TEST_F(HmiSample, AStopEndsWhatTheHmiTaskWaitsFor) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Run(host, ide)) << host.Output();
  ASSERT_TRUE(touch_.WaitConfigured()) << "the HMI did not open the touch screen\n" << host.Output();
  const int bx = (HMI_BUTTON_X1 + HMI_BUTTON_X2) / 2, by = (HMI_BUTTON_Y1 + HMI_BUTTON_Y2) / 2;
  struct Wait {
    const char* what;
    std::function<void()> begin;  // the operator's action that the HMI task waits on
    std::function<void()> end;    // the operator leaves, after the stop
  };
  const Wait waits[] = {
      {"the page refreshed", [] {}, [] {}},
      {"the keypad open", [&] { ASSERT_NO_FATAL_FAILURE(OpenKeypad(host)); }, [] {}},
      {"the LAMP button held",
       [&] {
         ASSERT_TRUE(touch_.Touch(bx, by));
         // Two steps of the counter: longer than the HMI task takes to start
         // following the press.
         const uint32_t counter = ide.Word(KW_E2E_DATA + HMI_VAR_COUNTER);
         ASSERT_TRUE(WaitFor([&] { return ide.Word(KW_E2E_DATA + HMI_VAR_COUNTER) >= counter + 2; }, kStateMs));
       },
       [&] { ASSERT_TRUE(touch_.Lift(bx, by)); }},
  };
  struct Stop {
    const char* how;
    std::function<void()> stop;
    std::function<void()> start;
    bool keepsData;  // a warm start: the page's builds count on
  };
  const Stop stops[] = {
      {"the system's stop",
       [&] {
         ASSERT_TRUE(ide.WritePar(kParStop, kWireUint, 1, 2));
         ASSERT_TRUE(ide.WaitStatus(2)) << host.Output();
       },
       [&] {
         ASSERT_TRUE(ide.WritePar(kParStart, kWireUint, 1, 2));
         ASSERT_TRUE(ide.WaitStatus(4)) << host.Output();
       },
       false},
      {"the module's stop command and a cold load", [&] { ASSERT_TRUE(ide.Command(kCmdStopModule)) << host.Output(); },
       [&] { ASSERT_TRUE(ide.Download(sample_, kLoadCold)) << host.Output(); }, false},
      {"the module's stop command and a warm load", [&] { ASSERT_TRUE(ide.Command(kCmdStopModule)) << host.Output(); },
       [&] { ASSERT_TRUE(ide.Download(sample_, kLoadWarm)) << host.Output(); }, true},
  };
  for (const Stop& s : stops) {
    for (const Wait& w : waits) {
      SCOPED_TRACE(std::string(s.how) + " with " + w.what);
      ASSERT_EQ(ide.Word(KW_E2E_DATA + HMI_VAR_SETPOINT) & 0xFFFF, 250u);
      ASSERT_EQ(Byte(ide, HMI_VAR_LAMP), 0);
      const uint32_t builds = ide.Word(KW_E2E_DATA + HMI_VAR_BUILDS);
      ASSERT_NO_FATAL_FAILURE(w.begin());
      const auto before = std::chrono::steady_clock::now();
      ASSERT_NO_FATAL_FAILURE(s.stop());
      const auto took = std::chrono::steady_clock::now() - before;
      ASSERT_NO_FATAL_FAILURE(w.end());
      const std::string out = host.Output();
      EXPECT_EQ(out.find("still running"), std::string::npos)
          << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
          << out;
      EXPECT_FALSE(KeypadShown()) << "the keypad stays open after the stop";
      EXPECT_EQ(ide.Word(KW_E2E_DATA + HMI_VAR_SETPOINT) & 0xFFFF, 250u);
      EXPECT_EQ(Byte(ide, HMI_VAR_LAMP), 0);

      ASSERT_NO_FATAL_FAILURE(s.start());
      const uint32_t built = s.keepsData ? builds + 1 : 1;
      ASSERT_TRUE(WaitFor(
          [&] { return ide.Word(KW_E2E_DATA + HMI_VAR_BUILT) == 1 && ide.Word(KW_E2E_DATA + HMI_VAR_BUILDS) == built; },
          kStateMs))
          << "the page was not built again: " << ide.Word(KW_E2E_DATA + HMI_VAR_BUILDS) << " builds\n"
          << host.Output();
      const uint32_t cycles = ide.Word(KW_E2E_DATA + HMI_VAR_CYCLES);
      EXPECT_TRUE(WaitFor([&] { return ide.Word(KW_E2E_DATA + HMI_VAR_CYCLES) > cycles + 3; }, kStateMs))
          << host.Output();
      // The page answers: the LAMP button toggles on and off again (also
      // where the finger was lifted while the HMI was stopped).
      for (const uint8_t lamp : {1, 0}) {
        Tap(bx, by);
        EXPECT_TRUE(WaitFor([&] { return Byte(ide, HMI_VAR_LAMP) == lamp; }, kStateMs))
            << "a tap on LAMP after the start left it at " << int(!lamp) << "\n"
            << host.Output();
        EXPECT_TRUE(WaitFor([&] { return ButtonFace() == (lamp ? kPressedFace : kReleasedFace); }, kStateMs));
      }
      if (HasFailure()) break;
    }
  }
  StopHost(host);
}

// The sample's controls are registered with records in its DATA area. A
// download replaces the program and DATA: a touch where the sample's button
// was finds no control of the old program (whose record the new program has
// overwritten with 0xFF bytes), and the system runs on.
TEST_F(HmiSample, ATouchAfterADownloadFindsNoControlOfTheOldProgram) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Run(host, ide)) << host.Output();
  ASSERT_TRUE(touch_.WaitConfigured()) << "the HMI did not open the touch screen\n" << host.Output();
  const Bytes successor = ReadFile(fs::path(KW_E2E_IMAGES) / "hmi_successor.bin");
  ASSERT_GT(successor.size(), 64u);
  ASSERT_TRUE(ide.Command(kCmdStopModule)) << host.Output();
  ASSERT_TRUE(ide.Download(successor, kLoadCold)) << host.Output();
  const uint32_t cycles = KW_E2E_DATA + 0x400, started = KW_E2E_DATA + 0x404;
  ASSERT_TRUE(WaitFor([&] { return ide.Word(started) == 1; }, kStateMs)) << "the successor did not start its HMI";
  for (uint32_t offset : {0u, 0x200u, 0x3FCu}) ASSERT_EQ(ide.Word(KW_E2E_DATA + offset), 0xFFFFFFFFu);

  Tap((HMI_BUTTON_X1 + HMI_BUTTON_X2) / 2, (HMI_BUTTON_Y1 + HMI_BUTTON_Y2) / 2);
  Tap((HMI_CHECK_X1 + HMI_CHECK_X2) / 2, (HMI_CHECK_Y1 + HMI_CHECK_Y2) / 2);
  const uint32_t now = ide.Word(cycles);
  EXPECT_TRUE(WaitFor([&] { return ide.Word(cycles) > now + 5; }, kStateMs))
      << "the system does not run on after the touches\n"
      << host.Output();
  EXPECT_EQ(host.Output().find("SIGSEGV"), std::string::npos) << host.Output();
  StopHost(host);
}

}  // namespace
