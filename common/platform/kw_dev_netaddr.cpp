#include "kw_dev_netaddr.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
  if (buffer != nullptr) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (buffer != nullptr) {
    close(pipeFds[1]);
    uint32_t used = 0;
    char chunk[256];
    for (;;) {
      const ssize_t n = rc == 0 ? read(pipeFds[0], chunk, sizeof(chunk)) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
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

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

constexpr KwNetAddrOps kProductionOps = {ProductionListInterfaces, KwNetAddrReplaceFile, ProductionReboot};
KwNetAddrOps g_ops = kProductionOps;

}  // namespace

bool KwNetAddrReplaceFile(const char* path, const void* data, size_t length) {
  const std::string target = path;
  const std::string temporary = target + ".tmp";
  struct stat old {};
  const mode_t mode = stat(path, &old) == 0 ? (old.st_mode & 07777) : 0644;
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  int failure = 0;
  if (!WriteAll(fd, static_cast<const char*>(data), length) || fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary.c_str(), path) != 0) failure = errno;
  if (failure != 0) {
    unlink(temporary.c_str());
    errno = failure;
    return false;
  }
  SyncDirectoryOf(target);
  return true;
}

void KwNetAddrSetOps(const KwNetAddrOps* ops) { g_ops = ops != nullptr ? *ops : kProductionOps; }

const KwNetAddrOps& KwNetAddr() { return g_ops; }
