/*
 * Copies in parts that cross no page boundary in either range, asking for access before each part,
 * so a forbidden page ends the copy with a short count instead of a fault.
 */
#include "NativeMemoryCopy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

ssize_t CopyAsTheKernel(void* destination, const void* source, size_t length) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto src = reinterpret_cast<uintptr_t>(source);
  const auto dst = reinterpret_cast<uintptr_t>(destination);
  size_t done = 0;
  while (done < length) {
    // Up to the next page boundary of either range.
    const uintptr_t s = src + done, d = dst + done;
    // With 4096-byte pages, offsets 4000 and 100 and a length of 5000, the parts are 96, 3900, 196
    // and 808 bytes.
    const size_t part =
        std::min({length - done, static_cast<size_t>(page - s % page), static_cast<size_t>(page - d % page)});
    if (!KwMemoryHasAccess(s, part, 'r') || !KwMemoryHasAccess(d, part, 'w')) break;
    memmove(reinterpret_cast<void*>(d), reinterpret_cast<const void*>(s), part);
    done += part;
  }
  if (done == 0 && length != 0) {
    errno = EFAULT;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

const KwMemoryCopyOps kNativeMemoryCopy = {CopyAsTheKernel};
