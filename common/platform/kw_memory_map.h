// Whether a range of this process's memory is mapped for an access, from the
// kernel's table of mappings (/proc/self/maps). For checking addresses that
// come from outside before anything reads or writes them; it reads a file, so
// it belongs on threads that may block, never in a real-time cycle.
#pragma once

#include <stddef.h>
#include <stdint.h>

// True when every byte of [start, start + length) lies in mappings that allow
// reading ('r') or writing ('w'). A range of length 0 is mapped; one that
// wraps around the address space is not.
bool KwMemoryHasAccess(uintptr_t start, size_t length, char access);
