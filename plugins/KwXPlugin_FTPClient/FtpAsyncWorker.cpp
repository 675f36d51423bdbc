// The asynchronous worker: runs one connect, upload or download at a time for
// PLC tasks that must not block, and the abort check that ends its transfer.
//
// A request is claimed by the caller (status 0/2/3/4 -> 1 in one step, so a
// second request while one is busy is refused), written, and handed over by
// the semaphore; the worker alone sets the final status, after it has let
// go of the client, so a caller that sees 2, 3 or 4 may use the handle and
// place the next request at once.
#include <errno.h>
#include <semaphore.h>

#include <string>

#include "FtpPlugin.h"
#include "KwModuleSupport.h"
#include "kw_join.h"
#include "kw_thread.h"

namespace {

enum RequestKind : int32_t { kDownload = 0, kUpload = 1, kConnect = 2 };

struct Request {
  int32_t kind = kDownload;
  FtpClient* client = nullptr;
  std::string localPath;
  std::string remotePath;
  std::string host;
  int32_t timeoutMs = -1;
};

constexpr const char* kWorkerName = "FTP_asyncOperationTask";
constexpr size_t kWorkerStack = 81920;
// Longer than any single wait of a client, so that a worker in the middle of
// a connect or a reply still ends in time.
constexpr uint32_t kWorkerJoinMs = FtpClient::kDefaultIdleTimeoutMs + 10000;

Request g_request;  // written by the claimer, read by the worker after the semaphore
std::atomic<int32_t> g_status{kFtpAsyncIdle};
std::atomic<bool> g_abort{false};
std::atomic<bool> g_aborted{false};
std::atomic<bool> g_stop{false};
std::atomic<FtpClient*> g_transferring{nullptr};
sem_t g_semaphore;
bool g_semaphoreReady = false;
bool g_hasWorker = false;
pthread_t g_worker;

// Marks the worker busy for a new request; false when one is busy.
bool Claim() {
  int32_t status = g_status.load();
  do {
    if (status == kFtpAsyncBusy) {
      FtpSetLastError(kFtpLastBusy);
      return false;
    }
  } while (!g_status.compare_exchange_weak(status, kFtpAsyncBusy));
  g_abort.store(false);
  g_aborted.store(false);
  return true;
}

void Post() { sem_post(&g_semaphore); }

// A request posted just before the stop, which the worker ended without
// taking: its connect's client was never a handle, its transfer's client is
// still taken.
void DropRequest() {
  if (g_request.client != nullptr) {
    if (g_request.kind == kConnect) {
      delete g_request.client;
    } else {
      FtpReleaseHandle(g_request.client);
    }
  }
  g_request = Request{};
}

int32_t RunTransfer(const Request& r) {
  const bool upload = r.kind == kUpload;
  if (upload) {
    KwModLog(kKwLogModLife, "** FtpClient: async upload started: %s -> %s", r.localPath.c_str(), r.remotePath.c_str());
  } else {
    KwModLog(kKwLogModLife, "** FtpClient: async download started: %s <- %s", r.localPath.c_str(),
             r.remotePath.c_str());
  }
  g_transferring.store(r.client);
  const bool ok = upload ? r.client->Put(r.localPath.c_str(), r.remotePath.c_str(), 'I')
                         : r.client->Get(r.localPath.c_str(), r.remotePath.c_str(), 'I');
  g_transferring.store(nullptr);
  const int32_t code = r.client->Code();
  FtpReleaseHandle(r.client);
  if (g_aborted.load()) return kFtpAsyncAborted;  // the last error stays -10
  FtpSetLastError(code);
  return ok ? kFtpAsyncDone : kFtpAsyncFailed;
}

int32_t RunConnect(const Request& r) {
  const bool ok = r.client->Connect(r.host.c_str(), r.timeoutMs);
  FtpSetLastError(r.client->Code());
  if (!ok) {
    delete r.client;
    return kFtpAsyncFailed;
  }
  r.client->SetTransferCallback(FtpAbortCheck, kFtpAbortCheckBytes, r.client);
  FtpAddHandle(r.client);
  return kFtpAsyncDone;
}

void* WorkerMain(void*) {
  for (;;) {
    while (sem_wait(&g_semaphore) != 0 && errno == EINTR) {
    }
    if (g_stop.load()) break;
    const Request request = std::move(g_request);
    g_request = Request{};
    int32_t status;
    switch (request.kind) {
      case kDownload:
      case kUpload: status = RunTransfer(request); break;
      case kConnect: status = RunConnect(request); break;
      default:
        FtpSetLastError(kFtpLastUnknownRequest);
        status = kFtpAsyncIdle;
        break;
    }
    g_abort.store(false);
    g_status.store(status);
  }
  return nullptr;
}

}  // namespace

