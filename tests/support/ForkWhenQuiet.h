// fork() for test programs that start child processes after their own
// threads have run.
//
// Under qemu's user-mode emulation a thread that the test has just joined
// can still be tearing down its emulator state, inside the emulator's
// allocator and holding its lock, when the test forks. The child is then
// born with that lock taken and hangs for good in its first translation,
// before it ever reaches exec (seen as a host that never printed a line).
// Forking once the process is back to the threads it had at start-up
// avoids that. A thread that the test keeps running is waited for at most a
// second. Natively the wait ends at once.
#pragma once

#include <dirent.h>
#include <time.h>
#include <unistd.h>

namespace kw_test {

// Threads of this process as the kernel sees them (under emulation: the
// emulated threads and the emulator's own).
inline int ThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

// The count before main(): no thread of the test program exists yet.
inline const int kThreadsAtStart = ThreadCount();

inline pid_t ForkWhenQuiet() {
  for (int waited = 0; waited < 1000 && ThreadCount() > kThreadsAtStart; ++waited) {
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  return fork();
}

}  // namespace kw_test
