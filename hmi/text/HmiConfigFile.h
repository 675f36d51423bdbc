// The HMI configuration file "Config.res" in the working directory: an XML
// document with the root "configs" whose children hold settings as text
// ("currentlanguage", "bitmappath", "fontspath").
#pragma once

#include <stddef.h>

// The path of "Config.res" in the host's working directory.
void HmiConfigPath(char* path, size_t size);
// A directory setting: when "/configs/<element>" exists exactly once and
// has text, that text with "/" appended when it does not end in one, cut
// to size - 1 bytes; true. Else `dir` is left as it is; false.
bool HmiReadConfigDirectory(const char* element, char* dir, size_t size);
