// Bounded polling for tests: waits until a condition that another thread or
// process brings about holds, checking it every 10 ms, and gives up when the
// time given has run out (then the condition is checked once more). The
// limits are generous: the emulated lanes run under heavy load. Tests assert
// on the condition, never on how long the wait took.
#pragma once

#include <chrono>
#include <thread>

namespace kwtest {

constexpr int kWaitDefaultMs = 20000;

template <typename Condition>
bool WaitFor(Condition&& condition, int timeoutMs = kWaitDefaultMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kwtest
