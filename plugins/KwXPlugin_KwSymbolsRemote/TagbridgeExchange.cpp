// The exchange cycle: connecting an endpoint's remote workspace, its read and
// write groups, the passes of its TaskDataExchange thread, and the stop.
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "Tagbridge.h"
#include "TagbridgeSym.h"
#include "kw_clock.h"
#include "kw_join.h"
#include "kw_thread.h"

namespace {

constexpr uint32_t kReportLimit = 9;
constexpr size_t kThreadStack = 81920;

// The pause between passes ends early when the stop flag is set.
std::mutex g_wakeMutex;
std::condition_variable g_wake;

// Counts the error; logs and reports it while the counter allows.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...) {
  if (static_cast<uint32_t>(++Tb().reportCount) > kReportLimit) return;
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  KwModLog(1, "!! Tagbridge: %s", text);
  const KwExecAPI* api = KwModApi();
  if (api != nullptr && api->KwRuntimeErrorMessage != nullptr)
    api->KwRuntimeErrorMessage(0, AddressOf(text), 0, 0, 0, 0);
}

void SetError(TbEndpoint& e, uint32_t index, int32_t code) {
  e.error = code;
  TbSetEndpointError(index, code);
}

// Releases the groups and the remote tags of an endpoint.
void ReleaseGroupsAndTags(TbEndpoint& e) {
  const TbSymOps& sym = TbSym();
  if (e.inputGroup != 0) sym.DeleteGroup(e.inputGroup);
  if (e.outputGroup != 0) sym.DeleteGroup(e.outputGroup);
  e.inputGroup = e.outputGroup = 0;
  for (auto* side : {&e.inputs, &e.outputs}) {
    for (TbMapping& m : *side) {
      if (m.tagOpened) sym.CloseTag(m.remoteTag);
      m.tagOpened = m.inGroup = false;
      m.remoteTag = 0;
    }
  }
}

// Opens the remote tags of one side and adds them to a new group; false with
// the endpoint's error set when one fails.
bool ConnectSide(TbEndpoint& e, uint32_t index, bool input) {
  const TbSymOps& sym = TbSym();
  std::vector<TbMapping>& mappings = input ? e.inputs : e.outputs;
  KwSymHandle& group = input ? e.inputGroup : e.outputGroup;
  if (mappings.empty()) return true;
  if (int32_t rc = sym.CreateGroup(e.workspace, &group)) {
    group = 0;
    SetError(e, index, kTbOpenGroup);
    Report("Unable to open group, endpoint %s error %d", e.caption, rc);
    return false;
  }
  const char* side = input ? "input" : "output";
  for (uint32_t i = 0; i < mappings.size(); ++i) {
    TbMapping& m = mappings[i];
    // `format` takes the side, the index, the remote name, the caption and
    // the library's result, in this order.
    auto fail = [&](int32_t code, const char* format, int32_t rc) {
      e.failingInput = input ? static_cast<int16_t>(i) : -1;
      e.failingOutput = input ? -1 : static_cast<int16_t>(i);
      SetError(e, index, code);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      Report(format, side, i, m.remoteName, e.caption, static_cast<int>(rc));
#pragma GCC diagnostic pop
      return false;
    };
    // A stop does not wait for the rest of a long list.
    if (e.stop) return false;
    if (int32_t rc = sym.GetGlobalTag(e.workspace, m.remoteName, &m.remoteTag))
      return fail(input ? kTbInGetTag : kTbOutGetTag, "Unable to get tag for %s %u (%s), endpoint %s error %d", rc);
    m.tagOpened = true;
    char type[kTbNameSize] = {};
    uint16_t typeSize = sizeof(type);
    if (int32_t rc = sym.GetTagDataType(m.remoteTag, type, &typeSize))
      return fail(input ? kTbInGetType : kTbOutGetType, "Unable to get data type for %s %u (%s), endpoint %s error %d",
                  rc);
    type[sizeof(type) - 1] = '\0';
    if (strcmp(type, m.localType) != 0)
      return fail(input ? kTbInType : kTbOutType, "Type mismatch for %s %u (%s), endpoint %s error %d", 0);
    uint32_t size = 0;
    if (int32_t rc = sym.GetTagDataSize(m.remoteTag, &size))
      return fail(input ? kTbInGetSize : kTbOutGetSize, "Unable to get data size for %s %u (%s), endpoint %s error %d",
                  rc);
    if (size != m.size)
      return fail(input ? kTbInSize : kTbOutSize, "Size mismatch for %s %u (%s), endpoint %s error %d", 0);
    if (!input) {
      uint8_t readOnly = 0;
      if (int32_t rc = sym.IsTagReadOnly(m.remoteTag, &readOnly))
        return fail(kTbOutGetReadOnly, "Unable to get ro property for %s %u (%s), endpoint %s error %d", rc);
      if (readOnly != 0) return fail(kTbOutReadOnly, "Variable %s %u (%s), endpoint %s is readonly, error %d", 0);
    }
    if (int32_t rc = sym.AddTagToGroup(group, m.remoteTag))
      return fail(kTbAddToGroup,
                  input ? "Unable to add tag to input group: %s %u (%s), endpoint %s error %d"
                        : "Unable to add tag to ouput group: %s %u (%s), endpoint %s error %d",
                  rc);
    m.inGroup = true;
  }
  return true;
}

