// The core's file-backed RETAIN memory service "file".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kw_crc32.h"
#include "kw_file.h"
#include "retain/Retain.h"
#include "trace/KwLog.h"

namespace {

// File layout: this header, then the area's bytes.
struct ImageHeader {
  char magic[4];  // "KWRM"
  uint32_t size;  // bytes of the area
  uint32_t crc;   // CRC-32 of the area's bytes
};
// The struct is written and read as raw bytes, so padding would alter the file format; three
// 4-byte fields must give 12.
static_assert(sizeof(ImageHeader) == 12);

// The memory belongs to the caller of FileBind and must stay mapped while the entry exists, since
// Save reads it and FileReset clears it.
struct Area {
  uint8_t* address;
  uint32_t size;
  std::string path;
};

// Held during the file work too, so saves, restores and resets run one at a time.
std::mutex g_lock;
std::map<std::string, Area> g_areas;
std::string g_workingDir;  // "" or ending in '/'; guarded by g_lock

// A read may deliver less than asked, so 12 bytes can arrive as 5 and then 7. End of file before
// the full length counts as failure.
bool ReadAll(int fd, void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = read(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Makes the rename itself durable. The directory of /a is /, that of a bare name is the current
// one; failure here is ignored.
void SyncDirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Restores the image into the area when the file holds one of this size with
// a valid sum; anything else leaves the area as it is.
void Restore(const Area& a) {
  int fd = KwOpenRegularFile(a.path.c_str(), O_RDONLY);
  if (fd < 0) {
    KwLog(KW_LOG_ADVANCED, "RETAIN image %s not found: area starts as it is", a.path.c_str());
    return;
  }
  ImageHeader h;
  bool ok = ReadAll(fd, &h, sizeof(h)) && memcmp(h.magic, "KWRM", 4) == 0 && h.size == a.size;
  if (ok) {
    // Reading into a buffer first means a short file or a wrong sum is noticed before the area is
    // touched.
    std::string data(a.size, '\0');
    ok = ReadAll(fd, data.data(), a.size) && KwCrc32(data.data(), a.size) == h.crc;
    if (ok) memcpy(a.address, data.data(), a.size);
  }
  close(fd);
  if (!ok) {
    KwLog(KW_LOG_BASIC, "!! RETAIN image %s is damaged or of another size: not restored", a.path.c_str());
  }
}

// Writes a temporary file and renames it over the old image only once it is synced and closed, so
// a failed write leaves the previous image intact.
bool Save(const Area& a) {
  std::string tmp = a.path + ".tmp";
  int fd = KwOpenRegularFile(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    KwLog(KW_LOG_BASIC, "!! Cannot write RETAIN image %s: error %d", tmp.c_str(), errno);
    return false;
  }
  ImageHeader h;
  memcpy(h.magic, "KWRM", 4);
  h.size = a.size;
  h.crc = KwCrc32(a.address, a.size);
  bool ok = WriteAll(fd, &h, sizeof(h)) && WriteAll(fd, a.address, a.size) && fsync(fd) == 0;
  // The close comes first in the expression so that it also runs after a failed write.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), a.path.c_str()) == 0;
  if (!ok) {
    KwLog(KW_LOG_BASIC, "!! Cannot write RETAIN image %s: error %d", a.path.c_str(), errno);
    unlink(tmp.c_str());
    return false;
  }
  SyncDirectoryOf(a.path);
  return true;
}

// The area id becomes a file name: it must name a file in the directory.
bool ValidId(const char* id) {
  return id != nullptr && id[0] != '\0' && strchr(id, '/') == nullptr && strcmp(id, ".") != 0 && strcmp(id, "..") != 0;
}

void* FileBind(void* address, uint32_t size, const char* id, const char* configuration) {
  if (!ValidId(id)) {
    KwLog(KW_LOG_BASIC, "!! RETAIN memory area id %s is no valid file name", id != nullptr ? id : "");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  // Below the working directory unless the configuration names an absolute
  // directory.
  Area a{static_cast<uint8_t*>(address), size, std::string()};
  // With working directory /w/ and id R1, configuration cfg gives /w/cfg/R1, /d gives /d/R1 and
  // none gives /w/R1.
  if (configuration == nullptr || configuration[0] != '/') a.path = g_workingDir;
  if (configuration != nullptr && configuration[0] != '\0') {
    a.path += configuration;
    if (a.path.back() != '/') a.path += '/';
  }
  a.path += id;
  // A missing or rejected image does not fail the bind; the area is registered with its present
  // contents.
  Restore(a);
  g_areas[id] = a;
  return address;
}

uint32_t FileRelease(const char* id) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_areas.find(id);
  if (it == g_areas.end()) return 0;
  // The entry survives a failed save, so the release can be tried again.
  if (!Save(it->second)) return 0;
  g_areas.erase(it);
  return 1;
}

void FileStart() {}

void FileStop() {
  std::lock_guard<std::mutex> lock(g_lock);
  // Entries stay registered, and one failed save does not keep the other areas from being written.
  for (const auto& [id, area] : g_areas) Save(area);
}

uint32_t FileFlush(const char* id) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_areas.find(id);
  return it != g_areas.end() && Save(it->second) ? 1 : 0;
}

uint32_t FileReset(const char* id) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_areas.find(id);
  if (it == g_areas.end()) return 0;
  memset(it->second.address, 0, it->second.size);
  // An image that was not there counts as removed. The area stays bound, so a later save creates
  // the file again.
  if (unlink(it->second.path.c_str()) != 0 && errno != ENOENT) return 0;
  return 1;
}

const RetainService kFileService = {"file", FileBind, FileRelease, FileStart, FileStop, FileFlush, FileReset};

}  // namespace

const RetainService* KwFileRetainService() { return &kFileService; }

// Affects later binds only, because an Area keeps the path built when it was bound.
void KwFileRetainSetWorkingDir(const char* directory) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_workingDir = directory != nullptr ? directory : "";
  if (!g_workingDir.empty() && g_workingDir.back() != '/') g_workingDir += '/';
}
