// Reads and writes of bytes, buffers and strings on an open slot, under the
// slot's I/O lock, through the device operations in force.
#include <stdint.h>
#include <string.h>

#include "KwLittleEndian.h"
#include "SerialPorts.h"

namespace {
using serial::SlotIo;

int32_t OpFailed(int16_t status) { return status == KW_SERIAL_STATUS_TIMEOUT ? KW_SERIAL_TIMEOUT : KW_SERIAL_IO_ERROR; }

// Writes `length` bytes; the port's time-out bounds each wait for the device
// to take more.
int32_t Put(uint32_t slot, const uint8_t* data, int32_t length) {
  uint16_t timeoutMs = 0;
  if (const int32_t error = serial::PortTimeout(slot, &timeoutMs)) return error;
  SlotIo io(slot);
  if (io.Error() != 0) return io.Error();
  if (data == nullptr || length < 0) return KW_SERIAL_BAD_ARGUMENT;
  int32_t written = 0;
  int16_t status = KW_SERIAL_STATUS_ERROR;
  if (serial::PutOp()(io.Fd(), data, length, &written, timeoutMs, &status) != 0) return written;
  return OpFailed(status);
}

// The checks of every read; 0 when `io` may be used.
int32_t ReadCheck(const SlotIo& io, const void* buffer) {
  if (io.Error() != 0) return io.Error();
  return buffer == nullptr ? KW_SERIAL_BAD_ARGUMENT : 0;
}

int32_t Get(uint32_t slot, uint8_t* buffer, int32_t count, int32_t timeoutMs) {
  if (serial::Refused()) return KW_SERIAL_REFUSED;
  if (slot >= KW_SERIAL_SLOTS) return KW_SERIAL_BAD_ARGUMENT;
  SlotIo io(slot);
  if (const int32_t error = ReadCheck(io, buffer)) return error;
  int32_t read = 0;
  int16_t status = KW_SERIAL_STATUS_ERROR;
  if (serial::GetOp()(io.Fd(), buffer, count, &read, timeoutMs, &status) != 0) return read;
  return OpFailed(status);
}

// The reads without their own time-out use the port's, as a 16-bit value.
int32_t GetWithPortTimeout(uint32_t slot, uint8_t* buffer, int32_t count) {
  if (slot >= KW_SERIAL_SLOTS) return KW_SERIAL_BAD_ARGUMENT;
  uint16_t timeoutMs = 0;
  if (const int32_t error = serial::PortTimeout(slot, &timeoutMs)) return error;
  return Get(slot, buffer, count, timeoutMs);
}

// Reads byte by byte until the terminator has arrived, `count` bytes are in,
// or a byte does not come within the time-out. A NUL follows the data only
// where the buffer has room for it: never at buffer[count].
int32_t GetUntil(uint32_t slot, uint8_t* buffer, uint16_t count, const char* terminator, int32_t timeoutMs,
                 uint8_t* found) {
  if (serial::Refused()) return KW_SERIAL_REFUSED;
  if (slot >= KW_SERIAL_SLOTS) return KW_SERIAL_BAD_ARGUMENT;
  SlotIo io(slot);
  if (const int32_t error = ReadCheck(io, buffer)) return error;
  const size_t length = strlen(terminator);
  if (count == 0) return 0;
  const SerialCommGetFn get = serial::GetOp();
  int32_t n = 0;
  while (n < count) {
    int32_t read = 0;
    int16_t status = KW_SERIAL_STATUS_ERROR;
    if (get(io.Fd(), buffer + n, 1, &read, timeoutMs, &status) == 0) {
      if (status != KW_SERIAL_STATUS_TIMEOUT) return KW_SERIAL_IO_ERROR;
      if (n == 0) return KW_SERIAL_TIMEOUT;
      buffer[n] = 0;
      return n;
    }
    ++n;
    if (static_cast<size_t>(n) >= length && memcmp(buffer + n - length, terminator, length) == 0) {
      *found = 1;
      if (n < count) buffer[n] = 0;
      return n;
    }
  }
  return n;
}

void* PointerAt(const uint8_t* record, size_t offset) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(LeGet32(record + offset)));
}

// The string reads: the record says which slot, where to and how much; the
// result and the found flag go back into it.
int32_t GetString(uint8_t* record, bool ownTimeout) {
  if (record == nullptr) return KW_SERIAL_BAD_ARGUMENT;
  const size_t resultAt = ownTimeout ? KW_SERIAL_STR_TMO_RESULT : KW_SERIAL_STR_RESULT;
  uint8_t* found = record + (ownTimeout ? KW_SERIAL_STR_TMO_FOUND : KW_SERIAL_STR_FOUND);
  const uint32_t slot = LeGet32(record + KW_SERIAL_STR_SLOT);
  auto* buffer = static_cast<uint8_t*>(PointerAt(record, KW_SERIAL_STR_BUFFER));
  const uint16_t count = LeGet16(record + KW_SERIAL_STR_COUNT);
  const auto* terminator = static_cast<const char*>(PointerAt(record, KW_SERIAL_STR_TERMINATOR));
  *found = 0;
  int32_t result = 0;
  uint16_t timeoutMs = 0;
  if (ownTimeout) {
    timeoutMs = LeGet16(record + KW_SERIAL_STR_TMO_TIMEOUT);
  } else if (slot >= KW_SERIAL_SLOTS) {
    result = KW_SERIAL_BAD_ARGUMENT;
  } else {
    result = serial::PortTimeout(slot, &timeoutMs);
  }
  if (result == 0) {
    // An empty terminator would end the read after its first byte: it reads
    // like no terminator.
    result = terminator == nullptr || terminator[0] == '\0'
                 ? Get(slot, buffer, count, timeoutMs)
                 : GetUntil(slot, buffer, count, terminator, timeoutMs, found);
  }
  LePut32(record + resultAt, static_cast<uint32_t>(result));
  return result;
}
}  // namespace

extern "C" int32_t Serial_PutBuff(uint32_t slot, const uint8_t* data, int32_t length) {
  return Put(slot, data, length);
}

extern "C" int32_t Serial_PutString(uint32_t slot, const char* text) {
  const int32_t length = text != nullptr ? static_cast<int32_t>(strlen(text) % 65536) : 0;
  return Put(slot, reinterpret_cast<const uint8_t*>(text), length);
}

extern "C" int32_t Serial_PutByte(uint32_t slot, uint8_t byte) { return Put(slot, &byte, 1); }

extern "C" int32_t Serial_GetBuff(uint32_t slot, uint8_t* buffer, int32_t count) {
  return GetWithPortTimeout(slot, buffer, count);
}

extern "C" int32_t Serial_GetBuff_tmo(uint32_t slot, uint8_t* buffer, int32_t count, int32_t timeoutMs) {
  return Get(slot, buffer, count, timeoutMs);
}

extern "C" int32_t Serial_GetByte(uint32_t slot, uint8_t* byte) { return GetWithPortTimeout(slot, byte, 1); }

extern "C" int32_t Serial_GetByte_tmo(uint32_t slot, uint8_t* byte, int32_t timeoutMs) {
  return Get(slot, byte, 1, timeoutMs);
}

extern "C" int32_t Serial_GetString(uint8_t* record) { return GetString(record, false); }

extern "C" int32_t Serial_GetString_tmo(uint8_t* record) { return GetString(record, true); }
