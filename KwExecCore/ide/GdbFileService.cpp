// IDE file service: open, close, delete, seek, write and read files and make
// and remove directories on the target. Handles are shared by all
// connections and used under one lock.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "ide/GdbServer.h"
#include "ide/IdeCommon.h"
#include "kw_crc32.h"
#include "kw_file.h"
#include "trace/KwLog.h"

namespace {

// Sent as the reply to an open that fails; real handles count up from 0.
constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
constexpr size_t kMaxPath = 259;
constexpr uint32_t kReadBufferSize = 1024;

// crc starts at 0 and grows only through fast-mode writes, so a file written in the normal mode
// reports 0 when it is closed.
struct OpenFile {
  FILE* file;
  uint32_t crc;
};

// Held across the stdio calls too, so that one connection cannot close a FILE while another is
// using it. Replies go out after it is released, because sending one may wait for the client's
// acknowledgement.
std::mutex g_lock;
std::map<uint32_t, OpenFile> g_files;
uint32_t g_nextHandle = 0;
std::string g_workingDir;  // guarded by g_lock
std::atomic<GdbRemoveDirFn> g_removeDir{nullptr};

// The text up to its first NUL or the end of the arguments.
std::string PathText(const uint8_t* a, uint32_t n) {
  const void* nul = memchr(a, 0, n);
  size_t length = nul != nullptr ? static_cast<const uint8_t*>(nul) - a : n;
  return std::string(reinterpret_cast<const char*>(a), length);
}

// Relative paths are joined to the working directory. false when the result
// is longer than a path may be here.
bool FullPath(const uint8_t* a, uint32_t n, bool join, std::string* out) {
  std::string path = PathText(a, n);
  if (join && (path.empty() || path[0] != '/')) {
    std::lock_guard<std::mutex> lock(g_lock);
    path = g_workingDir + path;
  }
  *out = path;
  return path.size() <= kMaxPath;
}

// The lowest open bit that is set wins, and binary wins over text: 0x9 gives "r+b", 0x12 gives
// "wt". The longest result needs 4 bytes with its NUL, the size of the caller's array. Without an
// open bit the result is nullptr and the open fails.
const char* ModeText(uint16_t mode, char* text) {
  static const struct {
    uint16_t bit;
    const char* text;
  } kModes[] = {{0x4, "r"}, {0x8, "r+"}, {0x10, "w"}, {0x20, "w+"}, {0x40, "a"}, {0x80, "a+"}};
  for (const auto& m : kModes) {
    if (mode & m.bit) {
      strcpy(text, m.text);
      if (mode & 0x1) {
        strcat(text, "b");
      } else if (mode & 0x2) {
        strcat(text, "t");
      }
      return text;
    }
  }
  return nullptr;
}

void CmdOpen(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n < 2) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  uint16_t mode = static_cast<uint16_t>(a[0] | (a[1] << 8));
  std::string path;
  char modeText[4];
  uint32_t handle = kInvalidHandle;
  bool fits = FullPath(a + 2, n - 2, true, &path);
  const char* fopenMode = ModeText(mode, modeText);
  // "t" is the C library's default; fopen does not know the letter.
  char libcMode[4] = {};
  if (fopenMode != nullptr) {
    strcpy(libcMode, fopenMode);
    // The "t" can only be the last letter, so cutting there loses nothing else: "r+t" becomes
    // "r+".
    if (char* t = strchr(libcMode, 't')) *t = '\0';
  }
  if (fits && fopenMode != nullptr) {
    FILE* file = KwFopenRegularFile(path.c_str(), libcMode);
    if (file != nullptr) {
      std::lock_guard<std::mutex> lock(g_lock);
      handle = g_nextHandle++;
      g_files[handle] = OpenFile{file, 0};
    }
  }
  KwLog(KW_LOG_COMM, "GDBFS: opened file %s with mode %i, handle is %u", path.c_str(), mode, handle);
  IdeReplyU32(c, handle);
}

// Replies with the CRC gathered by fast writes, not with the fclose result, which is only logged.
// An unknown handle is logged and gets no reply.
void CmdClose(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n != 4) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  uint32_t handle = LeGet32(a);
  uint32_t crc = 0;
  int result;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_files.find(handle);
    if (it == g_files.end()) {
      KwLog(KW_LOG_COMM, "GDBFS: close on invalid handle %u", handle);
      return;
    }
    result = fclose(it->second.file);
    crc = it->second.crc;
    g_files.erase(it);
  }
  KwLog(KW_LOG_COMM, "GDBFS: closed file with handle %u, result is %u", handle, static_cast<unsigned>(result));
  IdeReplyU32(c, crc);
}

