// Fuzz target of the PLC code image loader: the input is a code image as the
// IDE writes it into CODE1, against the fake core. The image is loaded as it
// stands (link only) and then, with its checksum written afresh, once more
// (warm), so that damage past the checksum reaches the bounds checks and the
// linking. Neither mode runs code of the image. Whatever the image says, the
// loader never writes into the code area beyond the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fake_core.h"

namespace {

void LoadAndCheck(FakeCore& core, const std::vector<uint8_t>& image, uint16_t mode, bool reseal) {
  const uint32_t area = core.rd->codeSize;
  const uint32_t size = static_cast<uint32_t>(image.size() < area ? image.size() : area);
  memset(core.Code(), 0, area);
  if (size > 0) memcpy(core.Code(), image.data(), size);
  if (reseal && size >= 64) ResealImage(core.Code(), area);
  const uint32_t total = Le32(core.Code() + 16);
  const uint32_t untouched = total <= area && total > size ? total : size;
  core.SetLoadRequest(mode);
  core.rd->Load();
  for (uint32_t i = untouched; i < area; ++i) {
    if (core.Code()[i] != 0) __builtin_trap();
  }
  core.logs.clear();
  core.endLoads.clear();
  core.initLoads.clear();
  core.runs.clear();
  core.hmiCalls.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool fixed = FakeCore::MapFixedAreas();
  FakeCore core(fixed);
  core.rd->Init();
  const std::vector<uint8_t> image(data, data + size);
  LoadAndCheck(core, image, 0, false);
  LoadAndCheck(core, image, 8, true);
  return 0;
}
