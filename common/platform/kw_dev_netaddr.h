// The target's network address and reboot: reading the interface addresses
// ("ifconfig"), replacing the dhcpcd configuration (KwPath::DhcpcdConf) and
// asking for a reboot ("shutdown -r 1"). Everything that reads or changes
// the machine's network set-up or restarts it goes through this ops table,
// so tests answer the commands and record what was asked; no test changes
// this machine's address or reboots it (tests/support/FakeNetAddr.h).
//
// The production commands are fixed programs started with an argument
// vector; no text from outside ever reaches them. The ops table is set once
// before the code under test runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct KwNetAddrOps {
  // Runs "ifconfig" with its standard output in `buffer`: at most size - 1
  // bytes, terminated. The wait status, or -1 when it could not be run.
  int32_t (*listInterfaces)(char* buffer, uint32_t size);
  // Replaces the file `path` with `length` bytes of `data` so that a reader
  // finds either the old or the whole new content: written to "<path>.tmp",
  // synced, renamed over `path`. False (errno set) when any step failed; the
  // old file is then left as it was.
  bool (*replaceFile)(const char* path, const void* data, size_t length);
  // Asks for a reboot in one minute ("shutdown -r 1"). The wait status, or
  // -1 when it could not be run.
  int32_t (*reboot)();
};
// Copies the operations; nullptr restores the production ones.
void KwNetAddrSetOps(const KwNetAddrOps* ops);
const KwNetAddrOps& KwNetAddr();

// The production file replacement, KwReplaceFile (also for test doubles
// that only record the commands).
bool KwNetAddrReplaceFile(const char* path, const void* data, size_t length);
