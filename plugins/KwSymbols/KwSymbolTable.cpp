/*
 * Turns the text of a symbol file into a table sorted by lower-case name and finds entries in it.
 * The parser takes one line at a time, splits it into words, checks each field and stops at the
 * first bad line with a numbered reason. Sorting comes last, since both the test for duplicate
 * names and the binary search of the look-up depend on that order. Whoever changes the entries or
 * their keys afterwards must sort them again.
 */
#include "KwSymbolTable.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "KwSymServer.h"

namespace {

constexpr size_t kMaxLine = 1024;

// Changes ASCII letters only, so the result does not depend on the process locale. Parser and
// look-up must both use it, or their keys would not match.
std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.'; }

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > KWSYM_NAME_MAX || !IsNameStart(name[0])) return false;
  return std::all_of(name.begin(), name.end(), IsNameChar);
}

bool ValidType(const std::string& type) {
  if (type.empty() || type.size() > KWSYM_TYPE_MAX) return false;
  return std::all_of(type.begin(), type.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Base 0 lets strtoull recognise the 0x prefix. Signs are refused first because strtoull negates
// in the unsigned type: "-18446744073709551615" would come out as 1. errno is cleared beforehand,
// since strtoull sets it on overflow but does not reset it on success.
bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

bool Refuse(std::string* error, size_t line, const char* reason) {
  if (error != nullptr) *error = "line " + std::to_string(line) + ": " + reason;
  return false;
}

}  // namespace

bool KwParseSymbolTable(const char* text, size_t length, uint32_t dataSize, KwSymbolTable* table, std::string* error) {
  *table = KwSymbolTable{};
  if (text == nullptr || length > kKwSymbolFileMax) return Refuse(error, 0, "too large");
  bool header = false;
  size_t lineNumber = 0;
  for (size_t at = 0; at < length;) {
    const char* end = static_cast<const char*>(memchr(text + at, '\n', length - at));
    const size_t lineEnd = end != nullptr ? static_cast<size_t>(end - text) : length;
    std::string line(text + at, lineEnd - at);
    // Without a final newline this steps one past length, which also ends the loop.
    at = lineEnd + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) return Refuse(error, lineNumber, "line too long");
    // ParseNumber works on a C string and would take "12" followed by a NUL and more text for a
    // plain 12.
    if (line.find('\0') != std::string::npos) return Refuse(error, lineNumber, "NUL byte");
    const std::vector<std::string> words = Words(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (!header) {
      if (words.size() != 3 || words[0] != "KWSYMBOLS" || words[1] != "1" || !ParseNumber(words[2], &table->imageId))
        return Refuse(error, lineNumber, "not a symbol table of format 1");
      header = true;
      continue;
    }
    KwSymbolEntry e;
    if (words.size() < 4 || words.size() > 5) return Refuse(error, lineNumber, "expected name, type, offset, size");
    e.name = words[0];
    e.type = words[1];
    if (!ValidName(e.name)) return Refuse(error, lineNumber, "bad name");
    if (!ValidType(e.type)) return Refuse(error, lineNumber, "bad type");
    if (!ParseNumber(words[2], &e.offset) || !ParseNumber(words[3], &e.size) || e.size == 0)
      return Refuse(error, lineNumber, "bad offset or size");
    // Subtracting avoids the wrap that offset + size could have in 32 bits, and the first test
    // keeps the subtraction from going below zero. With dataSize 100 and offset 96, size 4 fits
    // and size 8 is refused.
    if (e.offset > dataSize || e.size > dataSize - e.offset) return Refuse(error, lineNumber, "outside the DATA area");
    if (words.size() == 5) {
      if (words[4] != "ro") return Refuse(error, lineNumber, "unknown flag");
      e.readOnly = true;
    }
    e.key = Lower(e.name);
    table->entries.push_back(std::move(e));
  }
  if (!header) return Refuse(error, lineNumber, "no header");
  auto byKey = [](const KwSymbolEntry& a, const KwSymbolEntry& b) { return a.key < b.key; };
  std::sort(table->entries.begin(), table->entries.end(), byKey);
  for (size_t i = 1; i < table->entries.size(); ++i)
    if (table->entries[i].key == table->entries[i - 1].key) return Refuse(error, 0, "a name appears twice");
  return true;
}

const KwSymbolEntry* KwFindSymbol(const KwSymbolTable& table, const char* name) {
  if (name == nullptr) return nullptr;
  KwSymbolEntry probe;
  probe.key = Lower(name);
  // lower_bound gives the first key not less than the wanted one, which may be a different name or
  // the end, so equality is tested afterwards.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), probe,
                             [](const KwSymbolEntry& a, const KwSymbolEntry& b) { return a.key < b.key; });
  return it != table.entries.end() && it->key == probe.key ? &*it : nullptr;
}
