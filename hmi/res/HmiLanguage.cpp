// The language tables of both forms, their loading and the lookups.
#include "HmiLanguage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "HmiConfigFile.h"
#include "HmiFontFile.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"

namespace {
// Loads strings and enumerations in one of two forms and answers lookups from them. The block form
// points into the caller's binary blocks and is searched by number, while the file form copies its
// texts out of XML and is searched by name. g.byName selects the form for loading and lookup
// alike, so it must be set before Video_LoadLanguage. Enumerations are first collected as
// EnumStore and then sealed into HmiEnum records that point into them. Reloading a form drops its
// old tables, and with them the records handed out earlier.
constexpr size_t kPathMax = 259;  // characters of the language file's name and path
constexpr const char* kBaseLanguage = "BaseLanguage.lexres";
constexpr const char* kLanguageSetting = "currentlanguage";
constexpr size_t kTableMax = 0xFFFF;  // the counts are 16-bit

// The enumerations block.
constexpr uint8_t kEndByte = 0xCD;
constexpr size_t kEndMark = 8;
constexpr size_t kBlockEnd = 4;  // further end bytes behind an end mark
constexpr size_t kValueSize = 4;

// An enumeration and the storage its record points into.
struct EnumStore {
  uint32_t identifier = 0;  // block form
  std::vector<int32_t> values;
  std::vector<char*> texts;
  std::vector<std::string> ownTexts;  // file form
  std::string name;                   // file form
};

// A table of enumerations: the records point into `stores`, which is not
// changed once the records are made.
struct EnumTable {
  std::vector<EnumStore> stores;
  std::vector<HmiEnum> records;

  // Call this only when `stores` is complete and in its final place. Short std::string texts can
  // live inside the string object itself, so pointers taken while the vectors still grow would go
  // stale.
  void Seal(bool ownTexts) {
    records.clear();
    records.reserve(stores.size());
    for (EnumStore& s : stores) {
      if (ownTexts) {
        s.texts.clear();
        for (std::string& t : s.ownTexts) s.texts.push_back(t.data());
      }
      HmiEnum e{};
      e.identifier = s.identifier;
      // The cast loses nothing, since both loaders stop adding values at kTableMax.
      e.count = static_cast<uint16_t>(s.values.size());
      e.values = s.values.data();
      e.texts = s.texts.data();
      e.name = ownTexts ? s.name.data() : nullptr;
      records.push_back(e);
    }
  }
};

struct FileString {
  std::string text;
  std::string name;
};

struct LanguageState {
  bool byName = false;
  std::vector<const char*> blockStrings;  // into the strings block
  EnumTable blockEnums;
  std::vector<FileString> fileStrings;
  EnumTable fileEnums;
};
LanguageState g;

size_t PlcRoom(const void* data) {
  const uint32_t room = KwModPlcAreaRoom(data);
  return room != 0 ? room : SIZE_MAX;
}

// The first entry of that name wins. An unknown name is returned itself, so the result may be the
// caller's own pointer.
const char* FileStringOf(const char* name) {
  for (const FileString& s : g.fileStrings) {
    if (s.name == name) return s.text.c_str();
  }
  return name;
}

// The strings before the first empty one; false when the block runs past
// `room` before it.
bool ReadStringsBlock(const char* block, size_t room, std::vector<const char*>* out) {
  size_t pos = 0;
  while (pos < room) {
    // A length equal to the remaining room means no NUL was found. Example: "On", "Off" and an
    // empty string fill 8 bytes; positions 0 and 3 are stored and the empty string at 7 ends the
    // block.
    const size_t length = strnlen(block + pos, room - pos);
    if (length == room - pos) return false;
    if (length == 0) return true;
    if (out->size() == kTableMax) return true;
    out->push_back(block + pos);
    pos += length + 1;
  }
  return false;
}

bool EndBytes(const uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (p[i] != kEndByte) return false;
  }
  return true;
}

