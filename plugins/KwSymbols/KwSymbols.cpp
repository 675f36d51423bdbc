// libKwSymbols.so: workspaces, tags and groups behind 32-bit handles.
//
// Every object lives in one handle table (under one lock, held only to find
// or change entries, never during network I/O). A call looks its object up,
// keeps a shared reference and works on it under the workspace's own lock,
// so a handle closed by another thread meanwhile never leaves a dangling
// pointer behind.
#include "KwSymbols.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "KwExport.h"
#include "KwLittleEndian.h"
#include "KwSymLink.h"
#include "KwSymServer.h"
#include "KwSymWire.h"

namespace {

// Largest tag the library accepts from a target.
constexpr uint32_t kMaxTagSize = 1u << 20;

// The kind is what makes the static casts in Handles valid: it is compared before an object is
// cast to its derived type.
struct Object {
  enum Kind { kWorkspace, kTag, kGroup } kind;
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
};

// What a workspace does; the remote and the local kind differ only here.
struct Workspace : Object {
  Workspace() : Object(kWorkspace) {}
  std::mutex mutex;  // one call at a time on the link
  uint32_t area = 0;
  bool open = true;                        // false once closed: tags and groups that outlive it fail
  const KwSymServerApi* server = nullptr;  // local
  KwSymLink link;                          // remote

  bool local() const { return server != nullptr; }

  // The caller holds the mutex, since a request and its reply must not mix with another call on
  // the link. A remote request for area 1 and "Motor.Speed" is "symL", the bytes 01 00 and the 11
  // name bytes, 17 in all.
  int32_t Lookup(const char* name, KwSymTagInfo* info) {
    if (!open) return KWSYM_E_WORKSPACE;
    if (local()) return server->Lookup(area, name, info);
    const size_t length = strlen(name);
    // A name that the wire format cannot carry is answered here, without a request.
    if (length > KWSYM_WIRE_NAME_MAX) return KWSYM_E_NOT_FOUND;
    std::vector<uint8_t> payload(kKwSymLookupCommand, kKwSymLookupCommand + kKwSymLookupCommandLength);
    payload.resize(payload.size() + 2);
    LePut16(&payload[kKwSymLookupCommandLength], static_cast<uint16_t>(area));
    payload.insert(payload.end(), name, name + length);
    uint8_t status = 0xFF;
    std::vector<uint8_t> reply;
    if (int32_t rc = link.Call(payload, &status, &reply)) return rc;
    if (status != 0 || reply.empty()) return KWSYM_E_PROTOCOL;
    const uint8_t result = reply[0];
    // Only these refusals are passed on as the peer's answer. Any other nonzero code counts as a
    // protocol error, so a peer cannot make up local results such as KWSYM_E_HANDLE.
    if (result == KWSYM_E_NOT_FOUND || result == KWSYM_E_NO_SYMBOLS || result == KWSYM_E_ARGUMENT) return result;
    if (result != KWSYM_OK || reply.size() < kKwSymWireFoundHead) return KWSYM_E_PROTOCOL;
    const uint8_t typeLength = reply[10];
    // The length must match exactly: type "INT" needs 11 + 3 = 14 bytes. The length byte is at
    // most 255, so the name and its NUL fit the 256 bytes of info->type.
    if (reply.size() != kKwSymWireFoundHead + typeLength || typeLength == 0) return KWSYM_E_PROTOCOL;
    // The fields are filled before the range checks below, so after KWSYM_E_PROTOCOL the record
    // may hold refused values and must be dropped. The address check catches wrap-around:
    // 0xFFFFFFF0 + 0x20 gives 0x10, which is below the address.
    info->address = LeGet32(&reply[1]);
    info->size = LeGet32(&reply[5]);
    info->readOnly = (reply[9] & kKwSymWireReadOnly) != 0 ? 1 : 0;
    memcpy(info->type, &reply[kKwSymWireFoundHead], typeLength);
    info->type[typeLength] = '\0';
    // A size or range that no variable can have is not taken from a peer.
    if (info->size == 0 || info->size > kMaxTagSize || info->address + info->size < info->address ||
        memchr(info->type, '\0', typeLength) != nullptr)
      return KWSYM_E_PROTOCOL;
    return KWSYM_OK;
  }

  // Called with the mutex held. out must have room for size bytes; the group calls pass a member's
  // buffer, which was sized from the same tag record.
  int32_t Read(uint32_t address, uint32_t size, uint8_t* out) {
    if (!open) return KWSYM_E_WORKSPACE;
    if (!local()) return link.ReadMemory(address, size, out);
    memcpy(out, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
    return KWSYM_OK;
  }

  int32_t Write(uint32_t address, uint32_t size, const uint8_t* in) {
    if (!open) return KWSYM_E_WORKSPACE;
    if (!local()) return link.WriteMemory(address, size, in);
    memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), in, size);
    return KWSYM_OK;
  }
};

