/*
 * Runs the system's own commands for listing interfaces and rebooting, and hands file replacement
 * to the shared helper. Both commands go through one function that spawns the program, optionally
 * collects its output, and then waits for it.
 */
#include "kw_dev_netaddr.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "kw_replace_file.h"

extern char** environ;

namespace {

// Starts argv[0] (searched in PATH) and waits for it; the wait status or -1.
// With a buffer, its standard output is read into it (at most size - 1
// bytes, terminated; the rest is read and dropped).
int32_t RunProgram(const char* const argv[], char* buffer, uint32_t size) {
  int pipeFds[2] = {-1, -1};
  if (buffer != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on standard output loses the close-on-exec flag, while the pipe's original
  // descriptors keep it and vanish in the child.
  if (buffer != nullptr) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (buffer != nullptr) {
    // The parent's write end must be closed before reading, or the loop would never see end of
    // file.
    close(pipeFds[1]);
    uint32_t used = 0;
    char chunk[256];
    for (;;) {
      // A failed spawn counts as end of file, so the buffer still becomes an empty string and the
      // pipe is closed.
      const ssize_t n = rc == 0 ? read(pipeFds[0], chunk, sizeof(chunk)) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // One byte is kept for the terminator: size 4 stores 3 bytes. Draining the rest keeps the
      // child from blocking on a full pipe.
      for (ssize_t i = 0; i < n && used + 1 < size; ++i) buffer[used++] = chunk[i];
    }
    if (size > 0) buffer[used] = '\0';
    close(pipeFds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // This is the raw wait status, not the exit code: exit code 1 arrives as 256.
  return status;
}

int32_t ProductionListInterfaces(char* buffer, uint32_t size) {
  const char* const argv[] = {"ifconfig", nullptr};
  return RunProgram(argv, buffer, size);
}

int32_t ProductionReboot() {
  const char* const argv[] = {"shutdown", "-r", "1", nullptr};
  return RunProgram(argv, nullptr, 0);
}

constexpr KwNetAddrOps kProductionOps = {ProductionListInterfaces, KwNetAddrReplaceFile, ProductionReboot};
KwNetAddrOps g_ops = kProductionOps;

}  // namespace

bool KwNetAddrReplaceFile(const char* path, const void* data, size_t length) {
  return KwReplaceFile(path, data, length);
}

void KwNetAddrSetOps(const KwNetAddrOps* ops) { g_ops = ops != nullptr ? *ops : kProductionOps; }

const KwNetAddrOps& KwNetAddr() { return g_ops; }
