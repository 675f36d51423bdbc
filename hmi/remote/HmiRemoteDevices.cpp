// The device layer of the remote parameters: the 256 device slots, the
// device functions found by name, the read and write cores for each kind,
// the request functions and the PLC's Video_GetParam and Video_SetParam.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "HmiParams.h"
#include "HmiPrint.h"
#include "HmiRemote.h"
#include "KwModuleSupport.h"
#include "KwParameters.h"
#include "KwTcb.h"

namespace {

// One device slot; all zero means free, which the memset in RemoteParInit relies on. handle is
// what the Modbus functions get: the slave number for RTU, the number given by tcpAssigned for
// TCP, and 0 for the other kinds. A CANopen request uses address[0] as the node.
struct Slot {
  uint8_t assigned;
  uint8_t kind;
  uint8_t address[4];  // lowest byte first
  uint8_t handle;
};

// Device functions of other modules. A nullptr makes the requests that need it return
// kRemoteFailed, and a missing assign function keeps RemoteParAssignNode from assigning a slot of
// that Modbus kind.
struct Functions {
  RemoteModbusRtuGetFn rtuGet;
  RemoteModbusRtuSetFn rtuSet;
  RemoteModbusRtuAssignFn rtuAssign;
  RemoteModbusTcpGetFn tcpGet;
  RemoteModbusTcpSetFn tcpSet;
  RemoteModbusTcpAssignedFn tcpAssigned;
  RemoteSdoDownloadFn sdoDownload;
  RemoteSdoUploadFn sdoUpload;
};

// The device lock serialises the slots, the functions and every device
// request.
std::recursive_mutex g_deviceLock;
Slot g_slots[kRemoteSlots];
Functions g_fn;
std::atomic<bool> g_initialised{false};
std::atomic<bool> g_ready{false};

constexpr uint8_t kModbusWriteType = 5;
constexpr uint8_t kModbusNoType = 255;
constexpr uint8_t kLastRtuSlave = 247;
constexpr uint8_t kLastCanopenNode = 127;
constexpr uint8_t kTcpUnit = 255;

// CiA 301 abort codes that mean something of their own.
constexpr uint32_t kSdoBadType = 0x06070010;
constexpr uint32_t kSdoReadOnly = 0x06010002;
constexpr uint32_t kSdoNoObject = 0x06020000;
constexpr uint32_t kSdoNoSubindex = 0x06090011;
constexpr uint32_t kSdoTooLong = 0x06070012;
constexpr uint32_t kSdoTooHigh = 0x06090031;
constexpr uint32_t kSdoTooLow = 0x06090032;

template <typename Fn>
void Find(Fn* fn, const char* name) {
  if (auto found = KwModFindFunctionAs<Fn>(name)) *fn = found;
}

uint8_t ModbusReadType(uint8_t type) {
  switch (type) {
    case kRemoteBool: return 10;
    case kRemoteUsint: return 1;
    case kRemoteInt: return 3;
    case kRemoteUint: return 4;
    case kRemoteDint: return 6;
    case kRemoteUdint: return 7;
    case kRemoteReal: return 9;
    case kRemoteSint: return 0;
    default: return kModbusNoType;
  }
}

uint8_t ModbusResult(int16_t code) {
  switch (code) {
    case 0: return kRemoteDone;
    case kModbusNoRegister: return kRemoteNoSuch;
    case kModbusTooLong: return kRemoteTooLong;
    default: return kRemoteFailed;
  }
}

// Abort code 0 means success. A missing object and a missing subindex both become kRemoteNoSuch; a
// code without a case gives kRemoteFailed.
uint8_t SdoResult(uint32_t abort) {
  switch (abort) {
    case 0: return kRemoteDone;
    case kSdoBadType: return kRemoteBadType;
    case kSdoReadOnly: return kRemoteReadOnly;
    case kSdoNoObject:
    case kSdoNoSubindex: return kRemoteNoSuch;
    case kSdoTooLong: return kRemoteTooLong;
    case kSdoTooHigh: return kRemoteTooHigh;
    case kSdoTooLow: return kRemoteTooLow;
    default: return kRemoteFailed;
  }
}

// The parameter database's codes are the results (1, 3, 4 and 10 mean the
// same); any other failure is 2.
uint8_t LocalResult(uint32_t code) {
  switch (code) {
    case KW_PAR_OK: return kRemoteDone;
    case KW_PAR_UNKNOWN: return kRemoteNoSuch;
    case KW_PAR_BAD_TYPE: return kRemoteBadType;
    case KW_PAR_NO_ACCESS: return kRemoteReadOnly;
    case KW_PAR_BAD_BUFFER: return kRemoteShort;
    default: return kRemoteFailed;
  }
}

// Reads into `out`, which holds 4 bytes, or kRemoteTextSize + 1 for a text.
uint8_t ReadCore(const Slot& s, const RemoteRequest& r, uint32_t size, void* out) {
  const KwExecAPI* api = KwModApi();
  // A free slot becomes kind 0 and so ends in the default branch with kRemoteFailed.
  switch (s.assigned ? s.kind : 0) {
    case kRemoteLocal: {
      // Only the CANopen kind uses a subindex; for the other kinds a nonzero one names nothing.
      if (r.subindex != 0) return kRemoteNoSuch;
      if (api == nullptr || api->KwGetParameter == nullptr) return kRemoteFailed;
      uint8_t type = r.type;
      uint32_t length = size;
      // A text may fill 32 of the 33 bytes of out, so the NUL that RemoteParReadString put at the
      // end stays. A number gets 4 bytes of room, while length carries the size of its type.
      const uint32_t room = r.type == kRemoteString ? kRemoteTextSize : 4;
      return LocalResult(api->KwGetParameter(0, r.number, 0, &type, out, room, &length));
    }
    case kRemoteModbusRtu:
    case kRemoteModbusTcp: {
      if (r.subindex != 0) return kRemoteNoSuch;
      uint8_t buffer[4] = {};
      int16_t code;
      if (s.kind == kRemoteModbusRtu) {
        if (g_fn.rtuGet == nullptr) return kRemoteFailed;
        code = g_fn.rtuGet(s.handle, r.number, ModbusReadType(r.type), buffer, r.timeoutMs, 0, 0);
      } else {
        if (g_fn.tcpGet == nullptr) return kRemoteFailed;
        code = g_fn.tcpGet(s.handle, r.number, ModbusReadType(r.type), buffer, r.timeoutMs, 0);
      }
      // out is touched on success only, and then with 4 bytes; for a short type the bytes that the
      // callee left alone are 0 from buffer.
      if (code == 0) memcpy(out, buffer, sizeof(buffer));
      return ModbusResult(code);
    }
    case kRemoteCanopen: {
      if (g_fn.sdoUpload == nullptr) return kRemoteFailed;
      RemoteSdoUpload rec{};
      rec.index = r.number;
      rec.subindex = r.subindex;
      rec.node = s.address[0];
      rec.timeoutMs = r.timeoutMs;
      rec.size = size;
      g_fn.sdoUpload(&rec);
      if (rec.abortCode == 0) memcpy(out, &rec.value, sizeof(rec.value));
      return SdoResult(rec.abortCode);
    }
    default: return kRemoteFailed;
  }
}

// Reads 4 bytes from value for the Modbus and CANopen kinds, whatever the type, so each caller
// must pass a buffer at least that long: RemoteParWriteNumber gives a uint32_t,
// RemoteParWriteString a padded array.
uint8_t WriteCore(const Slot& s, const RemoteRequest& r, uint32_t size, const void* value) {
  const KwExecAPI* api = KwModApi();
  switch (s.assigned ? s.kind : 0) {
    case kRemoteLocal: {
      if (r.subindex != 0) return kRemoteNoSuch;
      if (api == nullptr || api->KwSetParameter == nullptr) return kRemoteFailed;
      uint8_t type = r.type;
      uint32_t length = size;
      const uint32_t given = r.type == kRemoteString ? size : 4;
      return LocalResult(api->KwSetParameter(0, r.number, 0, &type, value, given, &length, KW_PAR_ORIGIN_HMI));
    }
    case kRemoteModbusRtu:
    case kRemoteModbusTcp: {
      if (r.subindex != 0) return kRemoteNoSuch;
      const bool rtu = s.kind == kRemoteModbusRtu;
      if (rtu ? g_fn.rtuSet == nullptr : g_fn.tcpSet == nullptr) return kRemoteFailed;
      auto set = [&](uint16_t reg, uint32_t v) {
        return rtu ? g_fn.rtuSet(s.handle, reg, kModbusWriteType, v, r.timeoutMs, 1, 0)
                   : g_fn.tcpSet(s.handle, reg, kModbusWriteType, v, r.timeoutMs, 1);
      };
      uint32_t v = 0;
      memcpy(&v, value, sizeof(v));
      switch (r.type) {
        case kRemoteBool:
        case kRemoteUsint:
        case kRemoteSint:
        case kRemoteInt:
        case kRemoteUint: return ModbusResult(set(r.number, v));
        case kRemoteDint:
        case kRemoteUdint:
        case kRemoteReal: {
          // 32 bits take two registers: the low half, then the high half in
          // the next register.
          const int16_t low = set(r.number, v & 0xFFFFu);
          // A failed low half ends the write, so the high half is not sent. If only the second
          // call fails, the low half has already been written.
          if (low != 0) return ModbusResult(low);
          // 0x00012345 for register 100 puts 0x2345 into register 100 and 0x0001 into register
          // 101.
          return ModbusResult(set(static_cast<uint16_t>(r.number + 1), v >> 16));
        }
        default: return kRemoteFailed;
      }
    }
    case kRemoteCanopen: {
      if (g_fn.sdoDownload == nullptr) return kRemoteFailed;
      RemoteSdoDownload rec{};
      rec.index = r.number;
      rec.subindex = r.subindex;
      rec.node = s.address[0];
      rec.size = size;
      memcpy(&rec.value, value, sizeof(rec.value));
      rec.timeoutMs = r.timeoutMs;
      g_fn.sdoDownload(&rec);
      return SdoResult(rec.abortCode);
    }
    default: return kRemoteFailed;
  }
}

// Whether the calling thread may wait for a device: not an I/O or cyclic
// task, nor one marked asTimed.
bool MayWait() {
  const KwExecAPI* api = KwModApi();
  const TCB* tcb = api != nullptr && api->KwGetCurrentTcb != nullptr ? api->KwGetCurrentTcb() : nullptr;
  // A thread without a TCB is not held to be one of the refused tasks and may wait.
  if (tcb == nullptr) return true;
  return tcb->taskType != KW_TASK_IO && tcb->taskType != KW_TASK_CYCLIC && tcb->asTimed == 0;
}

// The common frame of the four request functions.
template <typename Core>
void Run(RemoteRequest* req, Core core) {
  // Tested before the lock, so after a stop a request returns at once instead of queueing behind a
  // slow device.
  if (!g_initialised.load() || !g_ready.load()) {
    req->result = kRemoteNotReady;
    return;
  }
  // Also before the lock: an I/O or cyclic task would otherwise wait here for another task's
  // request, which can take up to its time-out.
  if (!MayWait()) {
    req->result = kRemoteFailed;
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(g_deviceLock);
  // Device 258 is 0x102 and selects slot 2. The lock stays held through core, so the slot cannot
  // change during the request.
  req->result = core(g_slots[req->device & 0xFFu]);
}

// Cuts each argument to the width of its field instead of refusing it: number 65537 becomes 1,
// subindex 256 becomes 0.
RemoteRequest NewRequest(uint32_t device, uint32_t number, uint32_t subindex, uint8_t type) {
  RemoteRequest req{};
  req.device = static_cast<uint16_t>(device);
  req.number = static_cast<uint16_t>(number);
  req.subindex = static_cast<uint8_t>(subindex);
  req.type = type;
  req.timeoutMs = kRemoteTimeoutMs;
  return req;
}

}  // namespace

uint32_t RemoteTypeSize(uint8_t type) {
  switch (type) {
    case kRemoteBool:
    case kRemoteUsint:
    case kRemoteSint: return 1;
    case kRemoteInt:
    case kRemoteUint: return 2;
    case kRemoteDint:
    case kRemoteUdint:
    case kRemoteReal: return 4;
    default: return 0;
  }
}

// Several codes of equal width share one type. A code without a case gives 0, which Video_GetParam
// and Video_SetParam answer with kRemoteBadType before any device is asked.
uint8_t RemoteTypeOfIec(uint8_t iecType) {
  switch (iecType) {
    case 1: return kRemoteBool;
    case 2: return kRemoteInt;  // SINT travels as INT, which every kind knows
    case 3:
    case 4: return kRemoteUsint;
    case 5: return kRemoteInt;
    case 6:
    case 7: return kRemoteUint;
    case 9: return kRemoteDint;
    case 10:
    case 11: return kRemoteUdint;
    case 15: return kRemoteReal;
    case 17: return kRemoteString;
    default: return 0;
  }
}

void RemoteParReadNumber(RemoteRequest* req) {
  Run(req, [req](const Slot& s) {
    // Starts at 0 so that the bytes a short type does not fill are 0; req->value changes only on
    // success.
    uint32_t value = 0;
    const uint8_t result = ReadCore(s, *req, RemoteTypeSize(req->type), &value);
    if (result == kRemoteDone) req->value = value;
    return result;
  });
}

void RemoteParReadString(RemoteRequest* req) {
  Run(req, [req](const Slot& s) {
    char text[kRemoteTextSize + 1] = {};
    const uint8_t result = ReadCore(s, *req, kRemoteTextSize, text);
    if (result == kRemoteDone) HmiCopyText(req->text, sizeof(req->text), text, kRemoteTextSize);
    return result;
  });
}

void RemoteParWriteNumber(RemoteRequest* req) {
  Run(req, [req](const Slot& s) { return WriteCore(s, *req, RemoteTypeSize(req->type), &req->value); });
}

void RemoteParWriteString(RemoteRequest* req) {
  Run(req, [req](const Slot& s) {
    req->text[kRemoteTextSize] = '\0';
    // The text with its NUL, never less than the four bytes a device record takes.
    char text[kRemoteTextSize + 4] = {};
    memcpy(text, req->text, sizeof(req->text));
    // The length leaves out the NUL: "abc" is sent with size 3.
    return WriteCore(s, *req, static_cast<uint32_t>(strlen(text)), text);
  });
}

// Rebuilds the whole device table under the device lock, so a request made meanwhile does not see
// it half built. The functions must be looked up before the slots are assigned, because the Modbus
// kinds call them to assign; g_ready is set last.
void RemoteParInit() {
  std::lock_guard<std::recursive_mutex> lock(g_deviceLock);
  g_initialised = true;
  memset(g_slots, 0, sizeof(g_slots));
  Find(&g_fn.rtuGet, kRemoteRtuGetName);
  Find(&g_fn.rtuSet, kRemoteRtuSetName);
  Find(&g_fn.rtuAssign, kRemoteRtuAssignName);
  Find(&g_fn.tcpGet, kRemoteTcpGetName);
  Find(&g_fn.tcpSet, kRemoteTcpSetName);
  Find(&g_fn.tcpAssigned, kRemoteTcpAssignedName);
  Find(&g_fn.sdoDownload, kRemoteSdoDownloadName);
  Find(&g_fn.sdoUpload, kRemoteSdoUploadName);
  const HmiParams& params = HmiGetParams();
  for (uint32_t i = 0; i < params.remoteDeviceCount; ++i) {
    const auto& device = params.remoteDevices[i];
    uint32_t slot = 0;
    uint8_t kind = 0;
    uint32_t address = 0;
    // Parameters are taken in order, so when two name the same slot the first valid one keeps it
    // and the second is logged. A text marked cut is refused without being parsed.
    if (device.cut || !RemoteDeviceParse(device.text, &slot, &kind, &address) ||
        RemoteParAssignNode(slot, kind, address) == 0)
      KwModLog(kKwLogModWarn, "!! HMI: remote_device \"%s%s\" not assigned", device.text, device.cut ? "..." : "");
  }
  g_ready = true;
}

// Reads slot and kind first, then the address as the kind demands. "5 canopen 12" gives slot 5,
// used 9, and after the blanks the rest "12", so address 12. On false, slot and kind may already
// be written.
bool RemoteDeviceParse(const char* text, uint32_t* slot, uint8_t* kind, uint32_t* address) {
  static const struct {
    const char* name;
    uint8_t kind;
  } kKinds[] = {{"local", kRemoteLocal},
                {"modbus_rtu", kRemoteModbusRtu},
                {"modbus_tcp", kRemoteModbusTcp},
                {"canopen", kRemoteCanopen}};
  unsigned number = 0;
  char name[16] = "";
  int used = 0;
  if (text == nullptr || sscanf(text, " %u %15s%n", &number, name, &used) != 2 || number >= kRemoteSlots) return false;
  *slot = number;
  *kind = 0;
  for (const auto& k : kKinds)
    if (strcmp(name, k.name) == 0) *kind = k.kind;
  const char* rest = text + used;
  rest += strspn(rest, " \t");
  // Whatever follows the address must be blank.
  auto blank = [](const char* at) { return at[strspn(at, " \t")] == '\0'; };
  unsigned part[4] = {};
  switch (*kind) {
    case kRemoteLocal: *address = 0; return blank(rest);
    case kRemoteModbusTcp:
      // %3u stops after three digits, so a part written with four leaves a digit over that matches
      // neither the dot nor a blank.
      if (sscanf(rest, "%3u.%3u.%3u.%3u%n", &part[0], &part[1], &part[2], &part[3], &used) != 4 || !blank(rest + used))
        return false;
      // Three digits reach 999, so the range still needs a check; parts 1, 2, 3 and 4 then pack to
      // 0x01020304.
      for (unsigned p : part)
        if (p > 255) return false;
      *address = part[0] << 24 | part[1] << 16 | part[2] << 8 | part[3];
      return true;
    case kRemoteModbusRtu:
    case kRemoteCanopen: {
      const unsigned last = *kind == kRemoteCanopen ? kLastCanopenNode : kLastRtuSlave;
      // %u would accept a sign, so the first character must be a digit. "1000" is read as 100 with
      // a 0 left over, and is refused for that.
      if (rest[0] < '0' || rest[0] > '9' || sscanf(rest, "%3u%n", &part[0], &used) != 1 || !blank(rest + used) ||
          part[0] < 1 || part[0] > last)
        return false;
      *address = part[0];
      return true;
    }
    default: return false;
  }
}

void RemoteParSetNotReady() { g_ready = false; }

// Fills the slot only after every check has passed, so a refused call leaves it unchanged. A slot
// is freed only by the memset in RemoteParInit; until then a second assignment is refused.
uint32_t RemoteParAssignNode(uint32_t slot, uint8_t kind, uint32_t address) {
  if (slot >= kRemoteSlots) return 0;
  std::lock_guard<std::recursive_mutex> lock(g_deviceLock);
  Slot& s = g_slots[slot];
  if (s.assigned) return 0;
  const uint8_t low = static_cast<uint8_t>(address);
  uint8_t handle = 0;
  switch (kind) {
    case kRemoteModbusRtu:
      if (low < 1 || low > kLastRtuSlave || g_fn.rtuAssign == nullptr) return 0;
      g_fn.rtuAssign(low, low);
      handle = low;
      break;
    case kRemoteModbusTcp: {
      if (g_fn.tcpAssigned == nullptr) return 0;
      // Four parts of three digits, three dots and the NUL need exactly these 16 bytes.
      char text[16];
      snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24 & 0xFFu, address >> 16 & 0xFFu, address >> 8 & 0xFFu,
               address & 0xFFu);
      const int32_t h = g_fn.tcpAssigned(text, kTcpUnit);
      // The handle has to fit the uint8_t of Slot, and values below 1 count as no handle.
      if (h < 1 || h > UINT8_MAX) return 0;
      handle = static_cast<uint8_t>(h);
      break;
    }
    case kRemoteLocal:
    case kRemoteCanopen: break;
    default: return 0;
  }
  s.kind = kind;
  for (int i = 0; i < 4; ++i) s.address[i] = static_cast<uint8_t>(address >> (8 * i));
  s.handle = handle;
  s.assigned = 1;
  return 1;
}

