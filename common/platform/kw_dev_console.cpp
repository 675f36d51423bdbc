#include "kw_dev_console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
int Open(const char* path) { return ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); }
int GetMode(int fd, vt_mode* mode) { return ioctl(fd, VT_GETMODE, mode) < 0 ? -1 : 0; }
int SetMode(int fd, const vt_mode* mode) { return ioctl(fd, VT_SETMODE, mode) < 0 ? -1 : 0; }
int SetDisplayMode(int fd, int mode) { return ioctl(fd, KDSETMODE, mode) < 0 ? -1 : 0; }
int Activate(int fd, int console) { return ioctl(fd, VT_ACTIVATE, console) < 0 ? -1 : 0; }
int WaitActive(int fd, int console) { return ioctl(fd, VT_WAITACTIVE, console) < 0 ? -1 : 0; }
int ReleaseDisplay(int fd, int arg) { return ioctl(fd, VT_RELDISP, arg) < 0 ? -1 : 0; }
int Close(int fd) { return ::close(fd); }

constexpr KwConsoleOps kProduction = {Open,     GetMode,    SetMode,        SetDisplayMode,
                                      Activate, WaitActive, ReleaseDisplay, Close};
KwConsoleOps g_ops = kProduction;
}  // namespace

const KwConsoleOps& KwConsole() { return g_ops; }
void KwConsoleSetOps(const KwConsoleOps* ops) { g_ops = ops != nullptr ? *ops : kProduction; }
const KwConsoleOps& KwConsoleProductionOps() { return kProduction; }
