// A fake execution core for the run-time module's tests: the API table and
// the run-time services as test doubles that record their calls, the task
// records, data-block and function descriptors of three tasks, an IEC library
// descriptor, a code file store in memory and the memory areas.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KwExecAPI.h"
#include "KwRuntimeData.h"
#include "KwRuntimeServices.h"
#include "RuntimeModule.h"

extern "C" {
uint32_t InitRuntime(KwRuntimeServices* services);
struct ParEntry* GetRuntimeParDatabase(uint32_t runtimeIndex);
RuntimeData* GetRuntimeData(void);
uint32_t LinkKwExecAPI(KwExecAPI* api);
}

// The part of a task control block that the module binds.
struct FakeTcb {
  void* mainBody;
  void* initBody;
  void* bodyA;
  void* bodyB;
  uint8_t runInitOnce;
  uint32_t word24;
};

struct EndLoadCall {
  uint32_t ok;
  uint32_t mode;
  uint16_t error;
};

using TaskBody = uint32_t (*)(uint32_t);

class FakeCore {
 public:
  static constexpr uint32_t kTasks = 3;
  static constexpr uint16_t kRuntime = 0;

  // Maps the areas at the fixed addresses that the test images are built
  // for (once per process); false when the system placed them elsewhere.
  static bool MapFixedAreas();

  // Fresh module and fake core; fixed = use the fixed areas, else heap areas
  // of the same sizes.
  explicit FakeCore(bool fixed);
  ~FakeCore();

  // Parameter cell of the module's table, nullptr when not found.
  void* Parameter(uint16_t number, uint8_t* type = nullptr, uint8_t* access = nullptr) const;
  uint16_t Command() const { return *static_cast<uint16_t*>(Parameter(65037)); }
  void SetCommand(uint16_t c) { *static_cast<uint16_t*>(Parameter(65037)) = c; }
  uint32_t Result() const { return *static_cast<uint32_t*>(Parameter(65040)); }
  void SetResult(uint32_t r) { *static_cast<uint32_t*>(Parameter(65040)) = r; }
  uint16_t LoadRequest() const { return *static_cast<uint16_t*>(Parameter(65034)); }
  void SetLoadRequest(uint16_t m) { *static_cast<uint16_t*>(Parameter(65034)) = m; }
  // A write of a parameter as the parameter database makes it: the value
  // into the cell, then the row's notify function (phase 1). False when the
  // module has no such parameter.
  bool WriteParameter(uint16_t number, uint16_t value);
  // One command through Manage; returns the command word afterwards.
  uint16_t Command(uint16_t c) {
    SetCommand(c);
    rd->Manage();
    return Command();
  }

  uint8_t* Code() const { return static_cast<uint8_t*>(rd->code1); }
  uint32_t* Data() const { return static_cast<uint32_t*>(rd->data); }
  // Copies an image into CODE1 as the IDE's memory writes do.
  void WriteCode(const std::vector<uint8_t>& image);
  bool AllTasksEmpty() const;

  RuntimeData* rd = nullptr;
  KwExecAPI api{};
  KwRuntimeServices services{};
  HostInitBlock host{};
  TaskDescriptor tasks[kTasks]{};
  TaskLink links[kTasks]{};
  TaskStatus status[kTasks]{};
  FakeTcb tcb[kTasks]{};
  DataBlockDescriptor blocks[2]{};
  alignas(8) uint32_t block100[4]{};
  FunctionDescriptor functions[2]{};
  uint8_t library[60]{};
  uint8_t libraryFunctions[3 * 36]{};
  uint8_t libraryBlocks[16]{};
  char codeFile[64] = "PlcCode0.bin";
  std::string targetId = "KWEXEC_AREA0";
  std::string targetComm = "TCP:127.0.0.1";

  // Code file store: name -> bytes.
  std::map<std::string, std::vector<uint8_t>> files;
  enum class Stream { none, load, save } stream = Stream::none;
  std::string streamName;
  std::vector<uint8_t> saving;
  bool failInitSave = false;
  bool failWrite = false;
  bool failEndSave = false;  // as a failed flush or sync: the stream stays open
  int codeFileOpens = 0;
  int codeFileCloses = 0;

  uint32_t initLoadResult = 1;
  // Called as a load begins (the load notification), before the image is checked.
  std::function<void()> onInitLoad;
  uint16_t initLoadError = 0;
  uint32_t endLoadResult = 1;
  uint16_t endLoadError = 0;
  std::vector<uint32_t> initLoads;
  std::vector<EndLoadCall> endLoads;
  int halts = 0;
  std::vector<uint32_t> runs;  // cold flags
  std::vector<std::string> hmiCalls;
  std::vector<std::string> logs;

 private:
  std::vector<uint8_t> heapData_, heapRet_, heapCode_, heapDebug_;
};

extern FakeCore* g_core;

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ImagePath(const std::string& name);
uint32_t Le32(const uint8_t* p);
// Writes the checksum of an image changed in place, when its summed part
// lengths fit the area.
void ResealImage(uint8_t* code, uint32_t areaSize);