void Connect(TbEndpoint& e, uint32_t index) {
  const TbSymOps& sym = TbSym();
  ReleaseGroupsAndTags(e);
  if (e.workspaceOpen) sym.CloseWorkspace(e.workspace);
  e.workspaceOpen = false;
  e.connected = false;
  const int32_t rc = sym.OpenWorkspace(e.plcArea, &e.params, &e.workspace);
  if (rc != 0 && rc != kTbWorkspaceAlreadyOpen) {
    SetError(e, index, kTbConnect);
    Report("Unable to connect to endpoint %s error %d", e.caption, static_cast<int>(rc));
    TbDisconnect(e);
    return;
  }
  e.workspaceOpen = true;
  if (!ConnectSide(e, index, true) || !ConnectSide(e, index, false)) {
    TbDisconnect(e);
    return;
  }
  e.failingInput = e.failingOutput = 0;
  SetError(e, index, 0);
  e.connected = true;
}

// Steps 3 and 4 of a pass: false after an error (the endpoint is then
// disconnected by the caller).
bool Exchange(TbEndpoint& e, uint32_t index) {
  const TbSymOps& sym = TbSym();
  if (e.inputGroup != 0) {
    if (int32_t rc = sym.ReadGroup(e.inputGroup)) {
      SetError(e, index, kTbReadGroup);
      Report("Failed to read input group, endpoint %s error %d", e.caption, static_cast<int>(rc));
      return false;
    }
    for (size_t i = 0; i < e.inputs.size(); ++i) {
      TbMapping& m = e.inputs[i];
      if (!m.inGroup) continue;
      if (int32_t rc = sym.GetTagValueFromGroup(e.inputGroup, m.remoteTag, m.localAddress, m.size)) {
        SetError(e, index, kTbReadInput);
        Report("Failed to read input %zu (%s), endpoint %s error %d", i, m.remoteName, e.caption, static_cast<int>(rc));
        return false;
      }
    }
  }
  if (e.outputGroup != 0) {
    for (size_t i = 0; i < e.outputs.size(); ++i) {
      TbMapping& m = e.outputs[i];
      if (!m.inGroup) continue;
      if (int32_t rc = sym.SetTagValueIntoGroup(e.outputGroup, m.remoteTag, m.localAddress, m.size)) {
        SetError(e, index, kTbWriteOutput);
        Report("Failed to write output %zu (%s), endpoint %s error %d", i, m.remoteName, e.caption,
               static_cast<int>(rc));
        return false;
      }
    }
    if (int32_t rc = sym.WriteGroup(e.outputGroup)) {
      SetError(e, index, kTbWriteGroup);
      Report("Failed to write output group, endpoint %s error %d", e.caption, static_cast<int>(rc));
      return false;
    }
  }
  return true;
}

