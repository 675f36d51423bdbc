// Remote parameters: values that live outside the PLC program, in the local
// parameter database, in a register of a Modbus RTU or Modbus TCP slave, or
// in an object of a CANopen device read and written by SDO.
//
// Devices are addressed through 256 device slots. The Modbus and CANopen
// traffic is done by functions of other modules, found by name in the
// registry at every start (RemoteParInit); without them the requests for
// those kinds fail with result 2, and the local parameter database still
// works. Every failure becomes one of the results below; nothing is logged.
//
// Threads: Video_GetParam and Video_SetParam run in PLC tasks (background,
// event and worker tasks; I/O and cyclic tasks and tasks marked asTimed are
// refused because a request may wait up to its time-out for the device) and
// in the service thread of the cache (HmiRemoteCache.h). The device lock (a
// recursive mutex) serialises all device requests.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Kinds of a device slot.
enum : uint8_t {
  kRemoteLocal = 1,      // the local parameter database
  kRemoteModbusRtu = 2,  // a Modbus RTU slave: the slave number in the lowest address byte
  kRemoteModbusTcp = 3,  // a Modbus TCP slave: an IPv4 address, highest byte first as text
  kRemoteCanopen = 4,    // a CANopen device: the node number in the lowest address byte
};

// Results of every request.
enum : uint8_t {
  kRemoteDone = 0,
  kRemoteNoSuch = 1,     // no such parameter, register or object
  kRemoteFailed = 2,     // slot, kind, function, calling task or any other failure
  kRemoteBadType = 3,    // type not accepted
  kRemoteReadOnly = 4,   // not writable
  kRemoteTooLow = 6,     // value too low
  kRemoteTooHigh = 7,    // value too high
  kRemoteTooLong = 9,    // too long
  kRemoteShort = 10,     // local database: buffer or value too short
  kRemoteNotReady = 11,  // the service is not started, or stopped
};

// Parameter types of a request (the parameter database's codes, extended).
enum : uint8_t {
  kRemoteBool = 1,
  kRemoteUsint = 2,
  kRemoteInt = 3,
  kRemoteUint = 4,
  kRemoteDint = 5,
  kRemoteUdint = 6,
  kRemoteReal = 7,
  kRemoteString = 8,
  kRemoteSint = 10,
};

constexpr uint32_t kRemoteSlots = 256;
constexpr uint32_t kRemoteTextSize = 32;  // characters of a STRING value
constexpr uint16_t kRemoteTimeoutMs = 500;

// One request (private to the HMI).
struct RemoteRequest {
  uint16_t device;  // only the low byte selects the slot
  uint16_t number;  // parameter number, register or object index
  uint8_t subindex;
  uint8_t type;        // parameter type
  uint16_t timeoutMs;  // always kRemoteTimeoutMs
  uint8_t result;
  uint32_t value;
  char text[kRemoteTextSize + 1];  // STRING values, NUL-terminated
};

// The value size of a parameter type in bytes (0 for STRING and unknown
// types).
uint32_t RemoteTypeSize(uint8_t type);
// The parameter type of an IEC type code, 0 when it is not accepted.
uint8_t RemoteTypeOfIec(uint8_t iecType);

// The four request functions: each fills req->result.
void RemoteParReadNumber(RemoteRequest* req);
void RemoteParReadString(RemoteRequest* req);
void RemoteParWriteNumber(RemoteRequest* req);
void RemoteParWriteString(RemoteRequest* req);

// Clears the 256 slots, looks the device functions up again (one that is
// not found keeps the function of an earlier start), assigns the slots of
// the "remote_device" plug-in parameters and marks the service initialised
// and ready.
void RemoteParInit();
// Assigns a slot: 1, or 0 when the slot is taken, the kind unknown, a Modbus
// RTU slave number out of 1..247, or the needed device function absent or
// refusing (Modbus TCP gives no handle).
uint32_t RemoteParAssignNode(uint32_t slot, uint8_t kind, uint32_t address);
// Reads one "remote_device" plug-in parameter, "<slot> <kind> <address>":
// slot 0 to 255; kind "local", "modbus_rtu", "modbus_tcp" or "canopen";
// address none for "local", the slave number 1 to 247, an IPv4 address
// a.b.c.d, or the node number 1 to 127. RemoteParInit assigns each one that
// reads, and logs each that does not or that the assignment refuses.
bool RemoteDeviceParse(const char* text, uint32_t* slot, uint8_t* kind, uint32_t* address);
// After it every request gives kRemoteNotReady (until RemoteParInit).
void RemoteParSetNotReady();