// out is written only on success; an unknown type is reported before a nullptr out.
uint32_t Video_GetParam(uint32_t device, uint32_t number, uint32_t subindex, void* out, uint8_t iecType) {
  const uint8_t type = RemoteTypeOfIec(iecType);
  if (type == 0) return kRemoteBadType;
  if (out == nullptr) return kRemoteFailed;
  RemoteRequest req = NewRequest(device, number, subindex, type);
  if (type == kRemoteString) {
    RemoteParReadString(&req);
    if (req.result == kRemoteDone) HmiCopyText(static_cast<char*>(out), kRemoteTextSize + 1, req.text, kRemoteTextSize);
    return req.result;
  }
  RemoteParReadNumber(&req);
  if (req.result != kRemoteDone) return req.result;
  // The IEC variable's size decides how much is stored.
  const uint32_t size = iecType <= 4 ? 1 : iecType <= 7 ? 2 : 4;
  // A SINT was read as an INT: -5 arrives as 0xFFFB and its low byte 0xFB is stored, which is -5
  // again. This relies on little-endian byte order.
  memcpy(out, &req.value, size);
  return req.result;
}

uint32_t Video_SetParam(uint32_t device, uint32_t number, uint32_t subindex, const void* value, uint8_t iecType) {
  const uint8_t type = RemoteTypeOfIec(iecType);
  if (type == 0) return kRemoteBadType;
  if (value == nullptr) return kRemoteFailed;
  RemoteRequest req = NewRequest(device, number, subindex, type);
  if (type == kRemoteString) {
    HmiCopyText(req.text, sizeof(req.text), static_cast<const char*>(value), kRemoteTextSize);
    RemoteParWriteString(&req);
    return req.result;
  }
  // Only the variable's own bytes are read; a SINT is widened to an INT.
  if (iecType == 2) {
    const int8_t v = *static_cast<const int8_t*>(value);
    // -5 becomes 0xFFFFFFFB and, cut to 16 bits, 0xFFFB, which is -5 as an INT.
    req.value = static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFFFFu;
  } else {
    memcpy(&req.value, value, RemoteTypeSize(type));
  }
  RemoteParWriteNumber(&req);
  return req.result;
}