void Pass(TbEndpoint& e, uint32_t index) {
  if (!Tb().loaded.load() || e.stop) return;
  if (!e.connected) Connect(e, index);
  if (!e.connected) return;
  if (TbSym().IsValidWorkspace(e.workspace) != 0) {
    Connect(e, index);
    if (!e.connected) return;
  }
  if (!Exchange(e, index) && e.workspaceOpen) TbDisconnect(e);
}

// The thread works on its own record only, through the pointer it was given:
// a record outlives its thread (see TbFreeEndpoints).
void* TaskDataExchange(void* arg) {
  TbEndpoint& e = *static_cast<TbEndpoint*>(arg);
  const uint32_t index = e.index;
  while (!e.stop) {
    Pass(e, index);
    if (index == 0 && !e.stop) TbRefreshStatus();
    std::unique_lock<std::mutex> lock(g_wakeMutex);
    g_wake.wait_for(lock, std::chrono::milliseconds(Tb().scanRateMs), [&] { return e.stop.load(); });
  }
  // The thread releases what it opened, also when its stop came too late
  // for the stopper to wait for it.
  if (e.workspaceOpen) TbDisconnect(e);
  e.threadEnded = true;
  return nullptr;
}

}  // namespace

void TbDisconnect(TbEndpoint& e) {
  ReleaseGroupsAndTags(e);
  if (e.workspaceOpen) TbSym().CloseWorkspace(e.workspace);
  e.workspace = 0;
  e.workspaceOpen = false;
  e.connected = false;
}

void TbExchangePass(uint32_t index) {
  if (index < Tb().endpoints.size()) Pass(*Tb().endpoints[index], index);
}

void TbStartThreads() {
  TbState& tb = Tb();
  const KwExecAPI* api = KwModApi();
  KwThreadOptions options;
  options.policy = SCHED_OTHER;
  options.priority = 0;
  options.stackSize = kThreadStack;
  options.name = "TaskDataExchange";
  options.cpuMask = api != nullptr && api->KwGetBackgroundAffinity != nullptr ? api->KwGetBackgroundAffinity() : 0;
  options.niceIncrement = 0;
  for (uint32_t i = 0; i < tb.endpoints.size(); ++i) {
    TbEndpoint& e = *tb.endpoints[i];
    e.index = i;
    e.stop = false;
    e.threadEnded = false;
    const int rc = KwStartThread(TaskDataExchange, &e, options, &e.thread);
    e.threadStarted = rc == 0;
    if (rc != 0) KwModLog(1, "!! Tagbridge: cannot start the exchange thread of endpoint %u, error %d", i, rc);
  }
}

bool TbStopThreads() {
  TbState& tb = Tb();
  {
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    for (auto& e : tb.endpoints) e->stop = true;
  }
  g_wake.notify_all();
  const uint64_t deadline = KwMonotonicMs() + kTbStopBoundMs;
  bool allEnded = true;
  for (auto& e : tb.endpoints) {
    if (!e->threadStarted) continue;
    const uint64_t now = KwMonotonicMs();
    const uint32_t left = now < deadline ? static_cast<uint32_t>(deadline - now) : 1;
    if (KwJoinThreadTimed(e->thread, left, "TaskDataExchange")) {
      e->threadStarted = false;
    } else {
      // It releases what it holds when it ends; its record stays (TbFreeEndpoints).
      pthread_detach(e->thread);
      allEnded = false;
    }
  }
  return allEnded;
}

void TbFreeEndpoints() {
  TbState& tb = Tb();
  // A thread that did not end keeps using its record: such records are kept
  // here for the rest of the process.
  static auto* abandoned = new std::vector<std::unique_ptr<TbEndpoint>>;
  for (auto& e : tb.endpoints) {
    if (e->threadStarted)
      abandoned->push_back(std::move(e));
    else if (e->workspaceOpen)
      TbDisconnect(*e);
  }
  tb.endpoints.clear();
}
