/*
 * Probes and grabs evdev devices through a table of function pointers. The ioctls may return a
 * positive byte count on success, which the wrappers reduce to 0 so that callers test for one
 * success value.
 */
#include "kw_dev_input.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
int Open(const char* path) { return ::open(path, O_RDWR | O_CLOEXEC); }
int TypeBits(int fd, uint8_t* bits, size_t size) {
  return ioctl(fd, EVIOCGBIT(0, static_cast<int>(size)), bits) < 0 ? -1 : 0;
}
int KeyBits(int fd, uint8_t* bits, size_t size) {
  return ioctl(fd, EVIOCGBIT(EV_KEY, static_cast<int>(size)), bits) < 0 ? -1 : 0;
}
int Name(int fd, char* name, size_t size) {
  // Without this check the terminator below would be written before the buffer.
  if (size == 0) return -1;
  const int n = ioctl(fd, EVIOCGNAME(static_cast<int>(size)), name);
  if (n < 0) return -1;
  // A name that fills the buffer may arrive cut off without a terminator.
  name[size - 1] = '\0';
  return 0;
}
int Grab(int fd, int on) { return ioctl(fd, EVIOCGRAB, on) < 0 ? -1 : 0; }
int Close(int fd) { return ::close(fd); }

constexpr KwInputOps kProduction = {Open, TypeBits, KeyBits, Name, Grab, Close};
KwInputOps g_ops = kProduction;
}  // namespace

const KwInputOps& KwInput() { return g_ops; }
void KwInputSetOps(const KwInputOps* ops) { g_ops = ops != nullptr ? *ops : kProduction; }
const KwInputOps& KwInputProductionOps() { return kProduction; }
