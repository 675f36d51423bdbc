/*
 * Gives PLC code a flat set of calls over FtpClient objects. A blocking call takes its handle, so
 * that no second caller can use the client, asks the guard whether this task may wait, runs the
 * client operation, copies the client's code into the last error and releases the handle. OnClient
 * and OnClientWithLocal hold that sequence for the plain cases; connect, disconnect and the
 * directory probe spell it out because they create, free or reuse the client. The asynchronous
 * calls pass straight on to the worker's functions.
 */
#include "FtpFunctions.h"

#include <string>

#include "FtpPlugin.h"

namespace {

// A blocking operation on a handle: lookup, guard, the operation, and the
// client's result code as the last error.
template <typename Operation>
uint32_t OnClient(FtpClient* handle, Operation operation) {
  // Once the handle is taken, each way out has to release it; a path that forgets leaves the
  // client answering kFtpLastBusy for good.
  FtpClient* client = FtpTakeHandle(handle);
  if (client == nullptr) return 0;
  if (!FtpMayBlock()) {
    FtpReleaseHandle(client);
    return 0;
  }
  const bool ok = operation(*client);
  // Read before the release: afterwards another caller may take the client and change its code, or
  // disconnect and free it.
  FtpSetLastError(client->Code());
  FtpReleaseHandle(client);
  return ok ? 1 : 0;
}

// The same with a local file name under the root directory.
template <typename Operation>
uint32_t OnClientWithLocal(FtpClient* handle, const char* localFile, Operation operation) {
  FtpClient* client = FtpTakeHandle(handle);
  if (client == nullptr) return 0;
  std::string local;
  // The guard is asked first, so a cyclic task gets kFtpLastRefusedInTask even when the file name
  // is bad too. Whichever check fails has already set the last error.
  if (!FtpMayBlock() || !FtpLocalPath(localFile, &local)) {
    FtpReleaseHandle(client);
    return 0;
  }
  const bool ok = operation(*client, local.c_str());
  FtpSetLastError(client->Code());
  FtpReleaseHandle(client);
  return ok ? 1 : 0;
}

// The largest size that FTP_FileExists accepts (below 2^31).
constexpr uint64_t kLargestFileSize = 0x7FFFFFFFull;
// Room for 260 characters and the NUL, since CurrentDir stores at most size - 1.
constexpr size_t kWorkingDirSize = 261;

}  // namespace

// The negative time-out selects the connect that waits until the system gives up.
FtpClient* FTP_Connect(const char* host) { return FTP_Connect2(host, -1); }

FtpClient* FTP_Connect2(const char* host, int32_t timeoutMs) {
  if (host == nullptr) {
    FtpSetLastError(kFtpLastUnknownHandle);
    return nullptr;
  }
  if (!FtpMayBlock()) return nullptr;
  auto* client = new FtpClient;
  const bool ok = client->Connect(host, timeoutMs);
  // Stored on success as well, and before the delete below, since the code lives in the client.
  FtpSetLastError(client->Code());
  if (!ok) {
    delete client;
    return nullptr;
  }
  // Must be set before FtpAddHandle: from then on another thread can take the client and start a
  // transfer.
  client->SetTransferCallback(FtpAbortCheck, kFtpAbortCheckBytes, client);
  FtpAddHandle(client);
  return client;
}

FtpClient* FTP_Connect_Async(const char* host, int32_t timeoutMs) { return FtpQueueConnect(host, timeoutMs); }

uint32_t FTP_NegotiateEncryption(FtpClient*) {
  FtpSetLastError(kFtpLastNotSupported);
  return 0;
}

uint32_t FTP_Disconnect(FtpClient* handle) {
  FtpClient* client = FtpTakeHandle(handle);
  if (client == nullptr) return 0;
  if (!FtpMayBlock()) {
    FtpReleaseHandle(client);
    return 0;
  }
  // The client is freed whatever the server answers. A result of 0 means that the "QUIT" failed,
  // not that the handle can be used again.
  const bool ok = client->Quit();
  FtpSetLastError(client->Code());
  // Off the list before the delete, so that no other thread can look up a freed client. Until here
  // the entry is still marked taken, and other callers get kFtpLastBusy.
  FtpRemoveHandle(client);
  delete client;
  return ok ? 1 : 0;
}