// The shared workspace pointer keeps the workspace object alive after its handle is closed, so
// calls through it find open == false instead of freed memory. info is filled once before the tag
// gets its handle and not changed later, which is why the getters read it without a lock.
struct Tag : Object {
  Tag() : Object(kTag) {}
  std::shared_ptr<Workspace> workspace;
  KwSymTagInfo info{};
};

// One buffer serves both directions, so read and staged are never true together: a successful read
// replaces a staged value, and staging hides the value read. Holding the tag itself keeps the
// member working after the tag's handle is closed.
struct Member {
  KwSymHandle handle = 0;
  std::shared_ptr<Tag> tag;
  std::vector<uint8_t> value;
  bool read = false;    // value holds what the last group read got
  bool staged = false;  // value waits for the next group write
};

struct Group : Object {
  Group() : Object(kGroup) {}
  std::shared_ptr<Workspace> workspace;
  std::vector<Member> members;

  // The pointer is valid only until members grows, so use it under the same hold of the workspace
  // lock.
  Member* Find(KwSymHandle tag) {
    for (Member& m : members)
      if (m.handle == tag) return &m;
    return nullptr;
  }
};

class Handles {
 public:
  KwSymHandle Add(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Skips 0 and handles still in use once the counter wraps: after 0xFFFFFFFF comes 0, which is
    // passed over, then 1, or 2 if 1 is still open.
    do {
      ++next_;
    } while (next_ == 0 || objects_.count(next_) != 0);
    objects_[next_] = std::move(object);
    return next_;
  }

