#include "kw_paths.h"

#include <string>

namespace {
constexpr int kCount = static_cast<int>(KwPath::Count);

constexpr const char* kDefaults[kCount] = {
    "/dev/fb0",       "/dev/tty1", "/dev/input",  "/dev/input/touchscreen", "/dev/mem",         "/dev/gpiomem",
    "/dev/spidev0.0", "/dev",      "/dev/video0", "/proc/cpuinfo",          "/etc/dhcpcd.conf", "/dev/cpu_dma_latency",
    "/bin/sh",
};

std::string g_override[kCount];
bool g_set[kCount];

int Index(KwPath which) {
  const int i = static_cast<int>(which);
  return i >= 0 && i < kCount ? i : -1;
}
}  // namespace

const char* KwPathDefault(KwPath which) {
  const int i = Index(which);
  return i < 0 ? "" : kDefaults[i];
}

const char* KwPathGet(KwPath which) {
  const int i = Index(which);
  if (i < 0) return "";
  return g_set[i] ? g_override[i].c_str() : kDefaults[i];
}

void KwPathSet(KwPath which, const char* path) {
  const int i = Index(which);
  if (i < 0) return;
  g_set[i] = path != nullptr;
  g_override[i] = path ? path : "";
}
