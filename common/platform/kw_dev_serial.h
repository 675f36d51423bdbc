// Serial ttys (on-board UARTs, USB serial adapters, USB modems). Devices are
// opened by name below the device directory (KwPath::SerialDir, "/dev"); a
// name never reaches a file outside it. Everything else a serial port needs
// of the kernel (terminal attributes, queue flushes, reads, writes, waits,
// close) goes through the ops table, which tests replace with a double on
// real pseudo-terminals. Set the table only while no port is in use.
#pragma once

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>
#include <termios.h>

struct KwSerialOps {
  int (*open)(const char* path, int flags);                      // open(2)
  int (*getAttr)(int fd, struct termios* attr);                  // tcgetattr
  int (*setAttr)(int fd, int when, const struct termios* attr);  // tcsetattr
  int (*flush)(int fd, int queue);                               // tcflush
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
  int (*close)(int fd);
};

// The kernel's calls.
extern const KwSerialOps kKwSerialKernelOps;

// The table in force; nullptr restores the kernel's.
const KwSerialOps& KwSerialOpsGet();
void KwSerialOpsSet(const KwSerialOps* ops);

// The path of the device `name` below the device directory, into `out`.
// A name is relative to the directory ("ttyUSB0", "serial/by-id/...") or an
// absolute path that starts with the directory or with the standard "/dev/"
// (as PLC programs spell device names). Refused (false): an empty name, a
// ".." component, any other absolute path, a path longer than `size`.
bool KwSerialDevicePath(const char* name, char* out, size_t size);

// Opens the device `name` (see above) read-write, not as controlling
// terminal, non-blocking. The descriptor, or -1 with errno (ENOENT for a
// refused name).
int KwSerialOpen(const char* name);
