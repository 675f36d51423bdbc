/*
 * Answers the plug-in's symbol library calls from tables in memory. Constructing a FakeSymbols
 * installs a table of static functions, which find their instance through one global pointer and
 * work under its mutex. Workspaces, tags and groups share one map keyed by handle, and a tag
 * handle keeps only a name and a workspace, so the tag itself is looked up afresh at each use.
 * Values move in two steps: ReadGroup copies tags into the group and GetValue takes them from
 * there, while SetValue stages bytes that reach the tags with WriteGroup.
 */
#include "FakeSymbols.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {
// The library's calls carry no context argument, so the functions reach the fake through this
// pointer. It holds one instance at a time: constructing a second would redirect the calls to it.
FakeSymbols* g_fake = nullptr;
}

struct FakeSymbolsCalls {
  using Object = FakeSymbols::Object;

  // Counts the call; its injected failure or 0.
  static int32_t Enter(const char* name) {
    // The caller must hold the mutex, as both maps are touched here. The count rises even when an
    // injected failure follows, so tests can count failed attempts too.
    FakeSymbols& f = *g_fake;
    ++f.calls[name];
    auto it = f.failures.find(name);
    return it == f.failures.end() ? 0 : it->second;
  }

  // A handle of another kind is treated like an unknown one. The pointer stays valid while other
  // objects are added, since map nodes do not move, but not past the erasure of its own entry.
  static Object* Find(KwSymHandle h, int kind) {
    auto it = g_fake->objects_.find(h);
    return it == g_fake->objects_.end() || it->second.kind != kind ? nullptr : &it->second;
  }

  // Handles count up from 101 and a released number is not handed out again, so a stale handle is
  // not found rather than naming a newer object.
  static KwSymHandle Add(Object o) {
    KwSymHandle h = ++g_fake->next_;
    g_fake->objects_[h] = std::move(o);
    return h;
  }

  // The tag that a tag handle names, or nullptr.
  static FakeTag* TagOf(KwSymHandle h) {
    // Resolution goes from tag to workspace to table. Once its workspace is closed a tag handle
    // yields nullptr, although its own entry stays in the map until CloseTag.
    Object* t = Find(h, 1);
    if (t == nullptr) return nullptr;
    Object* ws = Find(t->workspace, 0);
    if (ws == nullptr) return nullptr;
    auto& tags = ws->local ? g_fake->local : g_fake->remote[ws->target];
    auto it = tags.find(t->target);
    return it == tags.end() ? nullptr : &it->second;
  }

  static int32_t Init() {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    // Only the count matters here; the result is dropped, so an entry for "Init" in failures
    // changes nothing.
    Enter("Init");
    return 0;
  }

