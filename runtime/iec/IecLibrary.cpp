#include "IecLibrary.h"

#include "IecRows.h"

namespace {

constexpr IecLibrarySlot kDescriptor[kIecLibrarySlotCount] = {
    {nullptr, nullptr, 0, 0},
    {kIecNumericRows, nullptr, kIecNumericRowCount, 0},
    {kIecStringRows, nullptr, kIecStringRowCount, 0},
    {kIecMathRows, nullptr, kIecMathRowCount, 0},
    {nullptr, nullptr, 0, 0},
};

inline unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

}  // namespace

const IecLibrarySlot* IecLibraryDescriptor() { return kDescriptor; }

bool IecNamesMatch(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (int i = 0; i < 32; ++i) {
    const unsigned char ca = Upper(static_cast<unsigned char>(a[i]));
    const unsigned char cb = Upper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
  return true;
}

const IecFunctionRow* IecFindFunction(const char* name) {
  for (const IecLibrarySlot& slot : kDescriptor) {
    for (uint16_t i = 0; i < slot.functionCount; ++i) {
      if (IecNamesMatch(slot.functions[i].name, name)) return &slot.functions[i];
    }
  }
  return nullptr;
}
