// The HMI configuration file "Config.res" in the working directory: an XML
// document with the root "configs" whose children hold settings as text
// ("currentlanguage", "bitmappath", "fontspath").
//
// The file is written whole through a temporary file that replaces it, so
// that a power loss leaves the old or the new file.
#pragma once

#include <stddef.h>

// The path of "Config.res" in the host's working directory.
void HmiConfigPath(char* path, size_t size);
// Whether "Config.res" exists.
bool HmiConfigExists();
// A setting: when "/configs/<element>" exists exactly once and has text
// shorter than `size`, that text; true. Else `text` is left as it is; false.
bool HmiReadConfigText(const char* element, char* text, size_t size);
// A directory setting: when "/configs/<element>" exists exactly once and
// has text, that text with "/" appended when it does not end in one, cut
// to size - 1 bytes; true. Else `dir` is left as it is; false.
bool HmiReadConfigDirectory(const char* element, char* dir, size_t size);
// Sets a setting's text. Without a file a new one is made: declaration
// version "1.0" and the root holding this setting alone. An existing file
// gets the text in "/configs/<element>" when that exists exactly once (its
// first text, or a new text in front) and is left as it is otherwise.
// false when the existing file cannot be read or a file cannot be written.
bool HmiWriteConfigText(const char* element, const char* text);
