// Whether a range of this process's memory is mapped for an access, from the
// kernel's table of mappings (/proc/self/maps), and the kernel's copy between
// two ranges of this process. For addresses that come from outside: checking
// them before anything reads or writes them, and copying without faulting on
// a range that is not mapped. Both enter the kernel (the check reads a file),
// so they belong on threads that may block, never in a real-time cycle.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// True when every byte of [start, start + length) lies in mappings that allow
// reading ('r') or writing ('w'). A range of length 0 is mapped; one that
// wraps around the address space is not.
bool KwMemoryHasAccess(uintptr_t start, size_t length, char access);

// The kernel's copy within this process (process_vm_readv on its own pid).
// Production makes the kernel's call; a test installs a double that copies as
// the kernel does on a machine that runs the program natively
// (tests/support/NativeMemoryCopy), because emulators refuse the call. Install
// operations only while no thread copies.
struct KwMemoryCopyOps {
  // Copies `length` bytes from `source` to `destination` and returns the
  // count copied. The copy stops at the first page of either range that is
  // not mapped for the access and keeps what it copied before it: a count
  // short of `length`, or -1 with errno EFAULT when nothing was copied. -1
  // with errno ENOSYS or EPERM: the kernel does not offer the copy here
  // (emulators, seccomp); the production version then never asks again.
  ssize_t (*copy)(void* destination, const void* source, size_t length);
};

// The operations in force (production unless a test installed others).
const KwMemoryCopyOps& KwMemoryCopy();
// Copies the operations; nullptr restores the production ones.
void KwMemoryCopySetOps(const KwMemoryCopyOps* ops);
