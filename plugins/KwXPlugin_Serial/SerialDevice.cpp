#include "SerialDevice.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "kw_dev_serial.h"

namespace {
struct Speed {
  int32_t baud;
  speed_t code;
};
// 1200 is refused by the port options but accepted here from other callers.
constexpr Speed kSpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

bool SpeedOf(int32_t baud, speed_t* code) {
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) {
      *code = s.code;
      return true;
    }
  return false;
}

// The device name of `config`: its own name, else the one its COM number and
// family stand for. False when there is neither.
bool DeviceName(const SerialCommConfig& config, char* out, size_t size) {
  if (config.deviceName[0] != '\0') {
    // Outside callers may hand a name without its NUL: never read past the field.
    const size_t n = strnlen(config.deviceName, KW_SERIAL_NAME_SIZE - 1);
    if (n >= size) return false;
    memcpy(out, config.deviceName, n);
    out[n] = '\0';
    return true;
  }
  if (config.comNumber == 0) return false;
  const char* stem = config.family == KW_SERIAL_FAMILY_TTYUSB   ? "ttyUSB"
                     : config.family == KW_SERIAL_FAMILY_TTYACM ? "ttyACM"
                                                                : "ttyS";
  snprintf(out, size, "%s%d", stem, config.comNumber - 1);
  return true;
}

// The terminal settings of `config` over the current ones in `t`.
void ApplyConfig(const SerialCommConfig& config, speed_t speed, termios* t) {
  cfsetispeed(t, speed);
  cfsetospeed(t, speed);
  tcflag_t c = t->c_cflag;
  c = config.rtsCts ? (c | CRTSCTS) : (c & ~CRTSCTS);
  c |= CREAD | CLOCAL;
  c = (c & ~CSIZE) | (config.dataBits == 7 ? CS7 : CS8);
  c = config.stopBits == 1 ? (c & ~CSTOPB) : (c | CSTOPB);
  c &= ~(PARENB | PARODD | CMSPAR);
  switch (config.parity) {
    case KW_SERIAL_PARITY_NONE: break;
    case KW_SERIAL_PARITY_ODD: c |= PARENB | PARODD; break;
    case KW_SERIAL_PARITY_EVEN: c |= PARENB; break;
    case KW_SERIAL_PARITY_MARK: c |= PARENB | CMSPAR | PARODD; break;
    default: c |= PARENB | CMSPAR; break;  // space
  }
  t->c_cflag = c;
  t->c_iflag = (config.parity != KW_SERIAL_PARITY_NONE ? INPCK : 0) | (config.xonXoff ? IXON | IXOFF : 0);
  t->c_oflag = 0;
  t->c_lflag = 0;
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
}

// Waits up to timeoutMs for `events` on fd: 1 ready (or hung up, which the
// next read or write reports), 0 time-out, -1 failure. A negative time-out
// is a failed wait, never an endless one.
int Wait(int fd, short events, int32_t timeoutMs) {
  if (timeoutMs < 0) return -1;
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = KwSerialOpsGet().poll(&p, 1, timeoutMs);
    if (n >= 0) return n > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

uint32_t ReadFailed(int fd, int16_t* status) {
  KwSerialOpsGet().flush(fd, TCIOFLUSH);
  *status = KW_SERIAL_STATUS_ERROR;
  return 0;
}
}  // namespace

extern "C" int32_t SERIAL_Comm_Open(SerialCommConfig* config, int16_t* status) {
  int16_t ignored;
  if (status == nullptr) status = &ignored;
  *status = KW_SERIAL_STATUS_ERROR;
  if (config == nullptr) return -1;
  char name[KW_SERIAL_NAME_SIZE + 16];
  if (!DeviceName(*config, name, sizeof(name))) return -1;
  const KwSerialOps& ops = KwSerialOpsGet();
  const int fd = KwSerialOpen(name);
  if (fd < 0) return -1;
  termios t{};
  speed_t speed = B0;
  if (ops.getAttr(fd, &t) != 0 || !SpeedOf(config->baud, &speed)) {
    ops.close(fd);
    return -1;
  }
  ApplyConfig(*config, speed, &t);
  if (ops.setAttr(fd, TCSANOW, &t) != 0) {
    ops.close(fd);
    return -1;
  }
  *status = KW_SERIAL_STATUS_OK;
  return fd;
}

