/*
 * Resolves a path in three steps: an entry set in-process, then a non-empty environment variable,
 * then the built-in default. The enum value indexes four parallel arrays, so their order must
 * follow KwPath.
 */
#include "kw_paths.h"

#include <stdlib.h>

#include <string>

namespace {
constexpr int kCount = static_cast<int>(KwPath::Count);

constexpr const char* kDefaults[kCount] = {
    "/dev/fb0",       "/dev/tty1", "/dev/input",  "/dev/input/touchscreen", "/dev/mem",         "/dev/gpiomem",
    "/dev/spidev0.0", "/dev",      "/dev/video0", "/proc/cpuinfo",          "/etc/dhcpcd.conf", "/dev/cpu_dma_latency",
    "/bin/sh",
};

// The environment variable that redirects each path for a whole process
// tree (system tests that run the real host).
constexpr const char* kEnvironment[kCount] = {
    "KW_PATH_FRAMEBUFFER", "KW_PATH_CONSOLE",         "KW_PATH_INPUT_DIR",  "KW_PATH_TOUCH_DEVICE", "KW_PATH_MEM",
    "KW_PATH_GPIO_MEM",    "KW_PATH_SPIDEV",          "KW_PATH_SERIAL_DIR", "KW_PATH_VIDEO",        "KW_PATH_CPUINFO",
    "KW_PATH_DHCPCD_CONF", "KW_PATH_CPU_DMA_LATENCY", "KW_PATH_SHELL",
};

std::string g_override[kCount];
bool g_set[kCount];

// Count itself and values outside the enum give -1, which keeps callers from indexing past the
// tables.
int Index(KwPath which) {
  const int i = static_cast<int>(which);
  return i >= 0 && i < kCount ? i : -1;
}
}  // namespace

const char* KwPathDefault(KwPath which) {
  const int i = Index(which);
  return i < 0 ? "" : kDefaults[i];
}

// The result may point into the override string, so a later KwPathSet of the same entry can
// invalidate it.
const char* KwPathGet(KwPath which) {
  const int i = Index(which);
  if (i < 0) return "";
  if (g_set[i]) return g_override[i].c_str();
  const char* environment = getenv(kEnvironment[i]);
  return environment != nullptr && environment[0] != '\0' ? environment : kDefaults[i];
}

void KwPathSet(KwPath which, const char* path) {
  const int i = Index(which);
  if (i < 0) return;
  // A separate flag lets an empty string count as an override.
  g_set[i] = path != nullptr;
  g_override[i] = path ? path : "";
}
