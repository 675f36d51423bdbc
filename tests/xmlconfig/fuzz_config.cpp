// Fuzz target of the configuration reader (see kw_add_fuzz_target):
//   bash scripts/build.sh fuzz
//   build/fuzz/tests/xmlconfig/xmlconfig_fuzzer -dict=tests/xmlconfig/fuzz.dict <work dir> tests/xmlconfig/corpus
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/XMLConfig.h"
#include "trace/KwLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  HostInitBlock block{};
  block.filePrefix[0] = 'F';
  KwConfigParse(text.c_str(), &block);
  KwConfigRestoreDefaults();
  return 0;
}