uint32_t FTP_Login(FtpClient* handle, const char* user, const char* password) {
  return OnClient(handle, [&](FtpClient& c) { return c.Login(user, password); });
}

uint32_t FTP_DownloadFile(FtpClient* handle, const char* localFile, const char* remoteFile) {
  return OnClientWithLocal(handle, localFile,
                           [&](FtpClient& c, const char* local) { return c.Get(local, remoteFile, 'I'); });
}

uint32_t FTP_UploadFile(FtpClient* handle, const char* localFile, const char* remoteFile) {
  return OnClientWithLocal(handle, localFile,
                           [&](FtpClient& c, const char* local) { return c.Put(local, remoteFile, 'I'); });
}

uint32_t FTP_DeleteDir(FtpClient* handle, const char* remoteDir) {
  return OnClient(handle, [&](FtpClient& c) { return c.RemoveDir(remoteDir); });
}

uint32_t FTP_MakeDir(FtpClient* handle, const char* remoteDir) {
  return OnClient(handle, [&](FtpClient& c) { return c.MakeDir(remoteDir); });
}

uint32_t FTP_RenameFile(FtpClient* handle, const char* oldName, const char* newName) {
  return OnClient(handle, [&](FtpClient& c) { return c.Rename(oldName, newName); });
}

uint32_t FTP_PathExists(FtpClient* handle, const char* remoteDir) {
  FtpClient* client = FtpTakeHandle(handle);
  if (client == nullptr) return 0;
  if (!FtpMayBlock()) {
    FtpReleaseHandle(client);
    return 0;
  }
  char saved[kWorkingDirSize];
  bool exists = false;
  if (client->CurrentDir(saved, sizeof(saved))) {
    // Tests the directory by entering it, which is why the current one was saved first; without a
    // saved directory there is no way back and the test is not tried.
    exists = client->ChangeDir(remoteDir);
    const int32_t code = client->Code();
    client->ChangeDir(saved);
    FtpSetLastError(code);  // the answer's code, not the way back's
  } else {
    FtpSetLastError(client->Code());
  }
  FtpReleaseHandle(client);
  return exists ? 1 : 0;
}

uint32_t FTP_DeleteFile(FtpClient* handle, const char* remoteFile) {
  return OnClient(handle, [&](FtpClient& c) { return c.Delete(remoteFile); });
}

const char* FTP_GetLastServerResponse(FtpClient* handle) {
  FtpClient* client = FtpTakeHandle(handle);
  if (client == nullptr) return nullptr;
  // The text is not copied: it is the client's own buffer, which the next operation overwrites and
  // a disconnect frees. Nothing is sent, so the blocking guard is not needed.
  const char* text = client->LastReply();
  FtpSetLastError(client->Code());
  FtpReleaseHandle(client);
  return text;
}

uint32_t FTP_UploadFile_Async(FtpClient* handle, const char* localFile, const char* remoteFile) {
  return FtpQueueTransfer(true, handle, localFile, remoteFile);
}

uint32_t FTP_DownloadFile_Async(FtpClient* handle, const char* localFile, const char* remoteFile) {
  return FtpQueueTransfer(false, handle, localFile, remoteFile);
}

int32_t FTP_GetAsyncOperationStatus() { return FtpAsyncStatus(); }

int32_t FTP_AbortAsyncOperation() { return FtpAbortAsync(); }

uint32_t FTP_FileExists(FtpClient* handle, const char* remoteFile) {
  return OnClient(handle, [&](FtpClient& c) {
    uint64_t size = 0;
    // A file of 2147483647 bytes counts as existing, one of 2147483648 bytes gives 0 although the
    // server answered; the last error then holds the code of that good reply.
    return c.Size(remoteFile, 'I', &size) && size <= kLargestFileSize;
  });
}