  // The reference is copied under the lock, so the object outlives a close by another thread. An
  // unknown handle and one of another kind both give nullptr.
  template <typename T>
  std::shared_ptr<T> Get(KwSymHandle handle, Object::Kind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end() || it->second->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Removes the handle and passes the reference to the caller. Of two threads closing the same
  // handle only one gets the object, and its destructor, which may end a workspace and its link,
  // runs after the table lock is released.
  template <typename T>
  std::shared_ptr<T> Take(KwSymHandle handle, Object::Kind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end() || it->second->kind != kind) return nullptr;
    auto object = std::static_pointer_cast<T>(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<KwSymHandle, std::shared_ptr<Object>> objects_;
  KwSymHandle next_ = 0;
};

Handles& Table() {
  static Handles* table = new Handles;  // never destroyed: threads may call until the process ends
  return *table;
}

std::shared_ptr<Workspace> GetWorkspace(KwSymHandle h) { return Table().Get<Workspace>(h, Object::kWorkspace); }
std::shared_ptr<Tag> GetTag(KwSymHandle h) { return Table().Get<Tag>(h, Object::kTag); }
std::shared_ptr<Group> GetGroup(KwSymHandle h) { return Table().Get<Group>(h, Object::kGroup); }

// Zero is refused before anything is read through the pointer; magic and version are checked
// before Lookup is used.
const KwSymServerApi* ServerOf(uint32_t handle) {
  const auto* api = reinterpret_cast<const KwSymServerApi*>(static_cast<uintptr_t>(handle));
  if (api == nullptr || api->magic != KWSYM_SERVER_MAGIC || api->version != KWSYM_SERVER_VERSION ||
      api->Lookup == nullptr)
    return nullptr;
  return api;
}

}  // namespace

KW_EXPORT int32_t KwSym_Init(void) {
  Table();
  return KWSYM_OK;
}

// The workspace enters the table only when it is ready, so no other thread can see it during the
// connect and no lock is needed. On failure *workspace is left as it was.
KW_EXPORT int32_t KwSym_OpenWorkspace(uint32_t area, const KwSymWorkspaceParams* params, KwSymHandle* workspace) {
  if (params == nullptr || workspace == nullptr) return KWSYM_E_ARGUMENT;
  auto ws = std::make_shared<Workspace>();
  ws->area = area;
  if (params->kind == KWSYM_WORKSPACE_LOCAL) {
    ws->server = ServerOf(params->server);
    if (ws->server == nullptr) return KWSYM_E_SERVER;
  } else if (params->kind == KWSYM_WORKSPACE_REMOTE) {
    char host[KWSYM_HOST_SIZE];
    memcpy(host, params->host, sizeof(host));
    // A host field filled without a NUL is cut to 59 characters instead of being read past its
    // end.
    host[sizeof(host) - 1] = '\0';
    if (int32_t rc = ws->link.Connect(host, params->port, KWSYM_CONNECT_TIMEOUT_MS, KWSYM_REPLY_TIMEOUT_MS)) return rc;
  } else {
    return KWSYM_E_ARGUMENT;
  }
  *workspace = Table().Add(ws);
  return KWSYM_OK;
}

// The handle goes first, so new calls fail at once; the lock then waits for a call already running
// on the workspace.
KW_EXPORT int32_t KwSym_CloseWorkspace(KwSymHandle workspace) {
  auto ws = Table().Take<Workspace>(workspace, Object::kWorkspace);
  if (ws == nullptr) return KWSYM_E_HANDLE;
  // ws is declared before the lock, so the mutex is unlocked before the last reference can destroy
  // it. The group functions keep the same order with g.
  std::lock_guard<std::mutex> lock(ws->mutex);
  ws->open = false;
  ws->link.Close();
  return KWSYM_OK;
}

KW_EXPORT int32_t KwSym_IsValidWorkspace(KwSymHandle workspace) {
  auto ws = GetWorkspace(workspace);
  if (ws == nullptr) return KWSYM_E_HANDLE;
  std::lock_guard<std::mutex> lock(ws->mutex);
  // Reports the last known state without asking the target: a connection lost since the last call
  // shows up only in the next request.
  return ws->local() || ws->link.usable() ? KWSYM_OK : KWSYM_E_LINK;
}

// Each call makes a new tag, even for a name looked up before, and each handle needs its own
// close.
KW_EXPORT int32_t KwSym_GetGlobalTag(KwSymHandle workspace, const char* name, KwSymHandle* tag) {
  if (name == nullptr || name[0] == '\0' || tag == nullptr) return KWSYM_E_ARGUMENT;
  auto ws = GetWorkspace(workspace);
  if (ws == nullptr) return KWSYM_E_HANDLE;
  auto t = std::make_shared<Tag>();
  t->workspace = ws;
  {
    // The inner block releases the workspace lock before Add takes the table lock. The two are not
    // held together anywhere here, so they cannot deadlock; keep it so.
    std::lock_guard<std::mutex> lock(ws->mutex);
    if (int32_t rc = ws->Lookup(name, &t->info)) return rc;
  }
  *tag = Table().Add(t);
  return KWSYM_OK;
}

KW_EXPORT int32_t KwSym_GetTagAddress(KwSymHandle tag, void** address) {
  if (address == nullptr) return KWSYM_E_ARGUMENT;
  auto t = GetTag(tag);
  if (t == nullptr) return KWSYM_E_HANDLE;
  if (!t->workspace->local()) return KWSYM_E_NOT_LOCAL;
  *address = reinterpret_cast<void*>(static_cast<uintptr_t>(t->info.address));
  return KWSYM_OK;
}

KW_EXPORT int32_t KwSym_GetTagDataType(KwSymHandle tag, char* buffer, uint16_t* size) {
  if (buffer == nullptr || size == nullptr) return KWSYM_E_ARGUMENT;
  auto t = GetTag(tag);
  if (t == nullptr) return KWSYM_E_HANDLE;
  const size_t length = strnlen(t->info.type, sizeof(t->info.type) - 1);
  // "INT" needs 4 bytes: with *size 3 the call sets it to 4 and copies nothing, with 4 it writes
  // the name and its NUL and sets *size to 3.
  if (length + 1 > *size) {
    *size = static_cast<uint16_t>(length + 1);
    return KWSYM_E_BUFFER;
  }
  memcpy(buffer, t->info.type, length);
  buffer[length] = '\0';
  *size = static_cast<uint16_t>(length);
  return KWSYM_OK;
}

KW_EXPORT int32_t KwSym_GetTagDataSize(KwSymHandle tag, uint32_t* size) {
  if (size == nullptr) return KWSYM_E_ARGUMENT;
  auto t = GetTag(tag);
  if (t == nullptr) return KWSYM_E_HANDLE;
  *size = t->info.size;
  return KWSYM_OK;
}

KW_EXPORT int32_t KwSym_IsTagReadOnly(KwSymHandle tag, uint8_t* readOnly) {
  if (readOnly == nullptr) return KWSYM_E_ARGUMENT;
  auto t = GetTag(tag);
  if (t == nullptr) return KWSYM_E_HANDLE;
  *readOnly = t->info.readOnly;
  return KWSYM_OK;
}

// Drops only the handle's reference; groups that contain the tag go on reading and writing it.
KW_EXPORT int32_t KwSym_CloseTag(KwSymHandle tag) {
  return Table().Take<Tag>(tag, Object::kTag) != nullptr ? KWSYM_OK : KWSYM_E_HANDLE;
}

KW_EXPORT int32_t KwSym_CreateGroup(KwSymHandle workspace, KwSymHandle* group) {
  if (group == nullptr) return KWSYM_E_ARGUMENT;
  auto ws = GetWorkspace(workspace);
  if (ws == nullptr) return KWSYM_E_HANDLE;
  auto g = std::make_shared<Group>();
  g->workspace = ws;
  *group = Table().Add(g);
  return KWSYM_OK;
}

KW_EXPORT int32_t KwSym_DeleteGroup(KwSymHandle group) {
  return Table().Take<Group>(group, Object::kGroup) != nullptr ? KWSYM_OK : KWSYM_E_HANDLE;
}

KW_EXPORT int32_t KwSym_AddTagToGroup(KwSymHandle group, KwSymHandle tag) {
  auto g = GetGroup(group);
  auto t = GetTag(tag);
  if (g == nullptr || t == nullptr) return KWSYM_E_HANDLE;
  // Compares the workspace objects, so two workspaces opened on the same target still count as
  // different.
  if (t->workspace != g->workspace) return KWSYM_E_WORKSPACE;
  std::lock_guard<std::mutex> lock(g->workspace->mutex);
  // Adding the same handle again changes nothing and keeps a staged value.
  if (g->Find(tag) != nullptr) return KWSYM_OK;
  Member m;
  m.handle = tag;
  m.tag = t;
  // Fixes the buffer at the tag's size, which Read and Write rely on. Its initial zeros are not
  // handed out, because read is still false.
  m.value.resize(t->info.size);
  g->members.push_back(std::move(m));
  return KWSYM_OK;
}

KW_EXPORT int32_t KwSym_ReadGroup(KwSymHandle group) {
  auto g = GetGroup(group);
  if (g == nullptr) return KWSYM_E_HANDLE;
  std::lock_guard<std::mutex> lock(g->workspace->mutex);
  // Cleared for all members first, so a failure midway cannot pass off old values as new. If the
  // second of three reads fails, the first value can be fetched and the other two give
  // KWSYM_E_NO_VALUE.
  for (Member& m : g->members) m.read = false;
  for (Member& m : g->members) {
    if (int32_t rc = g->workspace->Read(m.tag->info.address, m.tag->info.size, m.value.data())) return rc;
    m.read = true;
    m.staged = false;
  }
  return KWSYM_OK;
}

KW_EXPORT int32_t KwSym_GetTagValueFromGroup_Ptr(KwSymHandle group, KwSymHandle tag, void* destination, uint32_t size) {
  if (destination == nullptr) return KWSYM_E_ARGUMENT;
  auto g = GetGroup(group);
  if (g == nullptr) return KWSYM_E_HANDLE;
  std::lock_guard<std::mutex> lock(g->workspace->mutex);
  const Member* m = g->Find(tag);
  if (m == nullptr) return KWSYM_E_NOT_IN_GROUP;
  if (size != m->value.size()) return KWSYM_E_SIZE;
  if (!m->read) return KWSYM_E_NO_VALUE;
  memcpy(destination, m->value.data(), size);
  return KWSYM_OK;
}

KW_EXPORT int32_t KwSym_SetTagValueIntoGroup_Ptr(KwSymHandle group, KwSymHandle tag, const void* source,
                                                 uint32_t size) {
  if (source == nullptr) return KWSYM_E_ARGUMENT;
  auto g = GetGroup(group);
  if (g == nullptr) return KWSYM_E_HANDLE;
  std::lock_guard<std::mutex> lock(g->workspace->mutex);
  Member* m = g->Find(tag);
  if (m == nullptr) return KWSYM_E_NOT_IN_GROUP;
  // The only check of write access: WriteGroup relies on a read-only tag never becoming staged.
  if (m->tag->info.readOnly) return KWSYM_E_READ_ONLY;
  if (size != m->value.size()) return KWSYM_E_SIZE;
  // The value is copied now, so the caller may reuse source at once. Staging again before the
  // write replaces the earlier value.
  memcpy(m->value.data(), source, size);
  m->staged = true;
  // Until the next ReadGroup, fetching this tag gives KWSYM_E_NO_VALUE, even after the value was
  // written.
  m->read = false;
  return KWSYM_OK;
}

// Writes in the order in which the tags were added and stops at the first failure, with no
// rollback. With A, B and C staged and B failing, A is already on the target while B and C stay
// staged.
KW_EXPORT int32_t KwSym_WriteGroup(KwSymHandle group) {
  auto g = GetGroup(group);
  if (g == nullptr) return KWSYM_E_HANDLE;
  std::lock_guard<std::mutex> lock(g->workspace->mutex);
  for (Member& m : g->members) {
    if (!m.staged) continue;
    if (int32_t rc = g->workspace->Write(m.tag->info.address, m.tag->info.size, m.value.data())) return rc;
    m.staged = false;
  }
  return KWSYM_OK;
}
