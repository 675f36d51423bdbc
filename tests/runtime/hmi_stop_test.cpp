// The module's stop against the real HMI of this library: it holds the
// HMI's drawing, event and trend locks while it halts the tasks and unloads
// the HMI, so a trend that samples in another task is never halted or freed
// in the middle of a sample, and the unload frees the trends under the lock
// that the stop already holds. A task that the stop halts while it waits for
// one of those locks ends its body instead of holding the halt off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HmiCharts.h"
#include "HmiControl.h"
#include "HmiDrawLock.h"
#include "HmiEvents.h"
#include "HmiModule.h"
#include "KwLittleEndian.h"
#include "WaitFor.h"
#include "fake_core.h"
#include "hmi/HmiTestScreen.h"
#include "hmi/control/TrendRecord.h"

namespace {

using namespace trendtest;

constexpr uint8_t kTrendSample = 6;
constexpr uint16_t kStop = 0xCC, kDownload = 0x55;

// The trends' clock, which a sampling call reads while it holds the trend
// lock: armed, it holds the sampling call there until it is released.
std::atomic<bool> g_armed{false}, g_inSample{false}, g_released{false};
int32_t HoldingClock() {
  if (g_armed.load()) {
    g_inSample.store(true);
    kwtest::WaitFor([] { return g_released.load(); });
  }
  return 1000000;
}

// The PLC task of the calling thread, as the core's KwGetCurrentTcb
// answers it.
thread_local TCB* t_task = nullptr;
TCB* CurrentTask() { return t_task; }

// A PLC task whose body runs, named as the lock's messages name it.
struct RunningTask {
  RunningTask() {
    status.running = 1;
    tcb.status = &status;
    snprintf(tcb.name, sizeof(tcb.name), "HmiTask");
  }
  void EndBody() { __atomic_store_n(&status.running, 0, __ATOMIC_RELEASE); }
  TaskStatus status{};
  TCB tcb{};
};

// A task whose body the halt waits for, as the core's halt does: it marks
// the task disabled and waits until the body has ended.
std::atomic<TCB*> g_haltedTask{nullptr};
std::atomic<bool> g_locksHeld{false}, g_bodyEnded{false}, g_haltedInTime{false};

std::atomic<int> g_halts{0};
std::atomic<bool> g_haltedMidSample{false};
// The core's halt gives up after its limit (30 s); this one sooner.
std::atomic<int> g_haltLimitMs{5000};
uint32_t Halt(uint16_t) {
  if (g_inSample.load() && !g_released.load()) g_haltedMidSample.store(true);
  if (TCB* task = g_haltedTask.load()) {
    // The body now meets the locks taken; a moment for it to wait for one
    // before the task is halted (arriving later must end it all the same).
    g_locksHeld.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    __atomic_store_n(&task->disabled, 1, __ATOMIC_RELEASE);
    g_haltedInTime.store(kwtest::WaitFor([] { return g_bodyEnded.load(); }, g_haltLimitMs.load()));
  }
  g_halts.fetch_add(1);
  return g_haltedInTime.load() || g_haltedTask.load() == nullptr ? 1 : 0;
}

class HmiStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.ready);
    core_ = std::make_unique<FakeCore>(false);
    KwRtSetHmiHooks(nullptr);  // the HMI of this library, not the fake core's recorder
    core_->api.KwHaltPlcTasks = &Halt;
    core_->api.KwGetCurrentTcb = &CurrentTask;
    ASSERT_EQ(InitializePlugin(&core_->api, nullptr), 1u);  // the module takes a copy of the table
    core_->rd->Init();
    g_armed = g_inSample = g_released = g_haltedMidSample = false;
    g_halts = 0;
    g_haltedTask = nullptr;
    g_locksHeld = g_bodyEnded = g_haltedInTime = false;
    g_haltLimitMs = 5000;
    HmiTrendSetClock(HoldingClock);
  }
  void TearDown() override {
    HmiTrendSetClock(nullptr);
    HmiTrendsFree();
    HmiForgetControls();
    core_.reset();
    KwModSetApi(nullptr);
  }
  void Fill() {
    FillTrendRecord(record_, &value_);
    LePut16(record_ + kInterval, kHmiTypeLiteral);  // 0: every call samples
  }
  void Run(uint8_t state) {
    record_[kState] = state;
    Trend(record_);
  }
  static HmiRegistry& Buttons() { return HmiFamilyRegistry(HmiFamily::Button); }
  // A registered trend, and the same record registered as a button, which a
  // stop's reset forgets; the logs from then on.
  void RegisterTrendAndButton() {
    Fill();
    Run(kHmiStateRegister);
    ASSERT_EQ(HmiTrendCount(), 1u);
    ASSERT_TRUE(Buttons().add(AddressOf(record_), 1));
    core_->logs.clear();
  }
  // A stop of the module in a thread of its own, by the stop command or by
  // a download (a cold load of what CODE1 holds, which fails, and its reset
  // stops the module): false, with the thread left behind, when it does not
  // end in time.
  bool StopEnds(uint16_t command = kStop) {
    if (command == kDownload) core_->SetLoadRequest(kRtLoadCold);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([this, command, stopped] {
      core_->Command(command);
      *stopped = true;
    });
    if (!kwtest::WaitFor([&] { return stopped->load(); })) {
      stopper.detach();
      return false;
    }
    stopper.join();
    return true;
  }
  // Whether a line that the module logged holds `part` (read once the
  // threads that log have ended).
  bool Logged(const std::string& part) const { return Count(part) > 0; }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const std::string& line : core_->logs)
      if (line.find(part) != std::string::npos) ++n;
    return n;
  }

  TestScreen screen_{64, 32};
  std::unique_ptr<FakeCore> core_;
  alignas(4) uint8_t record_[kHmiTrendRecordSize] = {};
  int16_t value_ = 3;
};

