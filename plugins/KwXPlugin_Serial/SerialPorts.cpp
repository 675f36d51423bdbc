// The slot table: configuration, options, open and close, the binding of the
// device operations and the closing of every port at stop.
#include "SerialPorts.h"

#include <string.h>

#include <atomic>

#include "KwModuleSupport.h"
#include "KwTcb.h"
#include "SerialDevice.h"

namespace {
// Keeps a fixed table of serial ports, each moving from free to configured to open and back to
// free on close. PLC calls are first filtered by calling thread and slot range, then work on the
// table under the configuration lock, and the device is reached through four replaceable function
// pointers. Opening and closing also take the slot's I/O lock, which the read and write code holds
// through SlotIo, so a descriptor does not change during a transfer. Serial_Init binds the
// pointers; stop and state events close every configured slot without the thread check.
struct Slot {
  int32_t handle = 0;
  SerialCommConfig config{};
  uint8_t configured = 0;
  uint8_t open = 0;
  std::recursive_mutex io;
};

constexpr int32_t kDefaultTimeoutMs = 1000;
constexpr uint32_t kPolicyContinue = 2;
constexpr uint32_t kEventHalting = 2;
constexpr uint32_t kEventCodeError = 5;
constexpr int32_t kBauds[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Handle, open and configured change only with this lock and the slot's io lock both held, so
// either lock is enough to read them. The config can change under this lock alone, so read it only
// with this lock held.
std::recursive_mutex g_configLock;
Slot g_slots[KW_SERIAL_SLOTS];

// Atomic because PutOp and GetOp read these pointers without taking the configuration lock.
std::atomic<SerialCommOpenFn> g_open{SERIAL_Comm_Open};
std::atomic<SerialCommCloseFn> g_close{SERIAL_Comm_Close};
std::atomic<SerialCommPutFn> g_put{SERIAL_Comm_Put};
std::atomic<SerialCommGetFn> g_get{SERIAL_Comm_Get};

// Works field by field because the slot's mutex cannot be assigned. The caller holds both locks.
// It does not close a device, so an open handle must be closed before this or it is lost.
void Reset(Slot& s) {
  s.handle = 0;
  s.config = SerialCommConfig{};
  s.config.readTimeoutMs = kDefaultTimeoutMs;
  s.configured = 0;
  s.open = 0;
}

bool SupportedBaud(int32_t baud) {
  for (int32_t b : kBauds)
    if (b == baud) return true;
  return false;
}

// One option of a slot (configuration lock held): 0 or the error.
int32_t SetOptionLocked(Slot& s, uint32_t code, int32_t value) {
  SerialCommConfig& c = s.config;
  // This first switch settles the codes that do not depend on the port being closed and rejects
  // unknown ones. Only line settings get past it, which is why the default of the second switch
  // can stand for the family option.
  switch (code) {
    case KW_SERIAL_OPT_TIMEOUT: c.readTimeoutMs = value; return 0;
    case KW_SERIAL_OPT_UNSUPPORTED_9:
    case KW_SERIAL_OPT_UNSUPPORTED_10: return KW_SERIAL_NOT_SUPPORTED;
    case KW_SERIAL_OPT_COM:
    case KW_SERIAL_OPT_BAUD:
    case KW_SERIAL_OPT_PARITY:
    case KW_SERIAL_OPT_DATA_BITS:
    case KW_SERIAL_OPT_STOP_BITS:
    case KW_SERIAL_OPT_XONXOFF:
    case KW_SERIAL_OPT_RTSCTS:
    case KW_SERIAL_OPT_FAMILY:
      // Nothing here passes a changed config on to an open device. Since closing also frees the
      // slot, changing one of these on an open port means closing it and configuring it again.
      if (s.open) return KW_SERIAL_ALREADY_OPEN;
      break;
    default: return KW_SERIAL_UNKNOWN_OPTION;
  }
  switch (code) {
    case KW_SERIAL_OPT_COM:
      if (value < 1 || value > 255) return KW_SERIAL_BAD_ARGUMENT;
      // A port known by its device name keeps its COM number: the call succeeds but changes
      // nothing.
      if (c.deviceName[0] == '\0') c.comNumber = static_cast<uint8_t>(value);
      return 0;
    case KW_SERIAL_OPT_BAUD:
      if (!SupportedBaud(value)) return KW_SERIAL_BAD_BAUD;
      c.baud = value;
      return 0;
    case KW_SERIAL_OPT_PARITY:
      if (value < KW_SERIAL_PARITY_NONE || value > KW_SERIAL_PARITY_SPACE) return KW_SERIAL_BAD_PARITY;
      c.parity = static_cast<uint8_t>(value);
      return 0;
    case KW_SERIAL_OPT_DATA_BITS:
      if (value != 7 && value != 8) return KW_SERIAL_BAD_DATA_BITS;
      c.dataBits = static_cast<uint8_t>(value);
      return 0;
    case KW_SERIAL_OPT_STOP_BITS:
      if (value != 0 && value != 2) return KW_SERIAL_BAD_STOP_BITS;
      // The stored value is the real count, so set and get are not symmetric: setting 0 stores 1,
      // and writing that 1 back is refused with -16.
      c.stopBits = value == 0 ? 1 : 2;
      return 0;
    case KW_SERIAL_OPT_XONXOFF:
    case KW_SERIAL_OPT_RTSCTS:
      if (value != 0 && value != 1) return KW_SERIAL_BAD_ARGUMENT;
      (code == KW_SERIAL_OPT_XONXOFF ? c.xonXoff : c.rtsCts) = static_cast<uint8_t>(value);
      return 0;
    default:  // family
      if (value != KW_SERIAL_FAMILY_TTYUSB && value != KW_SERIAL_FAMILY_TTYACM) return KW_SERIAL_BAD_ARGUMENT;
      c.family = value;
      return 0;
  }
}

// The value of one option of a configured slot, or -6.
int32_t GetOptionLocked(const Slot& s, uint32_t code) {
  const SerialCommConfig& c = s.config;
  switch (code) {
    case KW_SERIAL_OPT_COM: return c.deviceName[0] != '\0' ? 1 : c.comNumber;
    case KW_SERIAL_OPT_BAUD: return c.baud;
    case KW_SERIAL_OPT_PARITY: return c.parity;
    case KW_SERIAL_OPT_DATA_BITS: return c.dataBits;
    case KW_SERIAL_OPT_STOP_BITS: return c.stopBits;
    case KW_SERIAL_OPT_TIMEOUT: return c.readTimeoutMs;
    case KW_SERIAL_OPT_XONXOFF: return c.xonXoff;
    case KW_SERIAL_OPT_RTSCTS: return c.rtsCts;
    default: return KW_SERIAL_UNKNOWN_OPTION;
  }
}

// Takes a free slot for a port given by COM number (name nullptr) or by
// device name: the slot number or an error.
int32_t Configure(const char* name, uint8_t com, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                  uint8_t openNow) {
  std::lock_guard<std::recursive_mutex> config(g_configLock);
  int32_t free = -1;
  // The scan goes on after a free slot is found, because a duplicate may sit further up. With
  // slots 0 and 2 in use, free becomes 1, yet a match in slot 2 still returns -4.
  for (int32_t i = 0; i < KW_SERIAL_SLOTS; ++i) {
    const Slot& s = g_slots[i];
    if (!s.configured) {
      if (free < 0) free = i;
      continue;
    }
    const bool same = name == nullptr ? s.config.comNumber == com
                                      : name[0] != '\0' && strncmp(s.config.deviceName, name, KW_SERIAL_NAME_SIZE) == 0;
    if (same) return KW_SERIAL_DUPLICATE;
  }
  if (free < 0) return KW_SERIAL_NO_FREE_SLOT;
  Slot& s = g_slots[free];
  std::lock_guard<std::recursive_mutex> io(s.io);
  // Must come before the options: it clears the device name and the open flag, and SetOptionLocked
  // would otherwise ignore the COM number or refuse the settings.
  Reset(s);
  const struct {
    uint32_t code;
    int32_t value;
  } options[] = {
      {KW_SERIAL_OPT_COM, name == nullptr ? com : 1},
      {KW_SERIAL_OPT_BAUD, baud},
      {KW_SERIAL_OPT_DATA_BITS, dataBits},
      {KW_SERIAL_OPT_PARITY, parity},
      {KW_SERIAL_OPT_STOP_BITS, stopBits},
  };
  // The table order decides which error is reported when several values are wrong: baud 1200 with
  // 9 data bits gives -13, not -15. The slot is free again after any error.
  for (const auto& o : options) {
    const int32_t error = SetOptionLocked(s, o.code, o.value);
    if (error != 0) {
      Reset(s);
      return error;
    }
  }
  // A name of KW_SERIAL_NAME_SIZE - 1 characters is copied without its terminator, so the end of
  // the text relies on the config that Reset has just made.
  if (name != nullptr) strncpy(s.config.deviceName, name, KW_SERIAL_NAME_SIZE - 1);
  if (openNow) {
    int16_t status = KW_SERIAL_STATUS_ERROR;
    const int32_t fd = g_open.load()(&s.config, &status);
    // Status, not the returned descriptor, decides success. A failed open here gives the slot up,
    // while Serial_OpenPort leaves it configured for another try.
    if (status != KW_SERIAL_STATUS_OK) {
      Reset(s);
      return KW_SERIAL_OPEN_FAILED;
    }
    s.handle = fd;
    s.open = 1;
  }
  s.configured = 1;
  return free;
}

// Closes a configured slot and frees it (configuration lock held): 0, or -9
// when the device would not close (the slot then stays as it was).
int32_t CloseLocked(Slot& s) {
  // Waits until a read or write on another thread has released the slot, so its descriptor is not
  // closed in mid-transfer.
  std::lock_guard<std::recursive_mutex> io(s.io);
  if (s.open) {
    int16_t status = KW_SERIAL_STATUS_ERROR;
    // The close operation reports failure by returning 0. Leaving before Reset keeps the handle,
    // so the close can be tried again.
    if (g_close.load()(s.handle, &status) == 0) return KW_SERIAL_CLOSE_FAILED;
  }
  Reset(s);
  return 0;
}

// Closes every slot, whatever thread asks: the stop and the life-cycle
// events must not leave a device open because they arrive on a task thread
// that may not call the PLC functions.
void CloseAll() {
  std::lock_guard<std::recursive_mutex> config(g_configLock);
  for (Slot& s : g_slots)
    if (s.configured) CloseLocked(s);
}

// The number is unsigned, so a PLC value of -1 arrives as 4294967295 and is rejected too.
bool SlotBad(uint32_t slot) { return slot >= KW_SERIAL_SLOTS; }

// Leaves the pointer as it is when no function is registered under the name, so the default must
// be stored first.
template <typename Fn>
void BindOverride(const char* name, std::atomic<Fn>& op) {
  if (Fn found = KwModFindFunctionAs<Fn>(name)) op.store(found);
}
}  // namespace

namespace serial {
// Without an API, a task query or a current task, the caller counts as no PLC task and is let
// through.
bool Refused() {
  const KwExecAPI* api = KwModApi();
  if (api == nullptr || api->KwGetCurrentTcb == nullptr) return false;
  const TCB* tcb = api->KwGetCurrentTcb();
  if (tcb == nullptr) return false;
  return tcb->taskType == KW_TASK_IO || tcb->taskType == KW_TASK_CYCLIC || tcb->asTimed != 0;
}

int32_t PortTimeout(uint32_t slot, uint16_t* timeoutMs) {
  if (Refused()) return KW_SERIAL_REFUSED;
  if (SlotBad(slot)) return KW_SERIAL_BAD_ARGUMENT;
  // Do not call this while holding a SlotIo: that would take the locks in reverse order and could
  // deadlock with an open or close.
  std::lock_guard<std::recursive_mutex> config(g_configLock);
  const Slot& s = g_slots[slot];
  if (!s.configured) return KW_SERIAL_NOT_CONFIGURED;
  *timeoutMs = static_cast<uint16_t>(s.config.readTimeoutMs);
  return 0;
}

// Indexes the table before any check, so the caller must have validated the slot. The lock lasts
// as long as the object, which keeps the error and descriptor read here valid until it is
// destroyed.
SlotIo::SlotIo(uint32_t slot) : lock_(g_slots[slot].io) {
  const Slot& s = g_slots[slot];
  error_ = !s.configured ? KW_SERIAL_NOT_CONFIGURED : !s.open ? KW_SERIAL_NOT_OPEN : 0;
  fd_ = s.handle;
}

SerialCommPutFn PutOp() { return g_put.load(); }
SerialCommGetFn GetOp() { return g_get.load(); }
}  // namespace serial

using serial::Refused;

extern "C" uint32_t Serial_Init(void) {
  // The defaults are stored again at each start, so an override that is no longer registered does
  // not stay in force.
  g_open.store(SERIAL_Comm_Open);
  g_close.store(SERIAL_Comm_Close);
  g_put.store(SERIAL_Comm_Put);
  g_get.store(SERIAL_Comm_Get);
  BindOverride("Override_SERIAL_Comm_Open", g_open);
  BindOverride("Override_SERIAL_Comm_Close", g_close);
  BindOverride("Override_SERIAL_Comm_Put", g_put);
  BindOverride("Override_SERIAL_Comm_Get", g_get);
  return 1;
}

extern "C" void Serial_Shutdown(void) { CloseAll(); }

extern "C" void Serial_RTEvent(uint16_t runtime, uint32_t event) {
  if (runtime != 0 || event < kEventHalting || event > kEventCodeError) return;
  if (event == kEventCodeError) {
    const KwExecAPI* api = KwModApi();
    // If the policy cannot be queried, the ports are closed as for any other policy.
    if (api != nullptr && api->KwGetPlcErrorPolicy != nullptr && api->KwGetPlcErrorPolicy() == kPolicyContinue) return;
  }
  CloseAll();
}

extern "C" int32_t Serial_ConfigPort(uint8_t com, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                                     uint8_t openNow) {
  // Checked before the thread, so COM 0 gives -8 even on a cyclic task.
  if (com == 0) return KW_SERIAL_OPEN_FAILED;
  if (Refused()) return KW_SERIAL_REFUSED;
  return Configure(nullptr, com, baud, parity, dataBits, stopBits, openNow);
}

extern "C" int32_t Serial_ConfigPortByName(const char* device, int32_t baud, uint8_t parity, uint8_t dataBits,
                                           uint8_t stopBits, uint8_t openNow) {
  if (device == nullptr) return KW_SERIAL_OPEN_FAILED;
  if (Refused()) return KW_SERIAL_REFUSED;
  // A longer name would be cut to another device's name: refused.
  if (strnlen(device, KW_SERIAL_NAME_SIZE) >= KW_SERIAL_NAME_SIZE) return KW_SERIAL_BAD_ARGUMENT;
  return Configure(device, 0, baud, parity, dataBits, stopBits, openNow);
}

extern "C" int32_t Serial_SetOption(uint32_t slot, uint32_t code, int32_t value) {
  if (Refused()) return KW_SERIAL_REFUSED;
  if (SlotBad(slot)) return KW_SERIAL_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> config(g_configLock);
  Slot& s = g_slots[slot];
  // A free slot's options would only be wiped by the next configuration.
  if (!s.configured) return KW_SERIAL_NOT_CONFIGURED;
  return SetOptionLocked(s, code, value);
}

extern "C" int32_t Serial_GetOption(uint32_t slot, uint32_t code) {
  if (Refused()) return KW_SERIAL_REFUSED;
  if (SlotBad(slot)) return KW_SERIAL_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> config(g_configLock);
  const Slot& s = g_slots[slot];
  if (!s.configured) return KW_SERIAL_NOT_CONFIGURED;
  return GetOptionLocked(s, code);
}

extern "C" int32_t Serial_OpenPort(uint32_t slot) {
  if (Refused()) return KW_SERIAL_REFUSED;
  if (SlotBad(slot)) return KW_SERIAL_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> config(g_configLock);
  Slot& s = g_slots[slot];
  if (!s.configured) return KW_SERIAL_NOT_CONFIGURED;
  // Can be read before the I/O lock is taken, because open changes only under the configuration
  // lock already held.
  if (s.open) return KW_SERIAL_ALREADY_OPEN;
  std::lock_guard<std::recursive_mutex> io(s.io);
  int16_t status = KW_SERIAL_STATUS_ERROR;
  s.handle = g_open.load()(&s.config, &status);
  if (status != KW_SERIAL_STATUS_OK) return KW_SERIAL_OPEN_FAILED;
  s.open = 1;
  return 0;
}

extern "C" int32_t Serial_ClosePort(uint32_t slot) {
  if (Refused()) return KW_SERIAL_REFUSED;
  if (SlotBad(slot)) return KW_SERIAL_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> config(g_configLock);
  Slot& s = g_slots[slot];
  if (!s.configured) return KW_SERIAL_NOT_CONFIGURED;
  return CloseLocked(s);
}
