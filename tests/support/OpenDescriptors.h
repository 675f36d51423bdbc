// The descriptors that this process has open, from /proc/self/fd: all of
// them (for tests that check that repeated work closes what it opened), or
// those open on one path. The count of all includes the one that reads the
// directory, the same in every call.
#pragma once

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace kwtest {

// Descriptors open on `path`; with an empty path, all of them. -1 when
// /proc/self/fd cannot be read.
inline int OpenDescriptors(const std::string& path = "") {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    if (path.empty()) {
      ++n;
      continue;
    }
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) ++n;
  }
  closedir(fds);
  return n;
}

}  // namespace kwtest
