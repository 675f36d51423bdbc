// The ten port slots of the serial plug-in and the functions that PLC code
// calls on them. The slot number (0..9) is the port handle. Results: 0 or a
// positive count or slot number for success, else a code below.
//
// Threads: PLC tasks other than io and cyclic ones (and not run as timed),
// and threads that are no PLC task, may call every function; the others get
// KW_SERIAL_REFUSED, since these calls block. The configuration lock guards
// the slot table; each slot's I/O lock guards its reads and writes, so slots
// work in parallel. Locks are taken configuration first, then I/O.
#pragma once

#include <stdint.h>

#include <mutex>

#include "SerialCommConfig.h"

enum {
  KW_SERIAL_SLOTS = 10,
  KW_SERIAL_NOT_OPEN = -1,
  KW_SERIAL_NOT_CONFIGURED = -2,
  KW_SERIAL_ALREADY_OPEN = -3,
  KW_SERIAL_DUPLICATE = -4,
  KW_SERIAL_BAD_ARGUMENT = -5,
  KW_SERIAL_UNKNOWN_OPTION = -6,
  KW_SERIAL_NO_FREE_SLOT = -7,
  KW_SERIAL_OPEN_FAILED = -8,
  KW_SERIAL_CLOSE_FAILED = -9,
  KW_SERIAL_IO_ERROR = -10,
  KW_SERIAL_TIMEOUT = -11,
  KW_SERIAL_NOT_SUPPORTED = -12,
  KW_SERIAL_BAD_BAUD = -13,
  KW_SERIAL_BAD_PARITY = -14,
  KW_SERIAL_BAD_DATA_BITS = -15,
  KW_SERIAL_BAD_STOP_BITS = -16,
  KW_SERIAL_REFUSED = -17,
};

// Option codes of Serial_SetOption / Serial_GetOption.
enum {
  KW_SERIAL_OPT_COM = 1,
  KW_SERIAL_OPT_BAUD = 2,
  KW_SERIAL_OPT_PARITY = 3,
  KW_SERIAL_OPT_DATA_BITS = 4,
  KW_SERIAL_OPT_STOP_BITS = 5,  // set: 0 one stop bit, 2 two; get: 1 or 2
  KW_SERIAL_OPT_TIMEOUT = 6,    // read time-out in ms; may change while open
  KW_SERIAL_OPT_XONXOFF = 7,
  KW_SERIAL_OPT_RTSCTS = 8,
  KW_SERIAL_OPT_UNSUPPORTED_9 = 9,
  KW_SERIAL_OPT_UNSUPPORTED_10 = 10,
  KW_SERIAL_OPT_FAMILY = 11,  // set only: 1 ttyUSB, 2 ttyACM
};

// Records of the string reads, PLC structures passed by address (any
// alignment; little-endian). Byte offsets:
enum {
  KW_SERIAL_STR_SLOT = 0,         // uint32
  KW_SERIAL_STR_BUFFER = 4,       // pointer
  KW_SERIAL_STR_COUNT = 8,        // uint16: the most bytes to read
  KW_SERIAL_STR_TERMINATOR = 12,  // pointer to a NUL-terminated text; NULL: none
  // Serial_GetString
  KW_SERIAL_STR_RESULT = 16,  // int32 (out)
  KW_SERIAL_STR_FOUND = 20,   // uint8 (out): the terminator ended the read
  KW_SERIAL_STR_SIZE = 24,
  // Serial_GetString_tmo
  KW_SERIAL_STR_TMO_TIMEOUT = 16,  // uint16 ms
  KW_SERIAL_STR_TMO_RESULT = 20,   // int32 (out)
  KW_SERIAL_STR_TMO_FOUND = 24,    // uint8 (out)
  KW_SERIAL_STR_TMO_SIZE = 28,
};

extern "C" {
// Init level 0 at every system start: binds the device operations (the own
// ones, or the overrides registered by name). Returns 1.
uint32_t Serial_Init(void);
// System stop: closes every slot.
void Serial_Shutdown(void);
// State events: runtime 0, events 2 to 5 close every slot (for event 5 not
// when the PLC error policy is "continue").
void Serial_RTEvent(uint16_t runtime, uint32_t event);

int32_t Serial_ConfigPort(uint8_t com, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                          uint8_t openNow);
int32_t Serial_ConfigPortByName(const char* device, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                                uint8_t openNow);
int32_t Serial_SetOption(uint32_t slot, uint32_t code, int32_t value);
int32_t Serial_GetOption(uint32_t slot, uint32_t code);
int32_t Serial_OpenPort(uint32_t slot);
int32_t Serial_ClosePort(uint32_t slot);

int32_t Serial_PutBuff(uint32_t slot, const uint8_t* data, int32_t length);
int32_t Serial_PutString(uint32_t slot, const char* text);
int32_t Serial_PutByte(uint32_t slot, uint8_t byte);
int32_t Serial_GetBuff(uint32_t slot, uint8_t* buffer, int32_t count);
int32_t Serial_GetBuff_tmo(uint32_t slot, uint8_t* buffer, int32_t count, int32_t timeoutMs);
int32_t Serial_GetByte(uint32_t slot, uint8_t* byte);
int32_t Serial_GetByte_tmo(uint32_t slot, uint8_t* byte, int32_t timeoutMs);
int32_t Serial_GetString(uint8_t* record);
int32_t Serial_GetString_tmo(uint8_t* record);
}

// Inside the plug-in: what the reads and writes need of the slot table.
namespace serial {
// The calling thread may not block (io or cyclic task, or run as timed).
bool Refused();
// The port time-out of `slot` as the reads use it (0..65535 ms): 0 or an error.
int32_t PortTimeout(uint32_t slot, uint16_t* timeoutMs);
// Holds the I/O lock of a slot (0..9) for one read or write.
class SlotIo {
 public:
  explicit SlotIo(uint32_t slot);
  // 0 when the slot is configured and open, else -2 or -1.
  int32_t Error() const { return error_; }
  int32_t Fd() const { return fd_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  int32_t error_;
  int32_t fd_;
};
// The device operations in force.
SerialCommPutFn PutOp();
SerialCommGetFn GetOp();
}  // namespace serial