TEST_F(HmiStopTest, AStopWaitsForTheSampleInProgressAndFreesTheTrends) {
  Fill();
  Run(kHmiStateRegister);
  ASSERT_EQ(HmiTrendCount(), 1u);
  ASSERT_NE(LeGet32(record_ + kChartField), 0u);

  // A task samples; its sample is held in progress while the stop starts.
  g_armed = true;
  std::thread sampler([this] { Run(kTrendSample); });
  ASSERT_TRUE(kwtest::WaitFor([] { return g_inSample.load(); }));
  std::atomic<bool> stopped{false};
  std::thread stopper([this, &stopped] {
    core_->Command(0xCC);
    stopped = true;
  });
  // Time for a stop that does not wait for the sample to halt the tasks
  // meanwhile; one that waits is held until the sample ends.
  kwtest::WaitFor([] { return g_halts.load() > 0; }, 1000);
  g_released = true;
  sampler.join();
  if (!kwtest::WaitFor([&] { return stopped.load(); })) {
    stopper.detach();
    FAIL() << "the stop did not end";
  }
  stopper.join();
  EXPECT_EQ(g_halts.load(), 1);
  EXPECT_FALSE(g_haltedMidSample.load()) << "the tasks were halted in the middle of a sample";
  EXPECT_EQ(HmiTrendCount(), 0u);
  EXPECT_EQ(LeGet32(record_ + kChartField), 0u);
}

