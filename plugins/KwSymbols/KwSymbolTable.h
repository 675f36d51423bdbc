// The symbol table of a stored PLC program: its variables by name, with their
// place in the runtime's DATA area, IEC type name, size and write access. The
// programming environment (here: the image builder) writes it beside the code
// image, and the IDE stores it on the target as the runtime's debug file
// ("PlcDebug%d.bin", RuntimeData.debugFile). Text, one line each:
//
//   KWSYMBOLS 1 <image id>                    first line: format 1, the image it belongs to
//   <name> <type> <offset> <size> [ro]        one variable ("ro": read-only)
//
// Blank lines and lines beginning with "#" are skipped. Numbers are decimal
// or 0x-hexadecimal. Names are IEC identifiers, possibly dotted (letters,
// digits, "_" and "."; letter case does not matter), at most 255 characters;
// types are one word of printable characters, at most 255. Every variable
// lies inside the DATA area. Anything else refuses the whole table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct KwSymbolEntry {
  std::string name;  // as written
  std::string key;   // lower case, for the look-up
  std::string type;
  uint32_t offset = 0;
  uint32_t size = 0;
  bool readOnly = false;
};

struct KwSymbolTable {
  uint32_t imageId = 0;
  std::vector<KwSymbolEntry> entries;  // sorted by key
};

// Largest symbol file read.
constexpr size_t kKwSymbolFileMax = 4u << 20;

// Parses a table for a DATA area of `dataSize` bytes. False with the reason
// (and its line) in *error when the text is not a valid table.
bool KwParseSymbolTable(const char* text, size_t length, uint32_t dataSize, KwSymbolTable* table, std::string* error);

// The entry of that name (letter case ignored), or nullptr.
const KwSymbolEntry* KwFindSymbol(const KwSymbolTable& table, const char* name);