// The enumerations up to the block's end; false when the block runs past
// `room` before it.
bool ReadEnumsBlock(const uint8_t* block, size_t room, std::vector<EnumStore>* out) {
  size_t pos = 0;
  for (;;) {
    if (pos >= room) return false;
    EnumStore e;
    // Layout: one identifier byte, then pairs of a 4-byte value and a NUL-terminated text, then 8
    // end bytes. Four more end bytes close the block, so one enumeration with the single text "A"
    // takes 1 + 4 + 2 + 8 + 4 = 19 bytes.
    e.identifier = block[pos++];
    for (;;) {
      // Tested before a value is read, as the end bytes would otherwise be taken for a value and
      // its text. `pos` never exceeds `room`, so the subtraction cannot wrap.
      if (room - pos >= kEndMark && EndBytes(block + pos, kEndMark)) {
        pos += kEndMark;
        break;
      }
      if (room - pos < kValueSize) return false;
      const auto value = static_cast<int32_t>(LeGet32(block + pos));
      pos += kValueSize;
      const auto* text = reinterpret_cast<const char*>(block + pos);
      const size_t length = strnlen(text, room - pos);
      if (length == room - pos) return false;
      pos += length + 1;
      // Entries beyond the limit are still parsed, to keep `pos` in step, but are dropped.
      if (e.values.size() < kTableMax) {
        e.values.push_back(value);
        e.texts.push_back(const_cast<char*>(text));
      }
    }
    if (out->size() < kTableMax) out->push_back(std::move(e));
    if (room - pos >= kBlockEnd && EndBytes(block + pos, kBlockEnd)) return true;
  }
}

void FreeBlockTables() {
  g.blockStrings = {};
  g.blockEnums = {};
}

void FreeFileTables() {
  g.fileStrings = {};
  g.fileEnums = {};
}

// Turns a failed query into an empty set, so that no pugixml exception reaches the loaders'
// callers.
pugi::xpath_node_set Select(const pugi::xml_node& node, const char* query) {
  try {
    return node.select_nodes(query);
  } catch (const pugi::xpath_exception&) {
    return {};
  }
}
}  // namespace

uint32_t Video_SetStrAndEnumsOnTgt(uint32_t flag) {
  g.byName = flag != 0;
  return 1;
}

bool HmiLanguageByName() { return g.byName; }

const char* HmiGetResourceString(uintptr_t indexOrName) {
  if (!g.byName) return indexOrName < g.blockStrings.size() ? g.blockStrings[indexOrName] : nullptr;
  const auto* name = reinterpret_cast<const char*>(indexOrName);
  return name != nullptr ? FileStringOf(name) : nullptr;
}

HmiEnum* HmiFindEnum(uintptr_t identifierOrName) {
  if (identifierOrName == 0) return nullptr;
  if (!g.byName) {
    // Only the low 16 bits count, read as signed. Block identifiers are single bytes, so 0x10005
    // finds 5 while 0x8005 turns negative and finds nothing.
    const auto wanted = static_cast<int16_t>(identifierOrName);
    for (HmiEnum& e : g.blockEnums.records) {
      if (static_cast<int32_t>(e.identifier) == wanted) return &e;
    }
    return nullptr;
  }
  const auto* name = reinterpret_cast<const char*>(identifierOrName);
  for (HmiEnum& e : g.fileEnums.records) {
    if (strcmp(e.name, name) == 0) return &e;
  }
  return nullptr;
}

const HmiStringSource* HmiLanguageStringSource() {
  // Holds functions rather than data, so a source fetched once follows later mode switches and
  // reloads.
  static const HmiStringSource source{HmiLanguageByName, HmiGetResourceString};
  return &source;
}

void HmiFreeLanguage() {
  FreeBlockTables();
  FreeFileTables();
}

void HmiLoadLanguageBlocks(const char* strings, size_t stringsRoom, const uint8_t* enums, size_t enumsRoom) {
  // The old tables go first, so a block that fails leaves its table empty rather than stale.
  // Strings and enumerations fail independently of each other.
  FreeBlockTables();
  if (strings != nullptr && !ReadStringsBlock(strings, stringsRoom, &g.blockStrings)) {
    KwModLog(kKwLogModError, "!! Video_LoadLanguage: the strings block runs past its memory area");
    g.blockStrings.clear();
  }
  if (enums == nullptr) return;
  std::vector<EnumStore> stores;
  if (!ReadEnumsBlock(enums, enumsRoom, &stores)) {
    KwModLog(kKwLogModError, "!! Video_LoadLanguage: the enumerations block runs past its memory area");
    return;
  }
  g.blockEnums.stores = std::move(stores);
  g.blockEnums.Seal(false);
}

