#include "kw_shell.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kw_paths.h"

namespace {

constexpr int kNoCapture = -1;

// Resolves a program name against PATH in the parent, so that the child of
// vfork only has to call execv.
std::string ResolveProgram(const char* name) {
  if (strchr(name, '/') != nullptr) return name;
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry of PATH means the current directory.
    std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(1, '.');
    candidate += '/';
    candidate += name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;  // execv fails and the child ends with 127
}

int32_t WaitChild(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
  }
}

// Reads the pipe to its end: the first size - 1 bytes into buffer, the rest
// dropped, so that a talkative child never blocks on a full pipe.
void DrainInto(int fd, char* buffer, uint32_t size) {
  uint32_t used = 0;
  char scratch[512];
  for (;;) {
    char* dst = scratch;
    size_t room = sizeof(scratch);
    if (size > 0 && used < size - 1) {
      dst = buffer + used;
      room = size - 1 - used;
    }
    ssize_t n = read(fd, dst, room);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (dst != scratch) used += uint32_t(n);
  }
  if (size > 0) buffer[used] = '\0';
}

// Starts `path` with `argv`, output fd `target` (1 or 2) redirected into a
// pipe when capturing, waits and returns the wait status.
int32_t SpawnAndWait(const char* path, char* const argv[], int target, char* buffer, uint32_t size) {
  int fds[2] = {-1, -1};
  if (target != kNoCapture && pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = vfork();
  if (pid == 0) {
    if (target != kNoCapture) {
      // dup2 clears close-on-exec on the copy; both pipe ends close at exec.
      if (dup2(fds[1], target) < 0) _exit(127);
    }
    execv(path, argv);
    _exit(127);
  }
  if (target != kNoCapture) close(fds[1]);
  if (pid < 0) {
    if (target != kNoCapture) close(fds[0]);
    return -1;
  }
  if (target != kNoCapture) {
    DrainInto(fds[0], buffer, size);
    close(fds[0]);
  }
  return WaitChild(pid);
}

int32_t ShellCommand(const char* command, int target, char* buffer, uint32_t size) {
  const char* argv[] = {"sh", "-c", command, nullptr};
  return SpawnAndWait(KwPathGet(KwPath::Shell), const_cast<char* const*>(argv), target, buffer, size);
}

int32_t RunVector(const char* const argv[], int target, char* buffer, uint32_t size) {
  if (argv == nullptr || argv[0] == nullptr) return -1;
  std::string path = ResolveProgram(argv[0]);
  return SpawnAndWait(path.c_str(), const_cast<char* const*>(argv), target, buffer, size);
}

}  // namespace

int32_t KwShellRun(const char* command) { return ShellCommand(command, kNoCapture, nullptr, 0); }

int32_t KwShellRunCapture(const char* command, char* buffer, uint32_t size) {
  return ShellCommand(command, STDOUT_FILENO, buffer, size);
}

int32_t KwShellRunCaptureErr(const char* command, char* buffer, uint32_t size) {
  return ShellCommand(command, STDERR_FILENO, buffer, size);
}

int32_t KwShellRunNoWait(const char* command) {
  // An intermediate child starts the command and ends at once; reaping it
  // here hands the command to init, which reaps it in turn.
  const char* argv[] = {"sh", "-c", command, nullptr};
  const char* shell = KwPathGet(KwPath::Shell);  // read before fork: the child only calls exec
  pid_t pid = fork();
  if (pid == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      execv(shell, const_cast<char* const*>(argv));
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  if (pid < 0) return -1;
  int32_t status = WaitChild(pid);
  return (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : -1;
}

uint32_t KwShellExitCode(uint32_t status, uint32_t* code) {
  int s = int(status);
  if (!WIFEXITED(s)) return 0;
  if (code != nullptr) *code = uint32_t(WEXITSTATUS(s));
  return 1;
}

int32_t KwRunArgv(const char* const argv[]) { return RunVector(argv, kNoCapture, nullptr, 0); }

int32_t KwRunArgvCapture(const char* const argv[], char* buffer, uint32_t size) {
  return RunVector(argv, STDOUT_FILENO, buffer, size);
}