  static int32_t OpenWorkspace(uint32_t, const KwSymWorkspaceParams* p, KwSymHandle* ws) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    Object o;
    // Local opens are counted as "OpenLocal" and fail through localOpenResult. A failure set for
    // "OpenWorkspace" thus hits remote targets alone, which lets a test load a configuration while
    // its endpoints stay disconnected.
    if (p->kind == KWSYM_WORKSPACE_LOCAL) {
      ++g_fake->calls["OpenLocal"];
      if (g_fake->localOpenResult != 0) return g_fake->localOpenResult;
      if (p->server != g_fake->serverHandle) return KWSYM_E_SERVER;
      o.local = true;
    } else {
      if (int32_t rc = Enter("OpenWorkspace")) return rc;
      o.target = std::string(p->host) + ":" + std::to_string(p->port);
      if (g_fake->remote.count(o.target) == 0) return KWSYM_E_CONNECT;
    }
    *ws = Add(o);
    return 0;
  }

  static int32_t CloseWorkspace(KwSymHandle ws) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    Enter("CloseWorkspace");
    // The workspace's tags and groups are not removed with it, so one that was not released on its
    // own still shows in Live().
    return g_fake->objects_.erase(ws) != 0 ? 0 : KWSYM_E_HANDLE;
  }

  static int32_t IsValidWorkspace(KwSymHandle ws) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("IsValidWorkspace")) return rc;
    // Works once and then resets itself. The object stays in the map, so the caller still has to
    // close the workspace it was told is invalid. An injected failure returns earlier and leaves
    // the flag set.
    if (g_fake->invalidateNext) {
      g_fake->invalidateNext = false;
      return KWSYM_E_LINK;
    }
    return Find(ws, 0) != nullptr ? 0 : KWSYM_E_HANDLE;
  }

  static int32_t GetGlobalTag(KwSymHandle ws, const char* name, KwSymHandle* tag) {
    // The kind of workspace is found in a short locked scope of its own, because the wait below
    // must not hold the mutex: other exchange threads and the test's Calls() would block on it.
    bool remote = false;
    {
      std::lock_guard<std::mutex> lock(g_fake->mutex);
      Object* w = Find(ws, 0);
      remote = w != nullptr && !w->local;
    }
    // Counted once per look-up, before the polling starts, so a test can wait for heldLookups to
    // rise and know that a thread has arrived here.
    if (remote && g_fake->holdRemoteLookups) ++g_fake->heldLookups;
    while (remote && g_fake->holdRemoteLookups) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter(remote ? "GetGlobalTag" : "GetLocalTag")) return rc;
    // Looked up again since the workspace may have been closed during the wait; the pointer from
    // the first scope cannot be relied on.
    Object* w = Find(ws, 0);
    if (w == nullptr) return KWSYM_E_HANDLE;
    auto& tags = w->local ? g_fake->local : g_fake->remote[w->target];
    if (tags.count(name) == 0) return KWSYM_E_NOT_FOUND;
    Object t;
    t.kind = 1;
    t.target = name;
    t.workspace = ws;
    *tag = Add(t);
    return 0;
  }

  static int32_t GetTagAddress(KwSymHandle tag, void** address) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("GetTagAddress")) return rc;
    FakeTag* t = TagOf(tag);
    if (t == nullptr) return KWSYM_E_HANDLE;
    *address = t->address;
    return 0;
  }

  static int32_t GetTagDataType(KwSymHandle tag, char* buffer, uint16_t* size) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("GetTagDataType")) return rc;
    FakeTag* t = TagOf(tag);
    if (t == nullptr) return KWSYM_E_HANDLE;
    // On entry *size is the capacity of the buffer, terminator included: "DINT" needs 5 bytes. A
    // type that does not fit is refused, not cut.
    if (t->type.size() + 1 > *size) return KWSYM_E_BUFFER;
    memcpy(buffer, t->type.c_str(), t->type.size() + 1);
    return 0;
  }

  static int32_t GetTagDataSize(KwSymHandle tag, uint32_t* size) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("GetTagDataSize")) return rc;
    FakeTag* t = TagOf(tag);
    if (t == nullptr) return KWSYM_E_HANDLE;
    *size = static_cast<uint32_t>(t->value.size());
    return 0;
  }

  static int32_t IsTagReadOnly(KwSymHandle tag, uint8_t* readOnly) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("IsTagReadOnly")) return rc;
    FakeTag* t = TagOf(tag);
    if (t == nullptr) return KWSYM_E_HANDLE;
    *readOnly = t->readOnly ? 1 : 0;
    return 0;
  }

  static int32_t CloseTag(KwSymHandle tag) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    Enter("CloseTag");
    // The kind is checked before erasing, so the handle of a group or workspace is refused here
    // and stays open.
    return Find(tag, 1) != nullptr && g_fake->objects_.erase(tag) != 0 ? 0 : KWSYM_E_HANDLE;
  }

  static int32_t CreateGroup(KwSymHandle ws, KwSymHandle* group) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("CreateGroup")) return rc;
    if (Find(ws, 0) == nullptr) return KWSYM_E_HANDLE;
    Object g;
    g.kind = 2;
    g.workspace = ws;
    *group = Add(g);
    return 0;
  }

  static int32_t DeleteGroup(KwSymHandle group) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    Enter("DeleteGroup");
    return Find(group, 2) != nullptr && g_fake->objects_.erase(group) != 0 ? 0 : KWSYM_E_HANDLE;
  }

  static int32_t AddTagToGroup(KwSymHandle group, KwSymHandle tag) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("AddTagToGroup")) return rc;
    Object* g = Find(group, 2);
    if (g == nullptr || Find(tag, 1) == nullptr) return KWSYM_E_HANDLE;
    g->members.push_back(tag);
    return 0;
  }

  static int32_t ReadGroup(KwSymHandle group) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("ReadGroup")) return rc;
    Object* g = Find(group, 2);
    if (g == nullptr) return KWSYM_E_HANDLE;
    // Takes a snapshot: later changes to a tag are not seen by GetValue until the next read. If a
    // member fails to resolve, the members before it have already been refreshed.
    for (KwSymHandle m : g->members) {
      FakeTag* t = TagOf(m);
      if (t == nullptr) return KWSYM_E_HANDLE;
      g->values[m] = t->value;
    }
    return 0;
  }

  static int32_t GetValue(KwSymHandle group, KwSymHandle tag, void* destination, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("GetTagValueFromGroup")) return rc;
    Object* g = Find(group, 2);
    // A value exists only after a ReadGroup or SetValue for this tag. An unknown group gives the
    // same result as a missing value.
    if (g == nullptr || g->values.count(tag) == 0) return KWSYM_E_NO_VALUE;
    // The size must match exactly; a larger destination is refused as well.
    if (g->values[tag].size() != size) return KWSYM_E_SIZE;
    memcpy(destination, g->values[tag].data(), size);
    return 0;
  }

  static int32_t SetValue(KwSymHandle group, KwSymHandle tag, const void* source, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("SetTagValueIntoGroup")) return rc;
    Object* g = Find(group, 2);
    if (g == nullptr) return KWSYM_E_HANDLE;
    const auto* bytes = static_cast<const uint8_t*>(source);
    // Only staged in the group: the tag keeps its old bytes until WriteGroup. Neither membership
    // nor size is checked against the tag.
    g->values[tag].assign(bytes, bytes + size);
    return 0;
  }

  static int32_t WriteGroup(KwSymHandle group) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    if (int32_t rc = Enter("WriteGroup")) return rc;
    Object* g = Find(group, 2);
    if (g == nullptr) return KWSYM_E_HANDLE;
    // Writes whatever the group holds, including values left there by ReadGroup. If a tag no
    // longer resolves, those before it stay written and the staged values are kept; after success
    // they are cleared, so a second write without new values changes nothing.
    for (auto& [tag, value] : g->values) {
      FakeTag* t = TagOf(tag);
      if (t == nullptr) return KWSYM_E_HANDLE;
      t->value = value;
    }
    g->values.clear();
    return 0;
  }
};