bool HmiLoadLanguageText(const void* data, size_t size) {
  pugi::xml_document doc;
  // Parsing comes before the old tables are freed, so text that is not well-formed XML leaves the
  // current language in place.
  if (!doc.load_buffer(data, size)) return false;
  FreeFileTables();
  // The strings must be loaded before the enumerations, whose texts are looked up among them
  // below.
  for (const pugi::xpath_node& n : Select(doc, "/res/strings/string")) {
    if (g.fileStrings.size() == kTableMax) break;
    g.fileStrings.push_back({n.node().child_value(), n.node().attribute("id").value()});
  }
  std::vector<EnumStore> stores;
  for (const pugi::xpath_node& n : Select(doc, "/res/enums/enum")) {
    if (stores.size() == kTableMax) break;
    EnumStore e;
    e.name = n.node().attribute("id").value();
    for (const pugi::xml_node elem : n.node().children("elem")) {
      if (e.values.size() == kTableMax) break;
      const char* val = elem.attribute("val").value();
      // Base 0 accepts decimal, 0x hex and 0 octal. Going through uint32_t lets 0xFFFFFFFF become
      // -1, and a missing attribute reads as 0.
      e.values.push_back(static_cast<int32_t>(static_cast<uint32_t>(strtoll(val, nullptr, 0))));
      const char* text = elem.child_value();
      // The text is resolved once, here, and copied; a text that names no string is kept as it is.
      // An empty text skips the lookup, where it could match a string without an id.
      e.ownTexts.emplace_back(text[0] != '\0' ? FileStringOf(text) : "");
    }
    stores.push_back(std::move(e));
  }
  g.fileEnums.stores = std::move(stores);
  g.fileEnums.Seal(true);
  return true;
}

void HmiLoadLanguageFile() {
  if (!HmiConfigExists()) HmiWriteConfigText(kLanguageSetting, kBaseLanguage);
  char name[kPathMax + 1];
  strcpy(name, kBaseLanguage);
  HmiReadConfigText(kLanguageSetting, name, sizeof(name));
  char path[kPathMax + 1];
  // No separator is inserted, so a relative name is appended directly to the working directory's
  // text. snprintf returns the length it needed, so a value above kPathMax means the path was cut.
  const int length = snprintf(path, sizeof(path), "%s%s", name[0] == '/' ? "" : KwModWorkingDir(), name);
  if (length < 0 || static_cast<size_t>(length) > kPathMax) {
    KwModLog(kKwLogModError, "!! Video_LoadLanguage: the path of %s is too long", name);
    return;
  }
  size_t size = 0;
  int error = 0;
  uint8_t* text = HmiReadWholeFile(path, &size, &error);
  if (text == nullptr || !HmiLoadLanguageText(text, size)) {
    KwModLog(kKwLogModError, "!! Video_LoadLanguage: cannot load the language file %s", path);
  }
  // The tables hold their own copies by now, and free() accepts the null of a failed read.
  free(text);
}

uint32_t Video_LoadLanguage(const char* strings, const uint8_t* enums) {
  // In by-name mode both arguments are ignored and the configured file is read instead.
  if (g.byName) {
    HmiLoadLanguageFile();
  } else {
    HmiLoadLanguageBlocks(strings, PlcRoom(strings), enums, PlcRoom(enums));
  }
  return 1;
}

namespace {
// The bounded copy of GetResourceString: 1 only when the copy holds the
// whole text with its terminating NUL.
uint32_t CopyOut(const char* text, char* target, uint32_t n) {
  if (text == nullptr || target == nullptr || n == 0) return 0;
  const uint32_t room = KwModPlcAreaRoom(target);
  // All of `n` must fit, not just the text, because strncpy fills the rest of the target with
  // NULs.
  if (room != 0 && room < n) return 0;  // the copy would run past the PLC memory area
  strncpy(target, text, n);
  // With n = 4, "Off" is copied with its NUL and gives 1. "Stop" fills all four bytes without a
  // NUL and gives 0, so the target must not then be used as a string.
  return strnlen(text, n) < n ? 1 : 0;
}
}  // namespace

uint32_t GetResourceString(uint32_t index, char* target, uint32_t n) {
  if (g.byName) return 0;
  return CopyOut(HmiGetResourceString(index), target, n);
}

uint32_t GetResourceStringByName(const char* name, char* target, uint32_t n) {
  if (!g.byName) return 0;
  // An unknown name is copied out itself and still gives 1 if it fits, so the result does not tell
  // whether the name exists.
  return CopyOut(HmiGetResourceString(reinterpret_cast<uintptr_t>(name)), target, n);
}

uint32_t SetTgtLangFile(const char* name) {
  if (name == nullptr) return 0;
  // Only the setting is stored; the tables change at the next load in by-name mode.
  return HmiWriteConfigText(kLanguageSetting, name) ? 1 : 0;
}
