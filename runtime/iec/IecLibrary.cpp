/*
 * Ties the separately defined row tables into one constant descriptor, which callers read directly
 * or search by name in slot order.
 */
#include "IecLibrary.h"

#include "IecRows.h"
#include "LinkName.h"

namespace {

constexpr IecLibrarySlot kDescriptor[kIecLibrarySlotCount] = {
    {nullptr, nullptr, 0, 0},
    {kIecNumericRows, nullptr, kIecNumericRowCount, 0},
    {kIecStringRows, nullptr, kIecStringRowCount, 0},
    {kIecMathRows, nullptr, kIecMathRowCount, 0},
    {nullptr, nullptr, 0, 0},
};

}  // namespace

const IecLibrarySlot* IecLibraryDescriptor() { return kDescriptor; }

const IecFunctionRow* IecFindFunction(const char* name) {
  for (const IecLibrarySlot& slot : kDescriptor) {
    // The zero count of slots 0 and 4 keeps their null row address from being read.
    for (uint16_t i = 0; i < slot.functionCount; ++i) {
      if (KwLinkNamesMatch(slot.functions[i].name, name)) return &slot.functions[i];
    }
  }
  return nullptr;
}
