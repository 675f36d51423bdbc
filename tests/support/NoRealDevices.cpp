// Compiled into every test program: the HMI's console and framebuffer paths
// point at files that do not exist, for the test process and every process
// it starts (a host that loads the real run-time module), unless the test
// chose its own. No test reaches this machine's /dev/tty1 or /dev/fb0.
#include <stdlib.h>

namespace {
struct NoRealDevices {
  NoRealDevices() {
    setenv("KW_PATH_CONSOLE", "/nonexistent/kw-test/tty1", 0);
    setenv("KW_PATH_FRAMEBUFFER", "/nonexistent/kw-test/fb0", 0);
  }
} g_noRealDevices;
}  // namespace
