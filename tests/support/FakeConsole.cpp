/*
 * Stands in for the platform layer's console operations with static functions that note each call
 * as text in the live FakeConsole and return a scripted result. They all go through Call, which
 * records first and decides on failure second, so a call that is made to fail still appears in the
 * list. The table holds plain function pointers, so the instance is reached through one global
 * that the constructor sets and the destructor clears.
 */
#include "FakeConsole.h"

#include <linux/kd.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kw_dev_console.h"

namespace {
FakeConsole* g_console = nullptr;
}  // namespace

struct FakeConsoleOps {
  // Records the call; false when it is to fail.
  static bool Call(const std::string& record) {
    if (g_console == nullptr) return false;
    g_console->calls.push_back(record);
    // Only the part before the first space is compared: failAt "VT_ACTIVATE" fails "VT_ACTIVATE
    // 7". A record without a space is compared whole.
    return g_console->failAt != record.substr(0, record.find(' '));
  }
  static int Open(const char* path) {
    if (!Call(std::string("open ") + path)) return -1;
    const int fd = memfd_create("kw_console", MFD_CLOEXEC);
    if (fd >= 0) ++g_console->opens_;
    return fd;
  }
  static int GetMode(int, vt_mode* mode) {
    if (!Call("VT_GETMODE")) return -1;
    *mode = g_console->modeRead;
    return 0;
  }
  static int SetMode(int, const vt_mode* mode) {
    if (!Call("VT_SETMODE " + std::string(mode->mode == VT_PROCESS ? "VT_PROCESS" : std::to_string(mode->mode))))
      return -1;
    g_console->modeWritten = *mode;
    return 0;
  }
  static int SetDisplayMode(int, int mode) {
    return Call("KDSETMODE " + std::string(mode == KD_GRAPHICS ? "KD_GRAPHICS" : std::to_string(mode))) ? 0 : -1;
  }
  static int Activate(int, int console) { return Call("VT_ACTIVATE " + std::to_string(console)) ? 0 : -1; }
  static int WaitActive(int, int console) { return Call("VT_WAITACTIVE " + std::to_string(console)) ? 0 : -1; }
  static int ReleaseDisplay(int, int arg) { return Call("VT_RELDISP " + std::to_string(arg)) ? 0 : -1; }
  static int Close(int fd) {
    // The result is ignored: the memfd is real, so it is closed and counted even when failAt is
    // "close".
    Call("close");
    if (g_console != nullptr) ++g_console->closes_;
    return close(fd);
  }
};

FakeConsole::FakeConsole() {
  g_console = this;
  static const KwConsoleOps ops = {FakeConsoleOps::Open,           FakeConsoleOps::GetMode,  FakeConsoleOps::SetMode,
                                   FakeConsoleOps::SetDisplayMode, FakeConsoleOps::Activate, FakeConsoleOps::WaitActive,
                                   FakeConsoleOps::ReleaseDisplay, FakeConsoleOps::Close};
  KwConsoleSetOps(&ops);
}

FakeConsole::~FakeConsole() {
  KwConsoleSetOps(nullptr);
  if (g_console == this) g_console = nullptr;
}
