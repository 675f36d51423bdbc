// libKwSymbolsServer.so: the symbol server of a target, loaded by the core as
// a plug-in. It answers look-ups of the stored program's variables by name:
//  - in this process, through the hook KwSymServerGetApi (a kind-7 function
//    of the registry) whose handle the symbol library's local workspaces use;
//  - for other targets, through the IDE command "symL" (KwSymWire.h); the
//    values then travel with the IDE's memory commands.
// The symbol table of a runtime is its debug file in the working directory
// (KwSymbolTable.h), read again whenever the file changes, and used only
// while that runtime's loaded program is the one the table names.
#include "KwSymbolsServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "KwGdb.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "KwSymServer.h"
#include "KwSymWire.h"
#include "KwSymbolTable.h"
#include "KwSymbols.h"
#include "kw_file.h"

namespace {

// What was read of one runtime's symbol file, and the file it came from.
struct Cached {
  bool seen = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  uint32_t dataSize = 0;
  bool valid = false;
  KwSymbolTable table;
};

std::mutex g_mutex;
std::map<uint32_t, Cached> g_cache;

bool ReadWhole(const std::string& path, std::string* text, struct stat* info) {
  int fd = KwOpenRegularFile(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = fstat(fd, info) == 0 && S_ISREG(info->st_mode) && info->st_size >= 0 &&
            static_cast<uint64_t>(info->st_size) <= kKwSymbolFileMax;
  if (ok) {
    text->resize(static_cast<size_t>(info->st_size));
    size_t done = 0;
    while (ok && done < text->size()) {
      ssize_t n = read(fd, &(*text)[done], text->size() - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else
        ok = n < 0 && errno == EINTR;
    }
  }
  close(fd);
  return ok;
}

bool SameFile(const Cached& c, const struct stat& s, uint32_t dataSize) {
  return c.seen && c.device == s.st_dev && c.inode == s.st_ino && c.size == s.st_size &&
         c.modified.tv_sec == s.st_mtim.tv_sec && c.modified.tv_nsec == s.st_mtim.tv_nsec && c.dataSize == dataSize;
}

// The runtime's table, read again when its file changed. Called under g_mutex.
const KwSymbolTable* TableOf(uint32_t area, const RuntimeData& rd) {
  char path[260];
  int n = snprintf(path, sizeof(path), "%s%s", KwModWorkingDir(), rd.debugFile);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(path)) return nullptr;
  Cached& c = g_cache[area];
  struct stat s {};
  if (stat(path, &s) != 0) {
    c = Cached{};
    return nullptr;
  }
  if (!SameFile(c, s, rd.dataSize)) {
    std::string text;
    struct stat read {};
    c = Cached{};
    if (!ReadWhole(path, &text, &read)) return nullptr;
    std::string error;
    c.valid = KwParseSymbolTable(text.data(), text.size(), rd.dataSize, &c.table, &error);
    if (!c.valid) KwModLog(kKwLogModError, "!! KwSymbolsServer: symbol table %s refused, %s", path, error.c_str());
    c.seen = true;
    c.device = read.st_dev;
    c.inode = read.st_ino;
    c.size = read.st_size;
    c.modified = read.st_mtim;
    c.dataSize = rd.dataSize;
  }
  return c.valid ? &c.table : nullptr;
}

int32_t Lookup(uint32_t area, const char* name, KwSymTagInfo* info) {
  if (name == nullptr || name[0] == '\0' || info == nullptr) return KWSYM_E_ARGUMENT;
  const KwExecAPI* api = KwModApi();
  if (api == nullptr || api->KwGetRuntimeCount == nullptr || api->KwGetRuntimeData == nullptr)
    return KWSYM_E_NO_SYMBOLS;
  if (area >= api->KwGetRuntimeCount()) return KWSYM_E_NO_SYMBOLS;
  const RuntimeData* rd = api->KwGetRuntimeData(area);
  if (rd == nullptr || !rd->loaded || rd->data == nullptr || rd->debugFile == nullptr) return KWSYM_E_NO_SYMBOLS;

  std::lock_guard<std::mutex> lock(g_mutex);
  const KwSymbolTable* table = TableOf(area, *rd);
  if (table == nullptr || table->imageId != rd->imageId) return KWSYM_E_NO_SYMBOLS;
  const KwSymbolEntry* e = KwFindSymbol(*table, name);
  if (e == nullptr) return KWSYM_E_NOT_FOUND;
  *info = KwSymTagInfo{};
  info->address = AddressOf(rd->data) + e->offset;
  info->size = e->size;
  info->readOnly = e->readOnly ? 1 : 0;
  snprintf(info->type, sizeof(info->type), "%s", e->type.c_str());
  return KWSYM_OK;
}

const KwSymServerApi g_server = {KWSYM_SERVER_MAGIC, KWSYM_SERVER_VERSION, Lookup};

// "symL": area and name in, the result byte and what was found out.
void CmdLookup(const void* args, uint32_t length, GdbConnection* connection) {
  const KwExecAPI* api = KwModApi();
  if (api == nullptr || api->GdbReplyData == nullptr) return;
  uint8_t reply[kKwSymWireFoundHead + KWSYM_TYPE_MAX] = {KWSYM_E_ARGUMENT};
  uint32_t replyLength = 1;
  const auto* bytes = static_cast<const uint8_t*>(args);
  if (bytes != nullptr && length > 2 && length - 2 <= KWSYM_WIRE_NAME_MAX &&
      memchr(bytes + 2, '\0', length - 2) == nullptr) {
    char name[KWSYM_WIRE_NAME_MAX + 1];
    memcpy(name, bytes + 2, length - 2);
    name[length - 2] = '\0';
    KwSymTagInfo info{};
    const int32_t rc = Lookup(LeGet16(bytes), name, &info);
    reply[0] = static_cast<uint8_t>(rc);
    if (rc == KWSYM_OK) {
      const size_t typeLength = strnlen(info.type, KWSYM_TYPE_MAX);
      LePut32(&reply[1], info.address);
      LePut32(&reply[5], info.size);
      reply[9] = info.readOnly ? kKwSymWireReadOnly : 0;
      reply[10] = static_cast<uint8_t>(typeLength);
      memcpy(&reply[kKwSymWireFoundHead], info.type, typeLength);
      replyLength = kKwSymWireFoundHead + static_cast<uint32_t>(typeLength);
    }
  }
  api->GdbReplyData(reply, replyLength, connection);
}

}  // namespace

const GdbCommand kKwSymServerCommands[] = {
    {kKwSymLookupCommand, kKwSymLookupCommandLength, CmdLookup},
    {nullptr, 0, nullptr},
};

uint32_t KwSymServerGetApi() { return AddressOf(&g_server); }

void KwSymServerForget() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_cache.clear();
}
