// Built-in IDE commands: memory read and write, CRC over memory, runtime
// data-block requests and the connection mode switches.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "ide/GdbServer.h"
#include "ide/IdeCommon.h"
#include "kw_crc32.h"
#include "kw_memory_map.h"
#include "registry/MemoryAreas.h"

namespace {

std::atomic<GdbRuntimeDataFn> g_runtimeRead{nullptr};
std::atomic<GdbRuntimeDataFn> g_runtimeWrite{nullptr};

void* Address(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

// checkSource / checkDestination: which side may be memory that is not this
// process's own buffers (an address from a frame or a module).
bool CheckedCopy(void* destination, const void* source, size_t length, bool checkSource, bool checkDestination) {
  const auto src = reinterpret_cast<uintptr_t>(source);
  const auto dst = reinterpret_cast<uintptr_t>(destination);
  if (src + length < src || dst + length < dst) return false;
  // A refused write changes nothing. The kernel's copy stops at the first
  // page that it cannot read or write but keeps the bytes it copied before
  // it, so a write to memory from outside asks the table of mappings about
  // both ranges whole before any byte moves.
  if (checkDestination) {
    if (!KwMemoryHasAccess(dst, length, 'w')) return false;
    if (checkSource && !KwMemoryHasAccess(src, length, 'r')) return false;
  }
  // The kernel copies and reports a range that is not mapped (or no longer)
  // instead of faulting; a short copy into the caller's own buffer is a
  // failed read.
  const ssize_t n = KwMemoryCopy().copy(destination, source, length);
  if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return n == static_cast<ssize_t>(length);
  // Without the kernel's copy (emulators, seccomp) the table decides alone.
  if (checkSource && !checkDestination && !KwMemoryHasAccess(src, length, 'r')) return false;
  memmove(destination, source, length);
  return true;
}

// The frame's address side of a command's copy (the other side is the
// connection's packet buffer): an area that the core reserved (the code and
// data areas a download writes) is known without asking the kernel.
uint32_t MemoryRead(void* destination, uint32_t address, uint32_t length) {
  void* source = Address(address);
  if (source == nullptr || length == 0) return 0;
  if (KwCoreAreaCopy(destination, source, length, false)) return 1;
  return CheckedCopy(destination, source, length, true, false) ? 1 : 0;
}

uint32_t MemoryWrite(uint32_t address, const void* source, uint32_t length) {
  void* destination = Address(address);
  if (destination == nullptr || length == 0) return 0;
  if (KwCoreAreaCopy(destination, source, length, true)) return 1;
  return CheckedCopy(destination, source, length, false, true) ? 1 : 0;
}

void ReplyByte(GdbConnection* c, uint8_t value) { GdbReplyData(&value, 1, c); }

void ReadMemory(uint32_t address, uint32_t length, GdbConnection* c) {
  if (length == 0 || length > GdbPacketBufferSize(c) || !MemoryRead(c->packetBuffer, address, length)) {
    GdbReplyStatus(GDB_STATUS_FAILED, c);
    return;
  }
  GdbReplyData(c->packetBuffer, length, c);
}

// Writes are not answered in fast-write mode.
void AnswerWrite(bool ok, GdbConnection* c) {
  if (c->mode & GDB_MODE_FAST_WRITE) return;
  GdbReplyStatus(ok ? GDB_STATUS_OK : GDB_STATUS_FAILED, c);
}

void CmdReadMemory(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n != 6) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  ReadMemory(LeGet32(a), LeGet16(a + 4), c);
}

void CmdWriteMemory(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n < 4) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  AnswerWrite(MemoryWrite(LeGet32(a), a + 4, n - 4) != 0, c);
}

void CmdReadMemory64(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n != 10) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  ReadMemory(LeGet32(a), LeGet16(a + 8), c);
}

void CmdWriteMemory64(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n < 8) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  AnswerWrite(MemoryWrite(LeGet32(a), a + 8, n - 8) != 0, c);
}

void CmdRawStart(const void*, uint32_t, GdbConnection* c) {
  GdbPutRaw(c, 0x10);
  GdbReplyStatus(GDB_STATUS_OK, c);
}

void CmdAckOff(const void*, uint32_t, GdbConnection* c) {
  ReplyByte(c, 1);
  c->mode |= GDB_MODE_NO_ACK;
}

