// Handles, last error, root directory and the blocking-call guard.
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "FtpPlugin.h"
#include "KwModuleSupport.h"
#include "KwTcb.h"

namespace {

std::atomic<int32_t> g_lastError{0};
static_assert(sizeof(g_lastError) == 4 && std::atomic<int32_t>::is_always_lock_free,
              "block 60310 is one plain word for PLC code");

std::string g_root;

// One entry per connected client; `taken` is what keeps a second caller out while an operation
// runs.
struct Handle {
  FtpClient* client;
  bool taken;
};
// Guards the list and its `taken` flags. It is held for list work only, never during a client
// operation, so a long transfer on one client does not stop callers of the others.
std::mutex g_handlesMutex;
std::vector<Handle> g_handles;

bool HasParentComponent(const char* path) {
  for (const char* p = path; *p != '\0';) {
    // Compares whole components: "a/../b" is split into "a", ".." and "b" and is caught, while
    // "..x" or "a..b" passes as an ordinary name.
    const size_t length = strcspn(p, "/");
    if (length == 2 && p[0] == '.' && p[1] == '.') return true;
    p += length;
    while (*p == '/') ++p;
  }
  return false;
}

}  // namespace

std::atomic<int32_t>& FtpLastError() { return g_lastError; }

void FtpSetRootDir(const char* root) { g_root = root != nullptr ? root : ""; }

bool FtpLocalPath(const char* given, std::string* local) {
  if (given == nullptr || (!g_root.empty() && HasParentComponent(given))) {
    FtpSetLastError(kFtpLastUnknownHandle);
    return false;
  }
  if (g_root.empty()) {
    *local = given;
  } else {
    *local = g_root;
    // With the root "/data", both "x.txt" and "/x.txt" become "/data/x.txt", so an absolute name
    // lands under the root too.
    if (given[0] != '/') *local += '/';
    *local += given;
  }
  return true;
}

bool FtpMayBlock() {
  const KwExecAPI* api = KwModApi();
  // Without the host interface or a current task block the thread counts as no PLC task and may
  // block.
  const TCB* tcb = api != nullptr && api->KwGetCurrentTcb != nullptr ? api->KwGetCurrentTcb() : nullptr;
  if (tcb != nullptr && (tcb->taskType == KW_TASK_IO || tcb->taskType == KW_TASK_CYCLIC || tcb->asTimed != 0)) {
    FtpSetLastError(kFtpLastRefusedInTask);
    return false;
  }
  return true;
}

void FtpAddHandle(FtpClient* client) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  g_handles.push_back(Handle{client, false});
}

FtpClient* FtpTakeHandle(FtpClient* handle) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  if (handle != nullptr) {
    for (Handle& h : g_handles) {
      // Only the address is compared, never followed, so a stale or invented handle from PLC code
      // is refused without touching its memory.
      if (h.client != handle) continue;
      if (h.taken) {
        FtpSetLastError(kFtpLastBusy);
        return nullptr;
      }
      h.taken = true;
      return handle;
    }
  }
  FtpSetLastError(kFtpLastUnknownHandle);
  return nullptr;
}

void FtpReleaseHandle(FtpClient* client) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  for (Handle& h : g_handles) {
    if (h.client == client) h.taken = false;
  }
}

void FtpRemoveHandle(FtpClient* client) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  g_handles.erase(
      std::remove_if(g_handles.begin(), g_handles.end(), [&](const Handle& h) { return h.client == client; }),
      g_handles.end());
}

size_t FtpCloseHandles() {
  std::vector<FtpClient*> closing;
  size_t stayed = 0;
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    // Free clients leave the list under the lock, so nobody can take one between the unlock and
    // its delete.
    std::vector<Handle> held;
    for (const Handle& h : g_handles) {
      if (h.taken) {
        held.push_back(h);
      } else {
        closing.push_back(h.client);
      }
    }
    g_handles.swap(held);
    stayed = g_handles.size();
  }
  // Outside the lock: freeing a client closes its sockets.
  for (FtpClient* client : closing) delete client;
  return stayed;
}
