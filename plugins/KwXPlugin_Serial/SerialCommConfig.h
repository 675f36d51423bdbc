// The configuration of one serial port and the four device operations that
// receive it. The record is handed to the plug-in's own device operations and
// to the overrides that an outside module registers by name
// ("Override_SERIAL_Comm_Open", ..._Close, ..._Put, ..._Get, same shape as
// the operations below), so its layout is fixed: 96 bytes, little-endian.
//
// Ownership: each port slot of the plug-in owns its record; an operation may
// read it only during the call. Operations run on the calling PLC task's
// thread, under the slot's locks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KW_SERIAL_NAME_SIZE = 67,  // 66 characters and the NUL
  KW_SERIAL_STATUS_OK = 0,
  KW_SERIAL_STATUS_ERROR = -1,
  KW_SERIAL_STATUS_TIMEOUT = -331,  // the 16-bit pattern 65205
};

// Device family: which device name a COM number stands for.
enum {
  KW_SERIAL_FAMILY_TTYS = 0,    // ttyS<COM-1>
  KW_SERIAL_FAMILY_TTYUSB = 1,  // ttyUSB<COM-1>
  KW_SERIAL_FAMILY_TTYACM = 2,  // ttyACM<COM-1>
};

// Parity.
enum {
  KW_SERIAL_PARITY_NONE = 0,
  KW_SERIAL_PARITY_ODD = 1,
  KW_SERIAL_PARITY_EVEN = 2,
  KW_SERIAL_PARITY_MARK = 3,
  KW_SERIAL_PARITY_SPACE = 4,
};

typedef struct SerialCommConfig {
  uint8_t comNumber;                     // 1-based; 0: none
  char deviceName[KW_SERIAL_NAME_SIZE];  // empty: formed from COM number and family
  int32_t baud;                          // bits per second
  uint8_t dataBits;                      // 7 or 8
  uint8_t parity;                        // KW_SERIAL_PARITY_*
  uint8_t stopBits;                      // 1 or 2
  uint8_t reserved75;
  int32_t readTimeoutMs;
  uint8_t xonXoff;  // 0 or 1
  uint8_t rtsCts;   // 0 or 1
  uint8_t reserved82[10];
  int32_t family;  // KW_SERIAL_FAMILY_*
} SerialCommConfig;

// Opens the device of `config`: the descriptor; *status 0 on success, else
// -1 (and the result -1).
typedef int32_t (*SerialCommOpenFn)(SerialCommConfig* config, int16_t* status);
// Flushes both queues and closes: 1 closed (*status 0), 0 failed; a
// descriptor of -1 gives *status -1 and 0.
typedef uint32_t (*SerialCommCloseFn)(int32_t fd, int16_t* status);
// Writes `length` bytes, waiting up to `timeoutMs` each time the device takes
// no more: 1 with *written (status 0 all written, -331 the device stopped
// taking bytes, -1 a write error after some bytes); 0 when nothing was written
// (status -331 time-out, -1 error).
typedef uint32_t (*SerialCommPutFn)(int32_t fd, const uint8_t* data, int32_t length, int32_t* written,
                                    int32_t timeoutMs, int16_t* status);
// Reads up to `length` bytes, each wait for more limited to `timeoutMs`: 1
// with *read when at least one byte came; 0 with status -331 when none came
// (or length <= 0), 0 with status -1 on an error (both queues flushed).
typedef uint32_t (*SerialCommGetFn)(int32_t fd, uint8_t* buffer, int32_t length, int32_t* read, int32_t timeoutMs,
                                    int16_t* status);

#ifdef __cplusplus
static_assert(sizeof(SerialCommConfig) == 96);
static_assert(offsetof(SerialCommConfig, comNumber) == 0);
static_assert(offsetof(SerialCommConfig, deviceName) == 1);
static_assert(offsetof(SerialCommConfig, baud) == 68);
static_assert(offsetof(SerialCommConfig, dataBits) == 72);
static_assert(offsetof(SerialCommConfig, parity) == 73);
static_assert(offsetof(SerialCommConfig, stopBits) == 74);
static_assert(offsetof(SerialCommConfig, readTimeoutMs) == 76);
static_assert(offsetof(SerialCommConfig, xonXoff) == 80);
static_assert(offsetof(SerialCommConfig, rtsCts) == 81);
static_assert(offsetof(SerialCommConfig, reserved82) == 82);
static_assert(offsetof(SerialCommConfig, family) == 92);
#endif

#ifdef __cplusplus
}
#endif
