/*
 * Opens a path first and judges it on the resulting descriptor, so the object checked is the
 * object returned. The stream variant turns its mode letters into open flags, goes through the
 * descriptor variant and wraps the result.
 */
#include "kw_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int KwOpenRegularFile(const char* path, int flags, mode_t mode) {
  const bool truncate = (flags & O_TRUNC) != 0;
  int fd = open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else {
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 || (truncate && ftruncate(fd, 0) != 0)) error = errno;
  }
  if (error != 0) {
    close(fd);
    // close may change errno, so the saved cause is put back after it.
    errno = error;
    return -1;
  }
  return fd;
}

FILE* KwFopenRegularFile(const char* path, const char* mode) {
  int flags = 0;
  switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  const bool update = strchr(mode, '+') != nullptr;
  // "r+" gives O_RDWR without O_CREAT, so a missing file still fails.
  flags |= update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  const int fd = KwOpenRegularFile(path, flags);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}