// The HMI start and stop of the PLC program's HMI: the device table and the
// cache's service thread (with the plug-in parameter "remote_params"), and
// the input's ready flag.
void HmiStart();
void HmiStop();

extern "C" {
// Reads a remote parameter into *out, stored by the IEC type (one byte for
// BOOL, SINT, USINT and BYTE, two for INT, UINT and WORD, four for DINT,
// UDINT, DWORD and REAL; a STRING gets up to 32 characters and its NUL):
// the result code.
uint32_t Video_GetParam(uint32_t device, uint32_t number, uint32_t subindex, void* out, uint8_t iecType);
// Writes the value at `value` (as many bytes as the IEC type has; a STRING
// is NUL-terminated and cut to 32 characters): the result code.
uint32_t Video_SetParam(uint32_t device, uint32_t number, uint32_t subindex, const void* value, uint8_t iecType);
}

// The CANopen SDO records handed to the outside functions (little-endian,
// 28 bytes each).
struct RemoteSdoUpload {
  uint32_t reserved;
  uint16_t index;
  uint8_t subindex;
  uint8_t node;
  uint32_t timeoutMs;
  uint32_t unused;
  uint32_t abortCode;  // written by the callee; 0 done
  uint32_t value;      // written by the callee
  uint32_t size;       // 1, 2 or 4; 32 for a text
};
static_assert(sizeof(RemoteSdoUpload) == 28);
static_assert(offsetof(RemoteSdoUpload, index) == 4);
static_assert(offsetof(RemoteSdoUpload, node) == 7);
static_assert(offsetof(RemoteSdoUpload, abortCode) == 16);
static_assert(offsetof(RemoteSdoUpload, value) == 20);
static_assert(offsetof(RemoteSdoUpload, size) == 24);

struct RemoteSdoDownload {
  uint32_t reserved;
  uint16_t index;
  uint8_t subindex;
  uint8_t node;
  uint32_t size;
  uint32_t value;  // for a text its first four bytes
  uint32_t timeoutMs;
  uint32_t unused;
  uint32_t abortCode;  // written by the callee; 0 done
};
static_assert(sizeof(RemoteSdoDownload) == 28);
static_assert(offsetof(RemoteSdoDownload, size) == 8);
static_assert(offsetof(RemoteSdoDownload, value) == 12);
static_assert(offsetof(RemoteSdoDownload, timeoutMs) == 16);
static_assert(offsetof(RemoteSdoDownload, abortCode) == 24);

// The signatures of the device functions that other modules register under
// the names below.
using RemoteModbusRtuGetFn = int16_t (*)(uint8_t handle, uint16_t reg, uint8_t dataType, void* buffer,
                                         uint16_t timeoutMs, uint8_t, uint8_t);
using RemoteModbusTcpGetFn = int16_t (*)(uint8_t handle, uint16_t reg, uint8_t dataType, void* buffer,
                                         uint16_t timeoutMs, uint8_t);
using RemoteModbusRtuSetFn = int16_t (*)(uint8_t handle, uint16_t reg, uint8_t dataType, uint32_t value,
                                         uint16_t timeoutMs, uint8_t, uint8_t);
using RemoteModbusTcpSetFn = int16_t (*)(uint8_t handle, uint16_t reg, uint8_t dataType, uint32_t value,
                                         uint16_t timeoutMs, uint8_t);
using RemoteModbusRtuAssignFn = int32_t (*)(uint8_t slave, uint8_t slave2);
using RemoteModbusTcpAssignedFn = int32_t (*)(const char* address, uint8_t unit);
using RemoteSdoUploadFn = int32_t (*)(RemoteSdoUpload* record);
using RemoteSdoDownloadFn = int32_t (*)(RemoteSdoDownload* record);

constexpr const char* kRemoteRtuGetName = "ModbusRTU_SlaveGetRegisters";
constexpr const char* kRemoteRtuSetName = "ModbusRTU_SlaveSetRegisters";
constexpr const char* kRemoteRtuAssignName = "ModbusRTU_SlaveAssign";
constexpr const char* kRemoteTcpGetName = "ModbusTCP_SlaveGetRegisters";
constexpr const char* kRemoteTcpSetName = "ModbusTCP_SlaveSetRegisters";
constexpr const char* kRemoteTcpAssignedName = "ModbusTCP_IsSlaveAssigned";
constexpr const char* kRemoteSdoDownloadName = "sysCOPM_Sdo_DownloadRequest";
constexpr const char* kRemoteSdoUploadName = "sysCOPM_Sdo_UploadRequest";

// Modbus results that mean something of their own.
constexpr int16_t kModbusNoRegister = -323;
constexpr int16_t kModbusTooLong = -324;