extern "C" uint32_t SERIAL_Comm_Close(int32_t fd, int16_t* status) {
  int16_t ignored;
  if (status == nullptr) status = &ignored;
  if (fd == -1) {
    *status = KW_SERIAL_STATUS_ERROR;
    return 0;
  }
  const KwSerialOps& ops = KwSerialOpsGet();
  ops.flush(fd, TCIOFLUSH);
  // Linux releases the descriptor even when close reports an error: the slot
  // must not keep a number that may already belong to another file.
  ops.close(fd);
  *status = KW_SERIAL_STATUS_OK;
  return 1;
}

extern "C" uint32_t SERIAL_Comm_Put(int32_t fd, const uint8_t* data, int32_t length, int32_t* written,
                                    int32_t timeoutMs, int16_t* status) {
  int16_t ignoredStatus;
  int32_t ignoredCount;
  if (status == nullptr) status = &ignoredStatus;
  if (written == nullptr) written = &ignoredCount;
  *written = 0;
  if (fd == -1 || (data == nullptr && length > 0)) {
    *status = KW_SERIAL_STATUS_ERROR;
    return 0;
  }
  const KwSerialOps& ops = KwSerialOpsGet();
  int32_t done = 0;
  int16_t result = KW_SERIAL_STATUS_OK;
  // The descriptor is non-blocking: whatever the device does not take at
  // once is offered again as soon as it has room, and only a device that
  // takes nothing for the whole time-out ends the write early. Bytes it has
  // taken stay in its queue and count as written.
  while (done < length) {
    const ssize_t n = ops.write(fd, data + done, static_cast<size_t>(length - done));
    if (n > 0) {
      done += static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = Wait(fd, POLLOUT, timeoutMs);
      if (ready > 0) continue;
      result = ready == 0 ? KW_SERIAL_STATUS_TIMEOUT : KW_SERIAL_STATUS_ERROR;
      break;
    }
    result = KW_SERIAL_STATUS_ERROR;
    break;
  }
  *written = done;
  *status = result;
  return result == KW_SERIAL_STATUS_OK || done > 0 ? 1 : 0;
}

extern "C" uint32_t SERIAL_Comm_Get(int32_t fd, uint8_t* buffer, int32_t length, int32_t* read, int32_t timeoutMs,
                                    int16_t* status) {
  int16_t ignoredStatus;
  int32_t ignoredCount;
  if (status == nullptr) status = &ignoredStatus;
  if (read == nullptr) read = &ignoredCount;
  *read = 0;
  if (fd == -1 || (buffer == nullptr && length > 0)) {
    *status = KW_SERIAL_STATUS_ERROR;
    return 0;
  }
  if (length <= 0) {
    *status = KW_SERIAL_STATUS_TIMEOUT;
    return 0;
  }
  const KwSerialOps& ops = KwSerialOpsGet();
  int32_t got = 0;
  while (got < length) {
    const int ready = Wait(fd, POLLIN, timeoutMs);
    if (ready == 0) break;
    if (ready < 0) return ReadFailed(fd, status);
    const ssize_t n = ops.read(fd, buffer + got, static_cast<size_t>(length - got));
    if (n > 0) {
      got += static_cast<int32_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return ReadFailed(fd, status);
    }
  }
  if (got == 0) {
    *status = KW_SERIAL_STATUS_TIMEOUT;
    return 0;
  }
  *read = got;
  *status = KW_SERIAL_STATUS_OK;
  return 1;
}
