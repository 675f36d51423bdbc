// Fuzz entry of the configuration reader. Linked into the unit tests, which
// replay the seed corpus with it, and built with libFuzzer by the target
// xmlconfig_fuzz (i386 lane with clang):
//   cmake --build build/i386 --target xmlconfig_fuzz
//   build/i386/tests/xmlconfig/xmlconfig_fuzzer -dict=tests/xmlconfig/fuzz.dict <work dir> tests/xmlconfig/corpus
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/XMLConfig.h"
#include "trace/KwLog.h"

#ifdef KW_FUZZ_STANDALONE
// The fuzzer is built from the reader's sources alone: the log goes nowhere.
void KwLog(uint32_t, const char*, ...) {}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  HostInitBlock block{};
  block.filePrefix[0] = 'F';
  KwConfigParse(text.c_str(), &block);
  KwConfigRestoreDefaults();
  return 0;
}
