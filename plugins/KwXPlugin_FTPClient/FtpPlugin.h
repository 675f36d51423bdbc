// The FTP plug-in's shared state: the last error (data block 60310), the
// root directory of local file names, the list of client handles with the
// rule that a client serves one caller at a time, the blocking-call guard,
// and the asynchronous worker. The PLC functions (FtpFunctions.cpp), the
// worker (FtpAsyncWorker.cpp) and the exports (KwXPlugin_FTPClient.cpp)
// meet here.
//
// Threads: InitializePlugin and DestroyPlugin run on the host's thread; the
// PLC functions run on PLC task threads (any number at once); the worker is
// its own thread. Everything below may be called from any of them, except
// FtpSetRootDir (start-up only, before any task runs).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "FtpClient.h"

// Values of the last error besides the client's result codes.
enum : int32_t {
  kFtpLastUnknownHandle = -1,  // unknown handle or missing argument
  kFtpLastRefusedInTask = -2,  // a blocking function called from an io, cyclic or asTimed task
  kFtpLastBusy = -8,           // an asynchronous operation (or another caller) holds the client
  kFtpLastUnknownRequest = -9,
  kFtpLastAborted = -10,
  kFtpLastNotSupported = -12,
};

constexpr uint16_t kFtpLastErrorBlock = 60310;

// Status of the asynchronous operation.
enum : int32_t {
  kFtpAsyncIdle = 0,
  kFtpAsyncBusy = 1,
  kFtpAsyncDone = 2,
  kFtpAsyncFailed = 3,
  kFtpAsyncAborted = 4,
};

// The last error: one word that PLC code reads in data block 60310.
std::atomic<int32_t>& FtpLastError();
inline void FtpSetLastError(int32_t value) { FtpLastError().store(value); }

// Root directory of local file names ("" by default: names are used as given).
void FtpSetRootDir(const char* root);
// The local name for `given`: the root, "/" unless `given` starts with one,
// then `given`. False (last error -1) for a missing name, or with a root set
// for a name with a ".." component, which could leave the root.
bool FtpLocalPath(const char* given, std::string* local);

// The blocking-call guard: false (last error -2) in an io or cyclic task or
// one marked asTimed; threads that are no PLC task may always block.
bool FtpMayBlock();

// Handles: the clients of successful connects. A client is taken by one
// caller at a time (a PLC function or the worker's request).
void FtpAddHandle(FtpClient* client);
// The client for `handle`, now taken by the caller; nullptr with last error
// -1 (unknown or NULL) or -8 (taken by another caller).
FtpClient* FtpTakeHandle(FtpClient* handle);
void FtpReleaseHandle(FtpClient* client);
// Removes a taken client from the list (it is no handle any more).
void FtpRemoveHandle(FtpClient* client);
// The plug-in stops: closes and frees every client in the list that no
// caller holds, and forgets their handles. A held client stays in the list:
// whoever holds it still runs. Returns how many stayed.
size_t FtpCloseHandles();

// The transfer callback of every client that the plug-in connects: ends the
// worker's transfer when an abort was asked for (or the plug-in stops), and
// never touches another client's transfer. `user` is the client.
int FtpAbortCheck(uint64_t total, void* user);
constexpr uint64_t kFtpAbortCheckBytes = 1024;

// The worker: started by InitializePlugin, stopped by DestroyPlugin. The
// stop also drops a request that the worker never took: the client of a
// connect is freed, the client of a transfer let go.
bool FtpStartWorker();
void FtpStopWorker();
// Asynchronous requests; each answers like the PLC function it serves.
FtpClient* FtpQueueConnect(const char* host, int32_t timeoutMs);
uint32_t FtpQueueTransfer(bool upload, FtpClient* handle, const char* localPath, const char* remotePath);
int32_t FtpAsyncStatus();
int32_t FtpAbortAsync();
