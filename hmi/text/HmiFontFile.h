// Font files (".vrk") in the font directory, and the font directory itself.
//
// A font file is read whole into memory: byte 0 and 1 are 0, byte 2 is 1
// (a font file), bytes 3-7 are not read, byte 8 is the length L of a name
// field that follows, and the unicode font data (HmiFont.h) starts at
// 9 + L. The buffers of loaded files stay on a list until the HMI's
// resources are freed, since the fonts are read in place.
//
// Errors of the file reading, logged as "!! Video_LoadFontFromFile: error %i
// loading font %s" with the path: 1 the file cannot be opened (or its path
// would exceed 259 characters), 2 it is empty, 4 it cannot be read whole
// (also: it is not a regular file).
// A font file whose name field or font data runs past its end is refused
// with error 8, logged as "!! Video_LoadExternalFont: error 8 loading font
// %s".
//
// Threads: the PLC task that drives the HMI, under the drawing lock;
// LoadFontsPath at a system start.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr int kHmiFileCannotOpen = 1;
constexpr int kHmiFileEmpty = 2;
constexpr int kHmiFileShortRead = 4;
constexpr int kHmiFontDoesNotFit = 8;

extern "C" {
// Loads the font file <font directory><name>.vrk and registers its font:
// the font id, or 0.
uint32_t Video_LoadExternalFont(const char* name);
// Reads the font directory from "Config.res"; always 1.
uint32_t LoadFontsPath();
}

// Reads the regular file at `path` whole: a buffer NUL-terminated one byte
// behind the file's end (free() it) with its size, or nullptr with the
// error code (kHmiFileCannotOpen, kHmiFileEmpty, kHmiFileShortRead).
uint8_t* HmiReadWholeFile(const char* path, size_t* size, int* error);
// Reads the file <dir><name>.vrk whole (the directory taken from the working
// directory unless it starts with "/"; at most 259 characters), logging
// "!! <function>: error %i loading <noun> %s" on failure and
// "<function>: succeeded loading <noun> %s" (level 64) on success.
uint8_t* HmiLoadVrkFile(const char* dir, const char* name, const char* function, const char* noun, size_t* size);
// Reads the font file of that name whole: a buffer NUL-terminated one byte
// behind the file's end (free() it), or nullptr after logging the error.
uint8_t* Video_LoadFontFromFile(const char* name);
// The same with the file's size.
uint8_t* HmiLoadFontFile(const char* name, size_t* size);
// Registers the font of a font file's bytes (a malloc'd buffer of `size`
// bytes that this takes over): the font id, or 0; `name` names the file in
// messages.
uint32_t HmiAddFontFile(uint8_t* buffer, size_t size, const char* name);

// The font directory ("" until LoadFontsPath finds one; ends with "/").
const char* HmiFontDirectory();
// Unloads the fonts: forgets them (HmiForgetFonts), frees the UTF-16 work
// buffer and the loaded font files.
void HmiFreeFonts();
