// The status blocks that PLC code reads: 60096 (the service) and 60097 (one
// entry per endpoint index 0 to 99), little-endian.
#include <cstring>

#include "KwLittleEndian.h"
#include "Tagbridge.h"

namespace {
// Gives nullptr while the block does not exist as well as for an index of kTbMaxEndpoints or more,
// so callers test one pointer for both cases.
uint8_t* Entry(uint32_t index) {
  uint8_t* block = Tb().endpointBlock;
  return block != nullptr && index < kTbMaxEndpoints ? block + index * kTbStatusSize : nullptr;
}
}  // namespace

// The code is kept in the entry itself. TbRefreshStatus does not write it but reads it back to
// choose which numbers the entry shows, so a changed code affects those at the next refresh.
void TbSetEndpointError(uint32_t index, int32_t code) {
  if (uint8_t* entry = Entry(index)) LePut32(entry + 8, static_cast<uint32_t>(code));
}

void TbWriteLoadError() {
  if (uint8_t* block = Tb().statusBlock) LePut32(block + 8, static_cast<uint32_t>(Tb().loadError));
}

void TbRefreshStatus() {
  TbState& tb = Tb();
  const bool loaded = tb.loaded.load();
  const uint32_t count = static_cast<uint32_t>(tb.endpoints.size());
  uint32_t connected = 0;
  for (const auto& e : tb.endpoints)
    if (e->connected) ++connected;
  if (uint8_t* block = tb.statusBlock) {
    block[0] = loaded ? 1 : 0;
    // Needs every endpoint connected: loaded with 2 of 3 connected, byte 0 is 1 and this byte is
    // 0.
    block[1] = loaded && connected == count ? 1 : 0;
    LePut16(block + 2, static_cast<uint16_t>(count));
    LePut16(block + 4, static_cast<uint16_t>(connected));
    LePut16(block + 6, 0);
    LePut32(block + 8, static_cast<uint32_t>(tb.loadError));
  }
  for (uint32_t i = 0; i < kTbMaxEndpoints; ++i) {
    uint8_t* entry = Entry(i);
    // The index is in range here, so nullptr means that there is no block and no later entry
    // either.
    if (entry == nullptr) break;
    const TbEndpoint* e = i < count ? tb.endpoints[i].get() : nullptr;
    const bool present = loaded && e != nullptr;
    entry[0] = present ? 1 : 0;
    entry[1] = entry[2] = entry[3] = 0;
    int16_t first = 0;
    int16_t second = 0;
    // Tests e rather than present, because endpoints can still be listed while loaded is false.
    if (e != nullptr && LeGet32(entry + 8) != 0) {
      // A failed load leaves the failing indexes of its endpoint in view.
      first = e->failingInput;
      second = e->failingOutput;
    } else if (present) {
      first = static_cast<int16_t>(e->inputs.size());
      second = static_cast<int16_t>(e->outputs.size());
    }
    LePut16(entry + 4, static_cast<uint16_t>(first));
    LePut16(entry + 6, static_cast<uint16_t>(second));
  }
}
