// A PLC-like task for the tests of controls that wait for input (the combo
// box's list, editors): a thread that runs a cycle every few milliseconds
// under the drawing lock, as a program's page code does between Video_Lock
// and Video_Unlock, while the test scripts key and touch events from its own
// thread as the input threads would. Anything that must happen in the task
// (setting a state byte, calling the focus functions, reading a record that
// the task writes) is posted as a job, which the task runs before its next
// cycle, with or without the drawing lock; the test waits for it, bounded.
//
// The thread stops through a flag and a bounded join; a thread that does not
// end in time fails the test, and its state is left behind (not freed) so
// that it can still end safely.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "HmiEvents.h"
#include "WaitFor.h"
#include "kw_clock.h"
#include "kw_join.h"

namespace controltest {

class PlcWorker {
 public:
  using Fn = std::function<void()>;
  // `cycle` runs every cycle under the drawing lock (nothing when empty).
  explicit PlcWorker(Fn cycle, uint32_t pauseMs = 2) : s_(new State) {
    s_->cycle = std::move(cycle);
    s_->pauseMs = pauseMs;
    running_ = pthread_create(&thread_, nullptr, Body, s_) == 0;
    EXPECT_TRUE(running_);
  }
  ~PlcWorker() { Stop(); }
  PlcWorker(const PlcWorker&) = delete;
  PlcWorker& operator=(const PlcWorker&) = delete;

  // Queues a job for the task: its ticket.
  uint64_t Post(Fn job, bool locked = true) {
    std::lock_guard<std::mutex> hold(s_->mutex);
    s_->jobs.push_back(Job{std::move(job), locked});
    return ++s_->posted;
  }
  // Whether the job of that ticket has run.
  bool Done(uint64_t ticket) const { return s_->done.load() >= ticket; }
  bool WaitDone(uint64_t ticket, int timeoutMs = kwtest::kWaitDefaultMs) const {
    return kwtest::WaitFor([&] { return Done(ticket); }, timeoutMs);
  }
  // Posts a job and waits until it has run.
  bool Run(Fn job, bool locked = true) { return WaitDone(Post(std::move(job), locked)); }
  // Cycles run so far.
  uint32_t Cycles() const { return s_->cycles.load(); }
  // Waits for n more cycles.
  bool WaitCycles(uint32_t n) const {
    const uint32_t until = Cycles() + n;
    return kwtest::WaitFor([&] { return Cycles() >= until; });
  }

  // Stops the task: true once it has been joined.
  bool Stop(uint32_t timeoutMs = kwtest::kWaitDefaultMs) {
    if (!running_) return true;
    s_->stop.store(true);
    if (!KwJoinThreadTimed(thread_, timeoutMs, "PlcWorker")) {
      ADD_FAILURE() << "the PLC-like task did not end";
      running_ = false;  // its state is left for it
      return false;
    }
    running_ = false;
    delete s_;
    s_ = nullptr;
    return true;
  }

 private:
  struct Job {
    Fn fn;
    bool locked;
  };
  struct State {
    Fn cycle;
    uint32_t pauseMs = 2;
    std::mutex mutex;
    std::deque<Job> jobs;
    uint64_t posted = 0;
    std::atomic<uint64_t> done{0};
    std::atomic<uint32_t> cycles{0};
    std::atomic<bool> stop{false};
  };

  static void* Body(void* arg) {
    State* s = static_cast<State*>(arg);
    while (!s->stop.load()) {
      for (;;) {
        Job job;
        {
          std::lock_guard<std::mutex> hold(s->mutex);
          if (s->jobs.empty()) break;
          job = std::move(s->jobs.front());
          s->jobs.pop_front();
        }
        if (job.locked) Video_Lock(0);
        job.fn();
        if (job.locked) Video_Unlock(0);
        s->done.fetch_add(1);
      }
      if (s->cycle) {
        Video_Lock(0);
        s->cycle();
        Video_Unlock(0);
      }
      s->cycles.fetch_add(1);
      KwSleepMs(s->pauseMs);
    }
    return nullptr;
  }

  State* s_;
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace controltest
