// A FIFO in the place of a file that the code under test opens: the call
// runs on a thread of its own and must return within a bounded wait. A call
// that blocks in open() (a FIFO waits there for its other end) is let go
// afterwards: the FIFO's other end is opened and closed again until the call
// has returned (and once more, for a thread or process that the call waited
// for in vain), so that the test reports the fault and goes on.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "WaitFor.h"

namespace kwtest {

// Makes `path` a FIFO (whatever was there goes first); false when it cannot.
inline bool MakeFifo(const std::string& path) {
  unlink(path.c_str());
  return mkfifo(path.c_str(), 0600) == 0;
}

// Runs `call` while `fifo` is a FIFO; true when it returned within the wait.
inline bool ReturnsDespiteFifo(const std::string& fifo, const std::function<void()>& call,
                               int timeoutMs = kWaitDefaultMs) {
  // A call that was let go writes into a FIFO nobody reads: EPIPE, not death.
  signal(SIGPIPE, SIG_IGN);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([done, call] {
    call();
    *done = true;
  });
  const bool returned = WaitFor([&] { return done->load(); }, timeoutMs);
  WaitFor([&] {
    const bool finished = *done;
    const int end = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (end >= 0) close(end);
    return finished;
  });
  if (*done) {
    worker.join();
  } else {
    worker.detach();  // still blocked: the test has failed already
  }
  return returned;
}

}  // namespace kwtest
