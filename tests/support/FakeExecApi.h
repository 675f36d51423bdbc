// A fake core API table for module tests (plug-ins, HMI): logging into a
// list, a registry of functions by name, data blocks by type and number, a
// settable "current task", a host block with a working directory, parameters
// and IDE command tables recorded. One instance at a time (the table's
// function pointers reach it through a global); not thread-safe except the
// log, which module threads may call.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KwExecAPI.h"
#include "KwGdb.h"
#include "KwHost.h"
#include "KwTcb.h"

class FakeExecApi {
 public:
  FakeExecApi();
  ~FakeExecApi();
  FakeExecApi(const FakeExecApi&) = delete;
  FakeExecApi& operator=(const FakeExecApi&) = delete;

  KwExecAPI api{};
  HostInitBlock host{};

  // Registry: KwFindFunction answers these names exactly.
  void AddFunction(const std::string& name, void* function) { functions[name] = function; }
  std::map<std::string, void*> functions;

  // Data blocks: KwGetDataBlockAddress(type & 3, number, index) answers
  // these, at address + index x elementSize (a size of 0 ignores the index).
  void AddDataBlock(uint32_t type, uint32_t number, void* address, uint32_t elementSize = 0) {
    blocks[{type & 3u, number}] = address;
    elementSizes[{type & 3u, number}] = elementSize;
  }
  std::map<std::pair<uint32_t, uint32_t>, void*> blocks;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> elementSizes;

  // KwGetCurrentTcb answers this (nullptr: not a PLC task).
  TCB* currentTcb = nullptr;

  // Every KwLog line as "text" (level in logLevels at the same index).
  std::vector<std::string> Logs() const;
  std::vector<uint32_t> LogLevels() const;
  bool Logged(const std::string& text) const;            // an exact line
  bool LoggedContaining(const std::string& part) const;  // a line containing part
  void ClearLogs();

  // IDE command tables handed to GdbRegisterCommandTable and close
  // callbacks handed to GdbAddCloseCallback; both refused (0) while
  // refuseRegistrations is set.
  std::vector<const GdbCommand*> commandTables;
  std::vector<void (*)(uint32_t)> closeCallbacks;
  bool refuseRegistrations = false;

  // Replies of command handlers (GdbReplyData, GdbReplyStatus).
  struct Reply {
    GdbConnection* connection;
    uint8_t status;
    std::vector<uint8_t> data;
  };
  std::vector<Reply> replies;

  // Byte output of connections (GdbPutChar, GdbFlush; any thread): what each
  // flush sent.
  struct Piece {
    GdbConnection* connection;
    std::vector<uint8_t> bytes;
  };
  std::vector<Piece> Flushed() const;

  // KwGetRuntimeData answers these by index; KwGetRealtimeAffinity and
  // KwGetBackgroundAffinity these masks.
  std::vector<RuntimeData*> runtimes;
  uint64_t realtimeAffinity = 0;
  uint64_t backgroundAffinity = 0;

  // Parameters answered by KwGetParameter / written by KwSetParameter:
  // number -> raw bytes.
  std::map<uint16_t, std::vector<uint8_t>> parameters;

  // System status answered by KwXGetSystemStatus.
  uint32_t systemStatus = 4;
  uint64_t nowNs = 0;  // GetTime_ns/us/ms answer this when nonzero, else the real clock

 private:
  mutable std::mutex outputMutex_;
  std::map<GdbConnection*, std::vector<uint8_t>> pending_;
  std::vector<Piece> flushed_;
  mutable std::mutex logMutex_;
  std::vector<std::string> logs_;
  std::vector<uint32_t> levels_;
  friend struct FakeExecApiAccess;
};
