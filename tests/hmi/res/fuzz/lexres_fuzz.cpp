// Fuzz target of the language decoders: the input is read as a language
// file (".lexres") and, bounded by its size, as a strings block and as an
// enumerations block. Every string and enumeration found is looked up and
// read, then the tables are freed.
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HmiLanguage.h"

namespace {
void ReadEnum(const HmiEnum* e) {
  if (e == nullptr) return;
  size_t sum = 0;
  for (uint32_t i = 0; i < e->count; ++i) sum += static_cast<uint32_t>(e->values[i]) + strlen(e->texts[i]);
  volatile size_t sink = sum;
  (void)sink;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An own copy of exactly `size` bytes, so that reading one byte past the
  // input is caught.
  std::vector<uint8_t> bytes(data, data + size);
  Video_SetStrAndEnumsOnTgt(1);
  if (HmiLoadLanguageText(bytes.data(), bytes.size())) {
    volatile size_t sink = strlen(HmiGetResourceString(reinterpret_cast<uintptr_t>("a")));
    (void)sink;
    ReadEnum(HmiFindEnum(reinterpret_cast<uintptr_t>("")));
    ReadEnum(HmiFindEnum(reinterpret_cast<uintptr_t>("a")));
  }
  Video_SetStrAndEnumsOnTgt(0);
  HmiLoadLanguageBlocks(reinterpret_cast<const char*>(bytes.data()), bytes.size(), bytes.data(), bytes.size());
  for (uintptr_t i = 0; i < 4; ++i) {
    if (const char* s = HmiGetResourceString(i)) {
      volatile size_t sink = strlen(s);
      (void)sink;
    }
  }
  for (uintptr_t id = 1; id < 256; ++id) ReadEnum(HmiFindEnum(id));
  HmiFreeLanguage();
  return 0;
}
