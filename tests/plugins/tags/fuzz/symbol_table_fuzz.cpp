// Fuzz target of the symbol table reader: the input is a target's debug file
// as the IDE stored it. A table that is taken must keep every variable inside
// the DATA area and every name once.
#include <cstddef>
#include <cstdint>

#include "KwSymbolTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kDataSize = 0x1000;
  KwSymbolTable table;
  std::string error;
  if (!KwParseSymbolTable(reinterpret_cast<const char*>(data), size, kDataSize, &table, &error)) return 0;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const KwSymbolEntry& e = table.entries[i];
    if (e.size == 0 || e.offset > kDataSize || e.size > kDataSize - e.offset) __builtin_trap();
    if (i > 0 && !(table.entries[i - 1].key < e.key)) __builtin_trap();
    if (KwFindSymbol(table, e.name.c_str()) != &e) __builtin_trap();
  }
  return 0;
}
