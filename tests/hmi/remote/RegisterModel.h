// A test module for the remote parameters: functions registered in the fake
// core under the names of the Modbus RTU, Modbus TCP and CANopen SDO
// functions, backed by an in-memory register model that records every call.
// One model at a time; its functions may be called from any thread.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeExecApi.h"
#include "HmiRemote.h"
#include "kw_clock.h"

class RegisterModel {
 public:
  RegisterModel() { g_model = this; }
  ~RegisterModel() { g_model = nullptr; }
  RegisterModel(const RegisterModel&) = delete;
  RegisterModel& operator=(const RegisterModel&) = delete;

  // Registers every device function in the fake core.
  void RegisterAll(FakeExecApi& core) {
    core.AddFunction(kRemoteRtuGetName, reinterpret_cast<void*>(&RtuGet));
    core.AddFunction(kRemoteRtuSetName, reinterpret_cast<void*>(&RtuSet));
    core.AddFunction(kRemoteRtuAssignName, reinterpret_cast<void*>(&RtuAssign));
    core.AddFunction(kRemoteTcpGetName, reinterpret_cast<void*>(&TcpGet));
    core.AddFunction(kRemoteTcpSetName, reinterpret_cast<void*>(&TcpSet));
    core.AddFunction(kRemoteTcpAssignedName, reinterpret_cast<void*>(&TcpAssigned));
    core.AddFunction(kRemoteSdoUploadName, reinterpret_cast<void*>(&SdoUpload));
    core.AddFunction(kRemoteSdoDownloadName, reinterpret_cast<void*>(&SdoDownload));
  }

  // Modbus registers by (handle, register): 16 bits each.
  void SetRegister(uint8_t handle, uint16_t reg, uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    registers_[Key(handle, reg)] = value;
  }
  uint16_t Register(uint8_t handle, uint16_t reg) {
    std::lock_guard<std::mutex> lock(mutex_);
    return registers_[Key(handle, reg)];
  }
  // CANopen objects by (node, index, subindex): 32 bits each.
  void SetObject(uint8_t node, uint16_t index, uint8_t sub, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_[ObjectKey(node, index, sub)] = value;
  }
  uint32_t Object(uint8_t node, uint16_t index, uint8_t sub) {
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_[ObjectKey(node, index, sub)];
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  // The answers of the next calls: a Modbus result (0: the model's own), an
  // SDO abort code, the handle that ModbusTCP_IsSlaveAssigned gives.
  std::atomic<int> modbusResult{0};
  std::atomic<uint32_t> sdoAbort{0};
  std::atomic<int32_t> tcpHandle{3};
  // Every device call sleeps this long (a slow device), and says meanwhile
  // that it is inside a call.
  std::atomic<uint32_t> delayMs{0};
  std::atomic<bool> hold{false};  // every call waits while set
  std::atomic<int> held{0};       // calls that waited for `hold`
  std::atomic<int> inCall{0};
  std::atomic<int> callsEnded{0};

 private:
  static uint32_t Key(uint8_t handle, uint16_t reg) { return uint32_t{handle} << 16 | reg; }
  static uint32_t ObjectKey(uint8_t node, uint16_t index, uint8_t sub) {
    return uint32_t{node} << 24 | uint32_t{index} << 8 | sub;
  }

  void Record(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[160];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(text);
  }

  // Brackets every device call: the slow device's wait.
  struct InCall {
    explicit InCall(RegisterModel* m) : model(m) {
      model->inCall.fetch_add(1);
      if (model->hold.load()) {
        model->held.fetch_add(1);
        while (model->hold.load()) KwSleepMs(1);
      }
      if (uint32_t ms = model->delayMs.load()) KwSleepMs(ms);
    }
    ~InCall() {
      model->inCall.fetch_sub(1);
      model->callsEnded.fetch_add(1);
    }
    RegisterModel* model;
  };

  int16_t Get(const char* bus, uint8_t handle, uint16_t reg, uint8_t type, void* buffer, uint16_t timeout) {
    InCall call(this);
    Record("%s get h=%u r=%u t=%u to=%u", bus, handle, reg, type, timeout);
    if (modbusResult.load() != 0) return static_cast<int16_t>(modbusResult.load());
    // Data types 6, 7 and 9 take two registers (low first); 10, 0, 1, 3
    // and 4 one; anything else is refused.
    uint32_t v = 0;
    switch (type) {
      case 6:
      case 7:
      case 9:
        v = uint32_t{Register(handle, reg)} | uint32_t{Register(handle, static_cast<uint16_t>(reg + 1))} << 16;
        break;
      case 0:
      case 1:
      case 3:
      case 4:
      case 10: v = Register(handle, reg); break;
      default: return -1;
    }
    memcpy(buffer, &v, sizeof(v));
    return 0;
  }

  int16_t Set(const char* bus, uint8_t handle, uint16_t reg, uint8_t type, uint32_t value, uint16_t timeout,
              uint8_t flag) {
    InCall call(this);
    Record("%s set h=%u r=%u t=%u v=0x%x to=%u f=%u", bus, handle, reg, type, value, timeout, flag);
    if (modbusResult.load() != 0) return static_cast<int16_t>(modbusResult.load());
    SetRegister(handle, reg, static_cast<uint16_t>(value));
    return 0;
  }

  static int16_t RtuGet(uint8_t h, uint16_t r, uint8_t t, void* b, uint16_t to, uint8_t, uint8_t) {
    return g_model->Get("rtu", h, r, t, b, to);
  }
  static int16_t TcpGet(uint8_t h, uint16_t r, uint8_t t, void* b, uint16_t to, uint8_t) {
    return g_model->Get("tcp", h, r, t, b, to);
  }
  static int16_t RtuSet(uint8_t h, uint16_t r, uint8_t t, uint32_t v, uint16_t to, uint8_t f, uint8_t) {
    return g_model->Set("rtu", h, r, t, v, to, f);
  }
  static int16_t TcpSet(uint8_t h, uint16_t r, uint8_t t, uint32_t v, uint16_t to, uint8_t f) {
    return g_model->Set("tcp", h, r, t, v, to, f);
  }
  static int32_t RtuAssign(uint8_t a, uint8_t b) {
    g_model->Record("rtu assign %u %u", a, b);
    return 1;
  }
  static int32_t TcpAssigned(const char* address, uint8_t unit) {
    g_model->Record("tcp assigned %s %u", address, unit);
    return g_model->tcpHandle.load();
  }
  static int32_t SdoUpload(RemoteSdoUpload* r) {
    InCall call(g_model);
    g_model->Record("sdo upload n=%u i=0x%x s=%u size=%u to=%u", r->node, r->index, r->subindex, r->size, r->timeoutMs);
    r->abortCode = g_model->sdoAbort.load();
    if (r->abortCode == 0) r->value = g_model->Object(r->node, r->index, r->subindex);
    return 0;
  }
  static int32_t SdoDownload(RemoteSdoDownload* r) {
    InCall call(g_model);
    g_model->Record("sdo download n=%u i=0x%x s=%u size=%u v=0x%x to=%u", r->node, r->index, r->subindex, r->size,
                    r->value, r->timeoutMs);
    r->abortCode = g_model->sdoAbort.load();
    if (r->abortCode == 0) g_model->SetObject(r->node, r->index, r->subindex, r->value);
    return 0;
  }

  static inline RegisterModel* g_model = nullptr;
  std::mutex mutex_;
  std::map<uint32_t, uint16_t> registers_;
  std::map<uint32_t, uint32_t> objects_;
  std::vector<std::string> calls_;
};
