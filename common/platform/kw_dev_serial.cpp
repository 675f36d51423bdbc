/*
 * Turns a device name into a path below the configured directory and opens it with the table in
 * force. Absolute names are first stripped of a known directory prefix; what remains is checked
 * for parent components and joined to the configured directory.
 */
#include "kw_dev_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "kw_paths.h"

namespace {
int KernelOpen(const char* path, int flags) { return ::open(path, flags); }
int KernelPoll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

// Holds a pointer, not a copy, so an installed table must outlive its use.
std::atomic<const KwSerialOps*> g_ops{&kKwSerialKernelOps};

// `text` starts with the directory `dir` followed by a slash: the rest, else nullptr.
const char* Below(const char* text, const char* dir) {
  size_t n = strlen(dir);
  while (n > 0 && dir[n - 1] == '/') --n;
  // The slash after the prefix must match too: with "/dev", "/dev/ttyUSB0" yields "ttyUSB0", but
  // "/devices/x" is refused.
  if (n == 0 || strncmp(text, dir, n) != 0 || text[n] != '/') return nullptr;
  return text + n + 1;
}

bool HasDotDot(const char* path) {
  for (const char* p = path; *p != '\0';) {
    const char* end = strchr(p, '/');
    const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    // Only a whole component counts, so "a..b" passes and "a/../b" does not.
    if (len == 2 && p[0] == '.' && p[1] == '.') return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}
}  // namespace

const KwSerialOps kKwSerialKernelOps = {
    KernelOpen, tcgetattr, tcsetattr, tcflush, ::read, ::write, KernelPoll, ::close,
};

const KwSerialOps& KwSerialOpsGet() { return *g_ops.load(); }

void KwSerialOpsSet(const KwSerialOps* ops) { g_ops.store(ops != nullptr ? ops : &kKwSerialKernelOps); }

bool KwSerialDevicePath(const char* name, char* out, size_t size) {
  if (name == nullptr || out == nullptr || size == 0) return false;
  const char* dir = KwPathGet(KwPath::SerialDir);
  const char* rest = name;
  if (name[0] == '/') {
    rest = Below(name, dir);
    // The standard prefix is replaced by the configured one: with the directory "/tmp/d",
    // "/dev/ttyUSB0" becomes "/tmp/d/ttyUSB0".
    if (rest == nullptr) rest = Below(name, KwPathDefault(KwPath::SerialDir));
    if (rest == nullptr) return false;
  }
  while (*rest == '/') ++rest;
  if (*rest == '\0' || HasDotDot(rest)) return false;
  int dirLength = static_cast<int>(strlen(dir));
  while (dirLength > 0 && dir[dirLength - 1] == '/') --dirLength;
  const int n = snprintf(out, size, "%.*s/%s", dirLength, dir, rest);
  // snprintf returns the length it needed without the terminator, so a result equal to size
  // already means truncation.
  return n > 0 && static_cast<size_t>(n) < size;
}

int KwSerialOpen(const char* name) {
  char path[256];
  if (!KwSerialDevicePath(name, path, sizeof(path))) {
    errno = ENOENT;
    return -1;
  }
  return KwSerialOpsGet().open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}