namespace {
// Filled by position, so the order must follow the members of TbSymOps. Several functions share a
// signature, such as CloseTag and DeleteGroup, and the compiler would accept them swapped.
const TbSymOps kFakeOps = {
    FakeSymbolsCalls::Init,           FakeSymbolsCalls::OpenWorkspace,
    FakeSymbolsCalls::CloseWorkspace, FakeSymbolsCalls::IsValidWorkspace,
    FakeSymbolsCalls::GetGlobalTag,   FakeSymbolsCalls::GetTagAddress,
    FakeSymbolsCalls::GetTagDataType, FakeSymbolsCalls::GetTagDataSize,
    FakeSymbolsCalls::IsTagReadOnly,  FakeSymbolsCalls::CloseTag,
    FakeSymbolsCalls::CreateGroup,    FakeSymbolsCalls::DeleteGroup,
    FakeSymbolsCalls::AddTagToGroup,  FakeSymbolsCalls::ReadGroup,
    FakeSymbolsCalls::GetValue,       FakeSymbolsCalls::SetValue,
    FakeSymbolsCalls::WriteGroup,
};
}  // namespace

FakeSymbols::FakeSymbols() {
  // Set before the table is installed, because the functions use the pointer without checking it.
  g_fake = this;
  TbSetSymOps(&kFakeOps);
}

FakeSymbols::~FakeSymbols() {
  // The table goes first and the pointer after it, the reverse of the constructor. Threads that
  // still make calls must have ended by now.
  TbSetSymOps(nullptr);
  g_fake = nullptr;
}

int FakeSymbols::Calls(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  // A name that was not called yet gives 0. The mutex is not recursive, so a test must not hold it
  // when calling this or Live().
  return calls[name];
}

int FakeSymbols::Live() {
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int>(objects_.size());
}
