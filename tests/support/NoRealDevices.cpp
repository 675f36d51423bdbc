// Compiled into every test program: the HMI's console and framebuffer paths,
// the board's devices (GPIO registers, SPI, the dhcpcd configuration) and
// the video device point at files that do not exist, for the test process and every process
// it starts (a host that loads the real run-time module or plug-ins),
// unless the test chose its own. No test reaches this machine's /dev/tty1,
// /dev/fb0, /dev/input, /dev/mem, /dev/gpiomem, /dev/spidev0.0,
// /etc/dhcpcd.conf or /dev/video0.
#include <stdlib.h>

namespace {
struct NoRealDevices {
  NoRealDevices() {
    setenv("KW_PATH_CONSOLE", "/nonexistent/kw-test/tty1", 0);
    setenv("KW_PATH_FRAMEBUFFER", "/nonexistent/kw-test/fb0", 0);
    setenv("KW_PATH_INPUT_DIR", "/nonexistent/kw-test/input", 0);
    setenv("KW_PATH_MEM", "/nonexistent/kw-test/mem", 0);
    setenv("KW_PATH_GPIO_MEM", "/nonexistent/kw-test/gpiomem", 0);
    setenv("KW_PATH_SPIDEV", "/nonexistent/kw-test/spidev0.0", 0);
    setenv("KW_PATH_DHCPCD_CONF", "/nonexistent/kw-test/dhcpcd.conf", 0);
    setenv("KW_PATH_VIDEO", "/nonexistent/kw-test/video0", 0);
  }
} g_noRealDevices;
}  // namespace