// The stop holds the three locks while it waits for the tasks' bodies. A
// body that waits for one of them when its task is halted ends: the event
// lock gives no event, the drawing lock is lent to it (so that an editor can
// close its keyboard) and given back, a trend is left as it is. Before, the
// body waited for the stop and the stop for the body.
TEST_F(HmiStopTest, AHaltedTaskThatWaitsForALockThatTheStopHoldsEndsItsBody) {
  struct Case {
    const char* wait;
    std::function<void()> body;
    std::function<void()> check;
  };
  std::atomic<uint32_t> event{0xFFFFFFFF};
  std::atomic<bool> heldByBody{false};
  const Case cases[] = {
      {"the event lock", [&] { event = Video_GetEvent(); }, [&] { EXPECT_EQ(event.load(), 0u); }},
      {"the drawing lock",
       [&] {
         Video_Lock(0);
         heldByBody = HmiDrawLockHeld();
         Video_Unlock(0);
       },
       [&] {
         EXPECT_TRUE(heldByBody.load()) << "the halted task did not get the lock it waited for";
         // The stop has released it again.
         ASSERT_EQ(HmiDrawLockTimed(0), 0);
         EXPECT_EQ(HmiDrawUnlock(), 0);
       }},
      {"the trend lock", [&] { Run(kTrendSample); }, [&] { EXPECT_EQ(HmiTrendCount(), 0u); }},
      // The body ends holding the lent lock (an error jump, or a return
      // without Video_Unlock): the stop takes it back and unloads the HMI.
      // Before, the stop waited on itself for ever.
      {"the drawing lock, which the body keeps",
       [&] {
         Video_Lock(0);
         heldByBody = HmiDrawLockHeld();
       },
       [&] {
         EXPECT_TRUE(heldByBody.load()) << "the halted task did not get the lock it waited for";
         EXPECT_TRUE(Logged("drawing lock taken over from task HmiTask"));
         EXPECT_EQ(HmiTrendCount(), 0u);
         ASSERT_EQ(HmiDrawLockTimed(0), 0);
         EXPECT_EQ(HmiDrawUnlock(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    Fill();
    Run(kHmiStateRegister);
    RunningTask task;
    g_haltedTask = &task.tcb;
    g_locksHeld = g_bodyEnded = g_haltedInTime = false;
    g_halts = 0;

    std::thread body([&] {
      t_task = &task.tcb;
      kwtest::WaitFor([] { return g_locksHeld.load(); });
      c.body();
      task.EndBody();
      g_bodyEnded = true;
    });
    if (!StopEnds()) {
      body.detach();
      FAIL() << "the stop did not end";
    }
    body.join();
    EXPECT_EQ(g_halts.load(), 1);
    EXPECT_TRUE(g_haltedInTime.load()) << "the halt waited for the body until its limit";
    c.check();
    g_haltedTask = nullptr;
    if (HasFailure()) break;
  }
}

// The halt's limit runs out while a halted task still draws with the lock
// that the stop lent it: the stop ends within its limits all the same and
// leaves the HMI loaded, since the task draws into what the unload frees;
// the task keeps the lock. So does every later stop while the task draws
// on, by the stop command or by a download (whose reset stops the module,
// and leaves the registered controls to the task), and no other thread
// takes the lock meanwhile. Once the task lets go, the lock is free and the
// next stop unloads the HMI and forgets the controls. Before, the first
// stop's end freed the lock under the task, another thread drew at the same
// time, and the next stop took the lock at once and freed the page under
// the task; before that, the unload freed what the task drew with, and the
// stop then waited for the lock for ever.
TEST_F(HmiStopTest, AStopWhoseHaltGivesUpLeavesTheHmiLoadedForATaskThatStillDraws) {
  struct Case {
    const char* stops;
    std::vector<uint16_t> later;  // the stops after the first
  };
  const Case cases[] = {
      {"the stop command once", {}},
      {"the stop command twice", {kStop}},
      {"a stop, then a download", {kDownload}},
      {"the stop command twice, then a download", {kStop, kDownload}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stops);
    ASSERT_NO_FATAL_FAILURE(RegisterTrendAndButton());
    RunningTask task;
    g_haltedTask = &task.tcb;
    g_locksHeld = g_bodyEnded = g_haltedInTime = false;
    g_haltLimitMs = 200;
    std::atomic<bool> borrowed{false}, letGo{false};
    std::thread body([&] {
      t_task = &task.tcb;
      kwtest::WaitFor([] { return g_locksHeld.load(); });
      Video_Lock(0);
      borrowed = HmiDrawLockHeld();
      kwtest::WaitFor([&] { return letGo.load(); });
      Video_Unlock(0);
      task.EndBody();
      g_bodyEnded = true;
    });
    std::vector<uint16_t> stops = {kStop};
    stops.insert(stops.end(), c.later.begin(), c.later.end());
    bool ended = true;
    for (size_t i = 0; i < stops.size() && ended; ++i) {
      SCOPED_TRACE("stop " + std::to_string(i + 1));
      ended = StopEnds(stops[i]);
      EXPECT_TRUE(ended) << "the stop did not end";
      EXPECT_EQ(HmiTrendCount(), 1u) << "the HMI was unloaded while the task drew";
      EXPECT_EQ(Buttons().count(), 1u) << "the controls were forgotten while the task drew";
      const int other = HmiDrawLockTimed(0);
      EXPECT_EQ(other, ETIMEDOUT) << "another thread took the lock while the task drew";
      if (other == 0) HmiDrawUnlock();
    }
    letGo = true;
    if (!ended) {
      body.detach();
      FAIL() << "a stop did not end";
    }
    body.join();
    EXPECT_TRUE(borrowed.load()) << "the halted task did not get the lock it waited for";
    EXPECT_FALSE(g_haltedInTime.load());
    EXPECT_TRUE(Logged("!! HMI: drawing lock still lent to task HmiTask"));
    EXPECT_EQ(Count("!! HMI left loaded: a halted task still draws with it"), stops.size());
    EXPECT_FALSE(Logged("Video_Unlock called by a task that does not hold it")) << "the task's lock was taken";
    ASSERT_EQ(HmiDrawLockTimed(0), 0);
    EXPECT_EQ(HmiDrawUnlock(), 0);

    g_haltedTask = nullptr;
    EXPECT_TRUE(StopEnds(kDownload));
    EXPECT_EQ(HmiTrendCount(), 0u);
    EXPECT_EQ(Buttons().count(), 0u);
    if (HasFailure()) break;
  }
}

// The system stop after the module's: the core has halted the tasks (its
// halt gave up on a body that runs on) and closes the HMI's window while a
// halted task still draws with the drawing lock, either kept from a stop of
// the module whose halt gave up as well, or held since before the system
// stop. The close ends within its limits, leaves the HMI loaded and the
// framebuffer mapped, and so does the reload's reset with the controls; the
// task keeps the lock. Once the task lets go, the next close frees all.
// Before, the close waited for the lock for ever (after freeing the trends
// and the page under the task), and before that it freed everything and
// unmapped the screen under the task.
TEST_F(HmiStopTest, ASystemStopLeavesTheHmiAndTheWindowToAHaltedTaskThatStillDraws) {
  struct Case {
    const char* lock;
    bool moduleStopFirst;
  };
  const Case cases[] = {
      {"kept from a stop of the module", true},
      {"held since before the system stop", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    ASSERT_TRUE(HmiWindowSetUp());
    HmiSetTarget(HmiScreenSurface());
    const int unmaps = screen_.fb.unmaps;
    ASSERT_NO_FATAL_FAILURE(RegisterTrendAndButton());
    RunningTask task;
    g_haltedTask = c.moduleStopFirst ? &task.tcb : nullptr;
    g_locksHeld = g_bodyEnded = g_haltedInTime = false;
    g_haltLimitMs = 200;
    std::atomic<bool> drawing{false}, letGo{false};
    std::thread body([&] {
      t_task = &task.tcb;
      if (c.moduleStopFirst) kwtest::WaitFor([] { return g_locksHeld.load(); });
      Video_Lock(0);
      drawing = HmiDrawLockHeld();
      // Longer than the close is waited for: the task draws on past it.
      kwtest::WaitFor([&] { return letGo.load(); }, 3 * kwtest::kWaitDefaultMs);
      Video_Unlock(0);
      task.EndBody();
      g_bodyEnded = true;
    });
    auto finish = [&](bool ended) {
      letGo = true;
      if (!ended) body.detach();
      if (body.joinable()) body.join();
      g_haltedTask = nullptr;
    };
    if (c.moduleStopFirst) {
      if (!StopEnds()) {
        finish(false);
        FAIL() << "the stop of the module did not end";
      }
    } else {
      ASSERT_TRUE(kwtest::WaitFor([&] { return drawing.load(); }));
    }
    // The system stop's halt of every task, which gave up on this body.
    __atomic_store_n(&task.tcb.disabled, 1, __ATOMIC_RELEASE);
    auto closed = std::make_shared<std::atomic<bool>>(false);
    std::thread closer([closed] {
      HMICloseWindow();
      *closed = true;
    });
    if (!kwtest::WaitFor([&] { return closed->load(); })) {
      closer.detach();
      finish(false);
      FAIL() << "the window's close did not end";
    }
    closer.join();
    EXPECT_TRUE(drawing.load());
    EXPECT_EQ(HmiTrendCount(), 1u) << "the HMI was unloaded while the task drew";
    EXPECT_EQ(Buttons().count(), 1u) << "the controls were forgotten while the task drew";
    EXPECT_EQ(screen_.fb.unmaps, unmaps) << "the screen was unmapped while the task drew";
    EXPECT_NE(HmiFramebufferFd(), 0);
    const int other = HmiDrawLockTimed(0);
    EXPECT_EQ(other, ETIMEDOUT) << "another thread took the lock while the task drew";
    if (other == 0) HmiDrawUnlock();
    EXPECT_EQ(Count("!! HMI left loaded: a halted task still draws with it"), c.moduleStopFirst ? 2u : 1u);
    EXPECT_TRUE(Logged("!! HMI controls kept: a halted task still draws with them"));

    finish(true);
    EXPECT_FALSE(Logged("Video_Unlock called by a task that does not hold it")) << "the task's lock was taken";
    HMICloseWindow();
    EXPECT_EQ(HmiTrendCount(), 0u);
    EXPECT_EQ(Buttons().count(), 0u);
    EXPECT_EQ(screen_.fb.unmaps, unmaps + 1);
    EXPECT_EQ(HmiFramebufferFd(), 0);
    EXPECT_EQ(screen_.fb.opens, screen_.fb.closes);
    if (HasFailure()) break;
  }
}

}  // namespace
