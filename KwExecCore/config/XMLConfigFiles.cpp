// File-level services of the configuration reader: reading the document from
// a file, the names of a runtime's files and the removal of a directory tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/XMLConfig.h"
#include "kw_file.h"
#include "trace/KwLog.h"

namespace {

// Length without the terminating null; KwMakeRuntimeFileName cuts longer names to it.
constexpr size_t kMaxFileName = 259;

// Removes every entry of the open directory `dir` (consumed). Entries are
// taken relative to the directory's descriptor and never through a symbolic
// link: a link is removed like a file, whatever it points to.
bool RemoveContents(int dir) {
  DIR* d = fdopendir(dir);
  if (d == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds, so here it must still be closed
    // by hand; later closedir closes both.
    close(dir);
    return false;
  }
  bool ok = true;
  while (ok) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* e = readdir(d);
    if (e == nullptr) {
      ok = errno == 0;
      break;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The order matters: unlinkat with AT_REMOVEDIR takes only an empty directory. The recursive
      // call closes `sub` even when it fails, and each level of nesting holds one descriptor open.
      ok = sub >= 0 && RemoveContents(sub) && unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) == 0;
    } else {
      ok = unlinkat(dirfd(d), e->d_name, 0) == 0;
    }
  }
  closedir(d);
  return ok;
}

}  // namespace

int32_t KwConfigLoadFile(const char* path, const HostInitBlock* block) {
  FILE* f = KwFopenRegularFile(path, "rb");
  if (f == nullptr && errno == EINVAL) {
    KwLog(KW_LOG_XML, "XML: %s is empty or not a regular file", path);
    return KW_CONFIG_UNREADABLE;
  }
  if (f == nullptr) {
    KwLog(KW_LOG_XML, "XML: cannot open %s: %s", path, strerror(errno));
    return KW_CONFIG_UNREADABLE;
  }
  struct stat st;
  // Refusing SIZE_MAX and above keeps both the cast to size_t and the `size + 1` below from
  // wrapping.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<unsigned long long>(st.st_size) >= SIZE_MAX) {
    KwLog(KW_LOG_XML, "XML: %s is empty or not a regular file", path);
    fclose(f);
    return KW_CONFIG_UNREADABLE;
  }
  size_t size = static_cast<size_t>(st.st_size);
  char* text = static_cast<char*>(malloc(size + 1));
  if (text == nullptr) {
    KwLog(KW_LOG_XML, "XML: no memory to read %s (%zu bytes)", path, size);
    fclose(f);
    return KW_CONFIG_UNREADABLE;
  }
  if (fread(text, 1, size, f) != size) {
    KwLog(KW_LOG_XML, "XML: cannot read %s whole", path);
    free(text);
    fclose(f);
    return KW_CONFIG_UNREADABLE;
  }
  text[size] = '\0';
  int32_t result = KwConfigParse(text, block);
  // The text is freed as soon as parsing ends, so nothing the parser stores may point into it.
  free(text);
  fclose(f);
  return result;
}

char* KwMakeRuntimeFileName(const char* pattern, int32_t index, const char* prefix) {
  std::string name(pattern);
  size_t at = name.find("%d");
  // Only the first "%d" is replaced, and no other format sequence is interpreted. Pattern
  // "code%d.bin" with index 2 and prefix "A" gives "A_code2.bin".
  if (at != std::string::npos) name.replace(at, 2, std::to_string(index));
  if (prefix != nullptr && *prefix != '\0') name = std::string(prefix) + "_" + name;
  if (name.size() > kMaxFileName) {
    KwLog(KW_LOG_BASIC, "!! File name %s cut to %u characters", name.c_str(), static_cast<unsigned>(kMaxFileName));
    name.resize(kMaxFileName);
  }
  // The caller owns the copy and releases it with free.
  return strdup(name.c_str());
}

// Returns 1 only when the whole tree is gone. After a 0 some entries may already be removed,
// because the walk stops at the first failure. O_NOFOLLOW makes a `path` that is itself a link
// fail.
int32_t RemoveDirRecursive(const char* path) {
  int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return 0;
  if (!RemoveContents(dir)) return 0;
  return rmdir(path) == 0 ? 1 : 0;
}
