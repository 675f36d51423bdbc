// Device and system paths, each with its standard default. Production code
// asks this table for a path and never spells one out; tests point an entry
// at a file, pty, pipe or directory of their own before they start the code
// under test. Set entries only while no thread of the code under test runs.
// A system test that runs a whole process tree (the host and its modules)
// redirects a path through the environment instead: KW_PATH_FRAMEBUFFER,
// KW_PATH_CONSOLE, KW_PATH_INPUT_DIR, ... (the entry's name in capitals,
// words joined by "_"); an entry set in-process wins over the environment.
#pragma once

// Hand-formatted: aligned defaults.
// clang-format off
enum class KwPath {
  Framebuffer,      // "/dev/fb0"
  Console,          // "/dev/tty1" (the console switched to graphics mode)
  InputDir,         // "/dev/input" (event devices: event0, event1, ...)
  TouchDevice,      // "/dev/input/touchscreen" (tslib's device)
  Mem,              // "/dev/mem" (GPIO registers)
  GpioMem,          // "/dev/gpiomem"
  Spidev,           // "/dev/spidev0.0" (PiFace)
  SerialDir,        // "/dev" (serial ports are opened by name below it)
  Video,            // "/dev/video0"
  CpuInfo,          // "/proc/cpuinfo"
  DhcpcdConf,       // "/etc/dhcpcd.conf"
  CpuDmaLatency,    // "/dev/cpu_dma_latency"
  Shell,            // "/bin/sh"
  Count
};
// clang-format on

// The path in force for `which`: the default unless a test set another.
const char* KwPathGet(KwPath which);
// Points `which` at `path` (copied); nullptr restores the default.
void KwPathSet(KwPath which, const char* path);
// The standard default of `which`.
const char* KwPathDefault(KwPath which);
