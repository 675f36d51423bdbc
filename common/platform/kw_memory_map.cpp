#include "kw_memory_map.h"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {
// The errno with which the kernel refused the copy for good; 0 while it has
// not.
std::atomic<int> g_copyRefused{0};

ssize_t KernelCopy(void* destination, const void* source, size_t length) {
  const int refused = g_copyRefused.load(std::memory_order_relaxed);
  if (refused != 0) {
    errno = refused;
    return -1;
  }
  iovec local{destination, length};
  iovec remote{const_cast<void*>(source), length};
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n < 0 && (errno == ENOSYS || errno == EPERM)) g_copyRefused.store(errno, std::memory_order_relaxed);
  return n;
}

constexpr KwMemoryCopyOps kProductionCopy = {KernelCopy};
KwMemoryCopyOps g_copyOps = kProductionCopy;
}  // namespace

const KwMemoryCopyOps& KwMemoryCopy() { return g_copyOps; }
void KwMemoryCopySetOps(const KwMemoryCopyOps* ops) { g_copyOps = ops != nullptr ? *ops : kProductionCopy; }

bool KwMemoryHasAccess(uintptr_t start, size_t length, char access) {
  const uint64_t end = static_cast<uint64_t>(start) + length;
  if (end > UINTPTR_MAX + uint64_t{1}) return false;
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  uint64_t want = start;
  char line[512];
  // Lines are sorted by address: walk them while the range is covered.
  bool lineStart = true;
  while (want < end && fgets(line, sizeof(line), maps) != nullptr) {
    // The tail of a line longer than the buffer (a long path) is no entry.
    const bool entry = lineStart;
    lineStart = strchr(line, '\n') != nullptr;
    if (!entry) continue;
    uint64_t from = 0, to = 0;
    char perms[5] = {};
    if (sscanf(line, "%" SCNx64 "-%" SCNx64 " %4s", &from, &to, perms) != 3) continue;
    if (to <= want) continue;
    if (from > want) break;
    bool allowed = access == 'r' ? perms[0] == 'r' : perms[1] == 'w';
    if (!allowed) break;
    want = to;
  }
  fclose(maps);
  return want >= end;
}