void CmdAckOn(const void*, uint32_t, GdbConnection* c) {
  ReplyByte(c, 0);
  c->mode &= ~static_cast<uint32_t>(GDB_MODE_NO_ACK);
}

void CmdSequenceOff(const void*, uint32_t, GdbConnection* c) {
  ReplyByte(c, 1);
  c->mode &= ~static_cast<uint32_t>(GDB_MODE_SEQUENCE);
}

void CmdSequenceOn(const void*, uint32_t, GdbConnection* c) {
  ReplyByte(c, 0);
  c->mode |= GDB_MODE_SEQUENCE;
}

void CmdFastWrite(const void*, uint32_t, GdbConnection* c) {
  bool allowed = GdbGetServerSettings().fastWriteMemory;
  if (allowed) c->mode |= GDB_MODE_FAST_WRITE;
  ReplyByte(c, allowed ? 1 : 0);
}

void CmdCrcMemory(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n != 12) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  uint32_t address = LeGet32(a);
  uint32_t length = LeGet32(a + 8);
  uint32_t crc = 0;
  uint8_t chunk[4096];
  for (uint32_t done = 0; done < length;) {
    uint32_t part = length - done < sizeof(chunk) ? length - done : static_cast<uint32_t>(sizeof(chunk));
    if (!MemoryRead(chunk, address + done, part)) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
    crc = KwCrc32Update(crc, chunk, part);
    done += part;
  }
  IdeReplyU32(c, crc);
}

struct BlockHead {
  uint32_t runtime, selector, value16, value1, value2, length;
};

BlockHead ParseHead(const uint8_t* a) {
  return BlockHead{a[0], a[1], LeGet16(a + 2), LeGet32(a + 4), LeGet32(a + 8), LeGet16(a + 12)};
}

void CmdBlockRead(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n != 14) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  BlockHead h = ParseHead(a);
  GdbRuntimeDataFn read = g_runtimeRead.load();
  if (h.length > GdbPacketBufferSize(c) || read == nullptr ||
      read(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c->packetBuffer)), h.runtime, h.selector, h.value16,
           h.value1, h.value2, static_cast<uint16_t>(h.length)) == 0) {
    return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  }
  GdbReplyData(c->packetBuffer, h.length, c);
}

void CmdBlockWrite(const void* args, uint32_t n, GdbConnection* c) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (n < 14) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  BlockHead h = ParseHead(a);
  if (h.length > n - 14) return (void)GdbReplyStatus(GDB_STATUS_FAILED, c);
  GdbRuntimeDataFn write = g_runtimeWrite.load();
  bool ok = write != nullptr && write(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a + 14)), h.runtime, h.selector,
                                      h.value16, h.value1, h.value2, static_cast<uint16_t>(h.length)) != 0;
  AnswerWrite(ok, c);
}

void CmdNoEscape(const void*, uint32_t, GdbConnection* c) {
  ReplyByte(c, 1);
  c->mode |= GDB_MODE_NO_ESCAPE;
}

void CmdBufferLength(const void*, uint32_t, GdbConnection* c) {
  uint32_t size = GdbPacketBufferSize(c);
  uint8_t bytes[2] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
  GdbReplyData(bytes, 2, c);
}

}  // namespace

uint32_t GdbCopyMemory(void* destination, const void* source, uint32_t length) {
  if (destination == nullptr || source == nullptr || length == 0) return 0;
  return CheckedCopy(destination, source, length, true, true) ? 1 : 0;
}

void GdbSetRuntimeDataHandlers(GdbRuntimeDataFn read, GdbRuntimeDataFn write) {
  g_runtimeRead.store(read);
  g_runtimeWrite.store(write);
}

const GdbCommand kGdbBuiltinCommands[] = {
    {"m", 1, CmdReadMemory},      {"M", 1, CmdWriteMemory},    {"64m", 3, CmdReadMemory64},
    {"64M", 3, CmdWriteMemory64}, {"K", 1, CmdRawStart},       {"!NA!", 4, CmdAckOff},
    {"!AM!", 4, CmdAckOn},        {"!s!", 3, CmdSequenceOff},  {"!S!", 3, CmdSequenceOn},
    {"fWrMem", 6, CmdFastWrite},  {"crcMem", 6, CmdCrcMemory}, {"db", 2, CmdBlockRead},
    {"DB", 2, CmdBlockWrite},     {"noEsc", 5, CmdNoEscape},   {"bufLen", 6, CmdBufferLength},
    {nullptr, 0, nullptr},
};
