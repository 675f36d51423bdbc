// Stops of the run-time module while its HMI task holds the drawing lock,
// on the real host with the HMI on a framebuffer file. The stop holds the
// drawing lock while it halts the tasks and lends it to the halted HMI task
// (tests/e2e/programs/hmi_lock_keeper.c), which the test holds in its body
// until the halt has begun: the task then takes the lock and ends its body
// holding it, or draws with it past the halt's limit, and past later stops.
// Either way every stop ends, and the next start builds the page again.
#include <algorithm>

#include "e2e_support.h"

namespace {

using namespace e2e;

// The program's words in the DATA area.
constexpr uint32_t kCycles = KW_E2E_DATA;
constexpr uint32_t kBuilt = KW_E2E_DATA + 4;
constexpr uint32_t kHold = KW_E2E_DATA + 8;
constexpr uint32_t kInHold = KW_E2E_DATA + 12;
constexpr uint32_t kDrawn = KW_E2E_DATA + 16;
constexpr uint8_t kHoldWait = 1, kHoldKeep = 2, kHoldDraw = 3;

constexpr char kHalting[] = "Halting PLC tasks of runtime 0...";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HmiLock : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    program_ = ReadFile(fs::path(KW_E2E_IMAGES) / "hmi_lock_keeper.bin");
    ASSERT_GT(program_.size(), 64u);
    UseFileScreen();
    ASSERT_FALSE(HasFailure());
    // The I/O task and the HMI task of the program; the HMI's keyboards.
    std::ofstream(dir_ / "config.xml")
        << "<?xml version=\"1.0\"?>\n<config defaultRetainMemoryService=\"file\"" KW_TEST_REALTIME_SPREAD
           ">\n  <runtimes>\n"
        << "    <runtime area=\"0\" filename=\"" << KW_E2E_RUNTIME << "\" targetId=\"E2E\" targetComm=\"TCP\">\n"
        << "      <memory>\n"
        << MemoryXml() << "      </memory>\n      <tasks>\n"
        << "        <task name=\"IO\" id=\"1\" type=\"io\" period=\"" << KW_E2E_IO_PERIOD << "\"/>\n"
        << "        <task name=\"HMI\" id=\"2\" type=\"cyclic\" period=\"" << KW_E2E_IO_PERIOD << "\"/>\n"
        << "      </tasks>\n    </runtime>\n  </runtimes>\n"
        << "  <plugins>\n    <plugin filename=\"" << KW_E2E_KEYBOARD << "\"/>\n  </plugins>\n"
        << "  <datablocks addr=\"0x" << std::hex << KW_E2E_BLOCKS << "\"/>\n</config>\n";
  }

  // Starts the host with the halt's and the HMI's messages on its console.
  bool Start(Host& host, Ide& ide) { return Running(host, ide, {"-k", "0x10005"}); }

  // The host runs the program, which has built its page.
  bool Started(Host& host, Ide& ide) {
    if (!Start(host, ide)) return false;
    if (!ide.Download(program_, kLoadCold)) {
      ADD_FAILURE() << "download\n" << host.Output();
      return false;
    }
    return PageRuns(host, ide);
  }

  // The page is built and the HMI task cycles.
  bool PageRuns(Host& host, Ide& ide) {
    if (!WaitFor([&] { return ide.Word(kBuilt) == 1; }, kStateMs)) {
      ADD_FAILURE() << "the page was not built within " << kStateMs << " ms\n" << host.Output();
      return false;
    }
    const uint32_t cycles = ide.Word(kCycles);
    if (!WaitFor([&] { return ide.Word(kCycles) > cycles + 3; }, kStateMs)) {
      ADD_FAILURE() << "the HMI task does not cycle\n" << host.Output();
      return false;
    }
    return true;
  }

  bool SetHold(Ide& ide, uint8_t hold) { return ide.WriteMem(kHold, Bytes{hold, 0, 0, 0}); }

  // Holds the HMI task in its body, starts a stop with `command` (written,
  // not waited for), lets the task on with `then` once the halt has begun,
  // and waits for the command's answer: true when it is done.
  bool StopWhileHeld(Host& host, Ide& ide, uint16_t command, uint8_t then) {
    EXPECT_TRUE(SetHold(ide, kHoldWait));
    EXPECT_TRUE(WaitFor([&] { return ide.Word(kInHold) == 1; }, kStateMs)) << "the HMI task does not wait";
    const size_t halts = Count(host.Output(), kHalting);
    EXPECT_TRUE(ide.WritePar(kParCommand, kWireUint, command, 2));
    EXPECT_TRUE(WaitFor([&] { return Count(host.Output(), kHalting) > halts; }, kStateMs)) << "no halt\n"
                                                                                           << host.Output();
    EXPECT_TRUE(SetHold(ide, then));
    uint32_t word = command;
    const bool answered =
        WaitFor([&] { return ide.ReadPar(kParCommand, kWireUint, &word) && word != command; }, kLoadMs);
    EXPECT_TRUE(answered) << "command " << std::hex << command << " not answered within " << std::dec << kLoadMs
                          << " ms\n"
                          << host.Output() << host.ThreadStates();
    return answered && word == 0;
  }

  // The running image as CODE1 holds it, linked: written back by a
  // download, it changes nothing under a task that still runs in it.
  Bytes LinkedImage(Ide& ide) {
    Bytes image;
    constexpr size_t kPiece = 256;
    for (size_t at = 0; at < program_.size(); at += kPiece) {
      Bytes piece;
      const auto n = static_cast<uint16_t>(std::min(kPiece, program_.size() - at));
      if (!ide.ReadMem(KW_E2E_CODE + at, n, &piece)) return {};
      image.insert(image.end(), piece.begin(), piece.end());
    }
    return image;
  }

  Bytes program_;
};

