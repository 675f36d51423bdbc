// Replacing a file whole so that a reader (or the next start after a power
// loss) finds either the old or the whole new content.
#pragma once

#include <stddef.h>

// Writes `length` bytes of `data` to "<path>.tmp" (with the old file's
// mode, else 0644), syncs it, renames it over `path` and syncs the
// directory. False (errno set) when any step failed; the old file is then
// left as it was and the temporary file removed.
bool KwReplaceFile(const char* path, const void* data, size_t length);
