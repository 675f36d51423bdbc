// Opening files that must be regular files (stored PLC code, PLC files,
// markers, images) without blocking: a FIFO or device that bears such a name
// is refused at once instead of blocking the caller in open().
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdio>

// A descriptor of the regular file at `path` (flags as for open; O_TRUNC is
// applied only once the file is known to be regular), or -1 when it cannot be
// opened or is not a regular file (errno EINVAL then). Close-on-exec.
int KwOpenRegularFile(const char* path, int flags, mode_t mode = 0644);

// The same as a stream, with the modes of fopen ("r", "r+", "w", "w+", "a",
// "a+", each with "b" or "e" or neither). NULL when the file cannot be opened
// or is not a regular file (errno EINVAL also for a mode fopen refuses).
FILE* KwFopenRegularFile(const char* path, const char* mode);