// The HMI task borrows the lock from the stop and ends its body holding it:
// the stop takes the lock back from it and ends, by the stop command and by
// a new download (whose reset stops the module first). Before, the stop
// waited for the lock that it had got back, for ever.
TEST_F(HmiLock, AStopEndsWhenTheHmiTaskEndsHoldingTheLockThatItLent) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Started(host, ide)) << host.Output();

  struct Stop {
    const char* how;
    std::function<bool()> stop;   // true when the module answers done
    std::function<void()> start;  // after it, unless the stop starts again itself
  };
  const Stop stops[] = {
      {"the stop command", [&] { return StopWhileHeld(host, ide, kCmdStopModule, kHoldKeep); },
       [&] { ASSERT_TRUE(ide.Download(program_, kLoadCold)) << host.Output(); }},
      {"a download",
       [&] {
         const Bytes linked = LinkedImage(ide);
         EXPECT_EQ(linked.size(), program_.size());
         return ide.WriteMem(KW_E2E_CODE, linked) && ide.WritePar(kParLoadRequest, kWireUint, kLoadCold, 2) &&
                StopWhileHeld(host, ide, kCmdLoad, kHoldKeep);
       },
       [] {}},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.how);
    const size_t takeOvers = Count(host.Output(), "drawing lock taken over from task HMI");
    ASSERT_TRUE(s.stop()) << host.Output();
    const std::string out = host.Output();
    EXPECT_GT(Count(out, "drawing lock taken over from task HMI"), takeOvers) << out;
    EXPECT_EQ(out.find("still running"), std::string::npos) << out;
    ASSERT_NO_FATAL_FAILURE(s.start());
    ASSERT_TRUE(PageRuns(host, ide));
  }
  StopHost(host);
}

// The HMI task draws with the borrowed lock beyond the halt's limit: the
// stop ends after the halt has given up, leaves the HMI loaded for the task
// that still draws with it, and the task keeps the lock and draws on. So do
// a second stop and a download, whose reset stops the module while the
// task still draws; the reset then clears the program's words, which lets
// the task go: its release frees the lock, and the download's start builds
// the page again. Before, the first stop's end freed the lock under the
// task, the next stop unloaded the HMI under it, and the task's release was
// refused; before that, the stop freed the page surfaces under the task and
// then waited for ever.
TEST_F(HmiLock, AStopWhoseHaltGivesUpLeavesTheHmiToTheTaskThatStillDraws) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Started(host, ide)) << host.Output();
  const std::string leftLoaded = "!! HMI left loaded: a halted task still draws with it";
  const auto drawsOn = [&] {
    const uint32_t drawn = ide.Word(kDrawn);
    return WaitFor([&] { return ide.Word(kDrawn) > drawn + 3; }, kStateMs);
  };

  ASSERT_TRUE(StopWhileHeld(host, ide, kCmdStopModule, kHoldDraw));
  std::string out = host.Output();
  EXPECT_NE(out.find("bodies still running"), std::string::npos) << out;
  EXPECT_NE(out.find("!! HMI: drawing lock still lent to task HMI"), std::string::npos) << out;
  EXPECT_EQ(Count(out, leftLoaded), 1u) << out;
  ASSERT_TRUE(drawsOn()) << "the task stopped drawing\n" << host.Output();

  EXPECT_TRUE(ide.Command(kCmdStopModule)) << host.Output();
  EXPECT_EQ(Count(host.Output(), leftLoaded), 2u) << host.Output();
  ASSERT_TRUE(drawsOn()) << "the task stopped drawing after the second stop\n" << host.Output();

  const Bytes linked = LinkedImage(ide);
  ASSERT_EQ(linked.size(), program_.size());
  ASSERT_TRUE(ide.Download(linked, kLoadCold)) << host.Output();
  ASSERT_TRUE(PageRuns(host, ide));
  out = host.Output();
  EXPECT_EQ(Count(out, leftLoaded), 3u) << out;
  EXPECT_EQ(out.find("Video_Unlock called by a task that does not hold it"), std::string::npos) << out;
  StopHost(host);
}

// The system stop after a stop of the module whose halt gave up: the HMI
// task still draws with the lock that it kept, and the halt of the system
// stop gives up on it as well. The window's close leaves the HMI loaded and
// the screen mapped, and the host ends. Before, the close waited for the
// lock for ever, and the host only went on once its scheduler gave up.
TEST_F(HmiLock, ASystemStopLeavesTheHmiToTheTaskThatStillDraws) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Started(host, ide)) << host.Output();
  ASSERT_TRUE(StopWhileHeld(host, ide, kCmdStopModule, kHoldDraw));
  const uint32_t drawn = ide.Word(kDrawn);
  ASSERT_TRUE(WaitFor([&] { return ide.Word(kDrawn) > drawn + 3; }, kStateMs)) << "the task stopped drawing\n"
                                                                               << host.Output();
  StopHost(host);
  const std::string out = host.Output();
  EXPECT_EQ(Count(out, "!! HMI left loaded: a halted task still draws with it"), 2u) << out;
  EXPECT_NE(out.find("** Scheduler has been stopped"), std::string::npos) << out;
}

}  // namespace
