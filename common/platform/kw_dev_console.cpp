/*
 * Wraps the virtual terminal ioctls in a table of function pointers that callers reach through one
 * shared copy. The calls without a result to fill in funnel through a single helper, which first
 * checks whether the descriptor is a regular file and then reports plain 0 or -1. Reading the mode
 * has its own path because it must also fill the caller's structure.
 */
#include "kw_dev_console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A regular file stands for a console with nothing to switch (a PC whose
// HMI draws into a framebuffer file): every VT call succeeds on it and
// changes nothing.
bool IsRegularFile(int fd) {
  // A failed fstat counts as not regular, so the ioctl still runs and reports the error itself.
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
int Vt(int fd, unsigned long request, unsigned long arg) {
  if (IsRegularFile(fd)) return 0;
  return ioctl(fd, request, arg) < 0 ? -1 : 0;
}

int Open(const char* path) { return ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); }
int GetMode(int fd, vt_mode* mode) {
  if (IsRegularFile(fd)) {
    *mode = vt_mode{};
    return 0;
  }
  return ioctl(fd, VT_GETMODE, mode) < 0 ? -1 : 0;
}
int SetMode(int fd, const vt_mode* mode) { return Vt(fd, VT_SETMODE, reinterpret_cast<unsigned long>(mode)); }
int SetDisplayMode(int fd, int mode) { return Vt(fd, KDSETMODE, static_cast<unsigned long>(mode)); }
int Activate(int fd, int console) { return Vt(fd, VT_ACTIVATE, static_cast<unsigned long>(console)); }
int WaitActive(int fd, int console) { return Vt(fd, VT_WAITACTIVE, static_cast<unsigned long>(console)); }
int ReleaseDisplay(int fd, int arg) { return Vt(fd, VT_RELDISP, static_cast<unsigned long>(arg)); }
int Close(int fd) { return ::close(fd); }

constexpr KwConsoleOps kProduction = {Open,     GetMode,    SetMode,        SetDisplayMode,
                                      Activate, WaitActive, ReleaseDisplay, Close};
KwConsoleOps g_ops = kProduction;
}  // namespace

const KwConsoleOps& KwConsole() { return g_ops; }
// Overwrites the shared table in place, so a reference obtained earlier from KwConsole sees the
// new operations too.
void KwConsoleSetOps(const KwConsoleOps* ops) { g_ops = ops != nullptr ? *ops : kProduction; }
const KwConsoleOps& KwConsoleProductionOps() { return kProduction; }