// The path is used as sent, without the working directory. The reply is 1 when the file was
// removed and 0 on failure, including a path that is too long.
void CmdDelete(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  std::string path;
  uint32_t result = FullPath(a, n, false, &path) && unlink(path.c_str()) == 0 ? 1 : 0;
  KwLog(KW_LOG_COMM, "GDBFS: deleted file %s, result is %u", path.c_str(), result);
  IdeReplyU32(c, result);
}

// The offset counts from the start of the file. Here 0 means success and 0xFFFFFFFF failure,
// unlike delete and the directory commands.
void CmdSeek(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n != 8) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  uint32_t handle = LeGet32(a);
  uint32_t offset = LeGet32(a + 4);
  int result;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_files.find(handle);
    if (it == g_files.end()) {
      KwLog(KW_LOG_COMM, "GDBFS: seek on invalid handle %u", handle);
      return;
    }
    result = fseeko(it->second.file, static_cast<off_t>(offset), SEEK_SET);
  }
  KwLog(KW_LOG_COMM, "GDBFS: seek on handle %u on offset %u, result is %u", handle, offset,
        static_cast<unsigned>(result));
  IdeReplyU32(c, static_cast<uint32_t>(result));
}

// The data is everything after the 4 handle bytes. The normal mode replies with the number of
// bytes written; fast mode sends nothing, and the client can compare the CRC it gets on close.
void CmdWrite(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n < 4) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  uint32_t handle = LeGet32(a);
  const bool fast = (c->mode & GDB_MODE_FAST_WRITE) != 0;
  size_t written;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_files.find(handle);
    if (it == g_files.end()) {
      KwLog(KW_LOG_COMM, "GDBFS: write on invalid handle %u", handle);
      return;
    }
    written = fwrite(a + 4, 1, n - 4, it->second.file);
    // Only the bytes that fwrite accepted are summed, in the order of the writes and regardless of
    // seeks, so a short write changes the CRC.
    if (fast) it->second.crc = KwCrc32Update(it->second.crc, a + 4, written);
  }
  if (!fast) IdeReplyU32(c, static_cast<uint32_t>(written));
}

void CmdRead(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n != 8) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  uint32_t handle = LeGet32(a);
  uint32_t length = LeGet32(a + 4);
  uint8_t buffer[kReadBufferSize];
  size_t got = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_files.find(handle);
    if (it == g_files.end()) {
      KwLog(KW_LOG_COMM, "GDBFS: read on invalid handle %u", handle);
      return;
    }
    // A longer request is not cut down: 1024 reads up to 1024 bytes, 1025 reads none and gets an
    // empty reply, just as at the end of the file.
    if (length <= kReadBufferSize) got = fread(buffer, 1, length, it->second.file);
  }
  GdbReplyData(buffer, static_cast<uint32_t>(got), c);
}

void CmdMakeDir(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  std::string path;
  // Makes one level only; a missing parent or an existing directory gives 0.
  int result = FullPath(a, n, true, &path) && mkdir(path.c_str(), 0777) == 0 ? 1 : 0;
  KwLog(KW_LOG_COMM, "GDBFS: mkdir %s result %i", path.c_str(), result);
  IdeReplyU32(c, static_cast<uint32_t>(result));
}

void CmdRemoveDir(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  std::string path;
  // Loaded once, so that the null check and the call see the same function. Until one is set, the
  // command replies 0.
  GdbRemoveDirFn removeDir = g_removeDir.load();
  int result = FullPath(a, n, true, &path) && removeDir != nullptr && removeDir(path.c_str()) != 0 ? 1 : 0;
  KwLog(KW_LOG_COMM, "GDBFS: rmdir %s result %i", path.c_str(), result);
  IdeReplyU32(c, static_cast<uint32_t>(result));
}

// The dispatcher matches names by exact bytes, so case matters: "@D" deletes a file, "@d" makes a
// directory. It keeps only a pointer to this table and stops at the null entry.
const GdbCommand kFileCommands[] = {
    {"@O", 2, CmdOpen}, {"@C", 2, CmdClose},   {"@D", 2, CmdDelete},    {"@S", 2, CmdSeek},    {"@W", 2, CmdWrite},
    {"@R", 2, CmdRead}, {"@d", 2, CmdMakeDir}, {"@r", 2, CmdRemoveDir}, {nullptr, 0, nullptr},
};

}  // namespace

// The directory must end in "/", since paths are appended directly. With nullptr, relative paths
// stay as they were sent.
void GdbfsSetWorkingDir(const char* workingDir) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_workingDir = workingDir != nullptr ? workingDir : "";
}

void GdbfsSetRemoveDir(GdbRemoveDirFn removeDir) { g_removeDir.store(removeDir); }

// Gives 0 when the server has no room for another command table.
uint32_t GdbfsRegister() { return GdbAddCommandTable(kFileCommands); }
