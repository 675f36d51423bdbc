/*
 * Writes the new content to a temporary file beside the target and renames it into place, so
 * readers see no partial file. The data is synced before the rename, because otherwise a power
 * loss could leave the new name on incomplete content.
 */
#include "kw_replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Without this a write that makes no progress would loop for ever.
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
  // "/etc/a.conf" gives "/etc", "/a" gives "/" and "a" gives ".".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened, so a failure here is not reported.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool KwReplaceFile(const char* path, const void* data, size_t length) {
  const std::string target = path;
  const std::string temporary = target + ".tmp";
  struct stat old {};
  const mode_t mode = stat(path, &old) == 0 ? (old.st_mode & 07777) : 0644;
  // The temporary is always made new (a leftover goes first), so that a FIFO
  // or device of its name is never opened: opening a FIFO would block.
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  int failure = 0;
  if (!WriteAll(fd, static_cast<const char*>(data), length) || fsync(fd) != 0) failure = errno;
  // Close runs even after a failed write, but the first error is the one kept.
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary.c_str(), path) != 0) failure = errno;
  if (failure != 0) {
    unlink(temporary.c_str());
    // unlink may have changed errno, so the saved cause is put back.
    errno = failure;
    return false;
  }
  SyncDirectoryOf(target);
  return true;
}
