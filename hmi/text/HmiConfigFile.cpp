#include "HmiConfigFile.h"

#include <stdio.h>
#include <string.h>

#include <pugixml.hpp>
#include <string>

#include "KwModuleSupport.h"

void HmiConfigPath(char* path, size_t size) { snprintf(path, size, "%sConfig.res", KwModWorkingDir()); }

bool HmiReadConfigDirectory(const char* element, char* dir, size_t size) {
  char path[512];
  HmiConfigPath(path, sizeof(path));
  pugi::xml_document doc;
  if (!doc.load_file(path)) return false;
  const std::string query = std::string("/configs/") + element;
  pugi::xpath_node_set found;
  try {
    found = doc.select_nodes(query.c_str());
  } catch (const pugi::xpath_exception&) {
    return false;
  }
  if (found.size() != 1) return false;
  std::string text = found.first().node().child_value();
  if (text.empty() || size < 2) return false;
  if (text.size() > size - 2) text.resize(size - 2);
  if (text.back() != '/') text += '/';
  memcpy(dir, text.c_str(), text.size() + 1);
  return true;
}
