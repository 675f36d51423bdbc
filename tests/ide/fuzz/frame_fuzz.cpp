// Fuzz target of the IDE frame decoder: the input is what a peer sends after
// the start byte, its first byte picks the connection's mode bits. Frames are
// only decoded, never dispatched (the memory commands would write wherever
// the input says).
#include <cstddef>
#include <cstdint>

#include "ide/GdbServer.h"

namespace {
const uint8_t* g_data;
size_t g_size;
size_t g_pos;

uint32_t Get(GdbConnection* c, uint8_t* byte, uint32_t) {
  if (g_pos >= g_size) {
    c->socket = -1;
    return 0;
  }
  *byte = g_data[g_pos++];
  return 1;
}
void Put(GdbConnection*, uint32_t) {}
void Flush(GdbConnection*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    GdbServerSettings s;
    s.packetBufferSize = 64;
    s.readBufferSize = 16;
    s.writeBufferSize = 16;
    GdbSetServerSettings(s);
    GdbSetByteIo(Get, Put, Flush);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  GdbConnection* c = GdbConnectionCreate(1000);
  if (c == nullptr) return 0;
  c->mode = data[0] & 0xB;  // no ack, sequence numbers, no escaping
  g_data = data + 1;
  g_size = size - 1;
  g_pos = 0;
  while (c->socket != -1) {
    int32_t length = GdbReceiveFrame(c);
    if (length >= static_cast<int32_t>(GdbPacketBufferSize(c))) __builtin_trap();
  }
  GdbConnectionDestroy(c);
  return 0;
}
