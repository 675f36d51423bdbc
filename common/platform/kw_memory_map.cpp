#include "kw_memory_map.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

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