int FtpAbortCheck(uint64_t total, void* user) {
  if (user == nullptr || user != g_transferring.load()) return 1;
  if (g_stop.load()) return 0;
  if (!g_abort.exchange(false)) return 1;
  g_aborted.store(true);
  FtpSetLastError(kFtpLastAborted);
  KwModLog(kKwLogModError, "!! FtpClient: async operation aborted after %llu bytes",
           static_cast<unsigned long long>(total));
  return 0;
}

bool FtpStartWorker() {
  g_stop.store(false);
  g_status.store(kFtpAsyncIdle);
  g_abort.store(false);
  g_aborted.store(false);
  g_hasWorker = false;
  if (sem_init(&g_semaphore, 0, 0) != 0) return false;
  g_semaphoreReady = true;
  KwThreadOptions options;
  options.policy = SCHED_OTHER;
  options.priority = 0;
  options.stackSize = kWorkerStack;
  options.name = kWorkerName;
  const KwExecAPI* api = KwModApi();
  if (api != nullptr && api->KwGetBackgroundAffinity != nullptr) options.cpuMask = api->KwGetBackgroundAffinity();
  g_hasWorker = KwStartThread(WorkerMain, nullptr, options, &g_worker) == 0;
  if (!g_hasWorker) KwModLog(kKwLogModError, "!! FTPClient: cannot start %s", kWorkerName);
  return g_hasWorker;
}

void FtpStopWorker() {
  g_stop.store(true);
  bool ended = true;
  if (g_semaphoreReady) Post();
  if (g_hasWorker) ended = KwJoinThreadTimed(g_worker, kWorkerJoinMs, kWorkerName);
  g_hasWorker = false;
  // A worker that did not end may still wait on the semaphore, or run its
  // request: both stay.
  if (!ended) return;
  DropRequest();
  if (g_semaphoreReady) {
    sem_destroy(&g_semaphore);
    g_semaphoreReady = false;
  }
}

FtpClient* FtpQueueConnect(const char* host, int32_t timeoutMs) {
  if (!g_hasWorker) {
    FtpSetLastError(kFtpLastNotSupported);
    return nullptr;
  }
  if (host == nullptr) {
    FtpSetLastError(kFtpLastUnknownHandle);
    return nullptr;
  }
  if (!Claim()) return nullptr;
  auto* client = new FtpClient;
  g_request.kind = kConnect;
  g_request.client = client;
  g_request.host = host;
  g_request.timeoutMs = timeoutMs;
  Post();
  return client;
}

uint32_t FtpQueueTransfer(bool upload, FtpClient* handle, const char* localPath, const char* remotePath) {
  if (!g_hasWorker) {
    FtpSetLastError(kFtpLastNotSupported);
    return 0;
  }
  std::string local;
  if (localPath == nullptr || remotePath == nullptr) {
    FtpSetLastError(kFtpLastUnknownHandle);
    return 0;
  }
  FtpClient* client = FtpTakeHandle(handle);
  if (client == nullptr) return 0;
  if (!FtpLocalPath(localPath, &local) || !Claim()) {
    FtpReleaseHandle(client);
    return 0;
  }
  g_request.kind = upload ? kUpload : kDownload;
  g_request.client = client;
  g_request.localPath = std::move(local);
  g_request.remotePath = remotePath;
  Post();
  return 1;
}

int32_t FtpAsyncStatus() { return g_status.load(); }

int32_t FtpAbortAsync() {
  if (g_status.load() == kFtpAsyncBusy) {
    g_abort.store(true);
    return 1;
  }
  return g_abort.load() ? 1 : 0;
}
