// System V shared memory: the trace area that the core writes and the trace
// tool reads, and the host's status block that the fault handler writes.
// The one place of the system (besides the minimal host, which sees only
// include/) that calls the kernel's shared-memory functions. Tests choose
// their own keys or run in an IPC namespace of their own, so the production
// functions serve them as they are. Any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The id of the segment of `key`; when there is none, a new one of `bytes`
// bytes with the permission bits `mode` (0: only privileged processes
// attach). An existing segment smaller than `bytes` fails. -1 with errno set.
int KwShmGet(int32_t key, uint32_t bytes, int mode);
// The id of the existing segment of `key`, or -1 with errno set.
int KwShmFind(int32_t key);
// Attaches the segment at an address of the kernel's choice; nullptr on
// failure.
void* KwShmAttach(int id, bool readOnly = false);
// Detaches what KwShmAttach gave (nullptr is ignored).
void KwShmDetach(const void* address);
// Gives the segment the permission bits `mode`; the caller must own it.
// The segment's owner becomes the caller's effective user and group, which
// are the owner's own (a process that may not attach a segment may not read
// its owner either). false with errno set.
bool KwShmSetMode(int id, int mode);
// Marks the segment for removal: it goes when its last user detaches.
bool KwShmRemove(int id);
// The segment's size in bytes; false when it is gone.
bool KwShmSize(int id, size_t* bytes);
// True when the segment is gone or marked for removal.
bool KwShmRemoved(int id);
