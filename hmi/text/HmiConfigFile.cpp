/*
 * Reads and rewrites single settings of one small XML file, parsing it anew on each call, so no
 * state is kept between calls and an edit from outside counts at the next read. Load and Save wrap
 * the file access, and SingleSetting picks the element for the getters and for changes to an
 * existing file. A missing or unparsable file, an absent or doubled element and an empty text look
 * the same to a reader: false, with the output untouched.
 */
#include "HmiConfigFile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "HmiFontFile.h"
#include "KwModuleSupport.h"
#include "kw_replace_file.h"

namespace {
constexpr const char* kRoot = "configs";

// The single "/configs/<element>" of the document, or an empty node when it
// is missing or there are several.
pugi::xml_node SingleSetting(const pugi::xml_document& doc, const char* element) {
  const std::string query = std::string("/") + kRoot + "/" + element;
  pugi::xpath_node_set found;
  // An element name that makes no valid XPath query counts as a missing setting.
  try {
    found = doc.select_nodes(query.c_str());
  } catch (const pugi::xpath_exception&) {
    return {};
  }
  return found.size() == 1 ? found.first().node() : pugi::xml_node{};
}

// Loads "Config.res" when it is a regular file (a FIFO would block the PLC
// task), keeping its declaration, comments and processing instructions for
// a rewrite.
bool Load(pugi::xml_document& doc, const char* path) {
  size_t size = 0;
  int error = 0;
  uint8_t* text = HmiReadWholeFile(path, &size, &error);
  if (text == nullptr) return false;
  constexpr unsigned kFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi;
  const bool parsed = static_cast<bool>(doc.load_buffer(text, size, kFlags));
  // load_buffer has parsed its own copy, so the document does not need this buffer any more.
  free(text);
  return parsed;
}

bool Save(const pugi::xml_document& doc, const char* path) {
  std::ostringstream out;
  doc.save(out, "    ", pugi::format_default, pugi::encoding_utf8);
  const std::string text = out.str();
  if (KwReplaceFile(path, text.data(), text.size())) return true;
  KwModLog(1, "!! HMI: cannot write %s", path);
  return false;
}
}  // namespace

void HmiConfigPath(char* path, size_t size) { snprintf(path, size, "%sConfig.res", KwModWorkingDir()); }

bool HmiReadConfigText(const char* element, char* text, size_t size) {
  char path[512];
  HmiConfigPath(path, sizeof(path));
  pugi::xml_document doc;
  if (!Load(doc, path)) return false;
  const char* value = SingleSetting(doc, element).child_value();
  const size_t length = strlen(value);
  // The NUL needs room too: with size 260 the longest text taken is 259 bytes, and a longer one is
  // refused, not cut.
  if (length == 0 || length >= size) return false;
  memcpy(text, value, length + 1);
  return true;
}

bool HmiReadConfigDirectory(const char* element, char* dir, size_t size) {
  char path[512];
  HmiConfigPath(path, sizeof(path));
  pugi::xml_document doc;
  if (!Load(doc, path)) return false;
  std::string text = SingleSetting(doc, element).child_value();
  if (text.empty() || size < 2) return false;
  // Leaves room for the slash and the NUL: with size 260 a 300-byte text is cut to 258, and the
  // slash makes it 259.
  if (text.size() > size - 2) text.resize(size - 2);
  if (text.back() != '/') text += '/';
  memcpy(dir, text.c_str(), text.size() + 1);
  return true;
}

bool HmiConfigExists() {
  char path[512];
  HmiConfigPath(path, sizeof(path));
  struct stat st;
  return stat(path, &st) == 0;
}

bool HmiWriteConfigText(const char* element, const char* text) {
  char path[512];
  HmiConfigPath(path, sizeof(path));
  pugi::xml_document doc;
  if (!HmiConfigExists()) {
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    doc.append_child(kRoot).append_child(element).text().set(text);
    return Save(doc, path);
  }
  if (!Load(doc, path)) return false;
  pugi::xml_node setting = SingleSetting(doc, element);
  if (!setting) return true;  // missing or doubled: the file stays as it is
  pugi::xml_node first = setting.first_child();
  // set_value fails on an empty node and on an element, so a setting without leading text gets a
  // new text node in front.
  if (!first.set_value(text)) setting.prepend_child(pugi::node_pcdata).set_value(text);
  return Save(doc, path);
}
