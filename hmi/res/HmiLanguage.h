// Language resources: strings and enumerations (value-to-text lists),
// either from blocks in PLC memory, found by index and identifier (language
// mode 0), or from the language file named by "currentlanguage" of
// "Config.res" (default "BaseLanguage.lexres"), found by name (mode 1).
//
// Language file (XML): "/res/strings/string" elements (attribute "id" the
// name, text the string) and "/res/enums/enum" elements (attribute "id" the
// name) whose "elem" children hold a value (attribute "val", automatic base)
// and, as text, the name of a string of the same file.
//
// Strings block: NUL-terminated strings one after the other, ended by an
// empty string. Enumerations block: per enumeration an identifier byte,
// entries {32-bit little-endian value, unaligned; NUL-terminated text} and
// an end mark of eight 0xCD bytes; four more 0xCD bytes behind an end mark
// end the block. A block that runs past its PLC memory area is refused.
//
// Every load frees the tables it replaces.
//
// Threads: the PLC task that drives the HMI, under the drawing lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "HmiPrint.h"

extern "C" {
// Sets the language mode (nonzero: by name, from the language file). 1.
uint32_t Video_SetStrAndEnumsOnTgt(uint32_t flag);
// Records the name as "currentlanguage" in "Config.res" (creating the file
// when it does not exist; the file is replaced through a temporary file): 1,
// or 0 when the existing file cannot be read or written, or for a NULL name.
uint32_t SetTgtLangFile(const char* name);
// Mode 0: builds the block tables from the two blocks; mode 1: loads the
// language file. 1.
uint32_t Video_LoadLanguage(const char* strings, const uint8_t* enums);
// Mode 0: copies block string `index` into the target, zero-filled to n
// bytes: 1 when it fits with its terminating NUL, else 0 (the target then
// holds the string's first n bytes, unterminated). 0 in mode 1.
uint32_t GetResourceString(uint32_t index, char* target, uint32_t n);
// Mode 1: the same with the file string of that name (the name itself when
// there is none). 0 in mode 0.
uint32_t GetResourceStringByName(const char* name, char* target, uint32_t n);
}

// True in language mode 1 (by name).
bool HmiLanguageByName();
// Mode 0: block string of that index (nullptr past the count); mode 1: the
// file string of that name, the name itself when there is none, nullptr
// for a NULL name.
const char* HmiGetResourceString(uintptr_t indexOrName);
// Mode 0: the first block enumeration whose identifier equals the argument
// as a signed 16-bit number; mode 1: the file enumeration of that name.
// nullptr when there is none and for 0.
HmiEnum* HmiFindEnum(uintptr_t identifierOrName);
// The string source for text output (HmiSetStringSource).
const HmiStringSource* HmiLanguageStringSource();

// Loads the language file (mode 1's load): creates "Config.res" with
// "BaseLanguage.lexres" when it does not exist; the tables are replaced
// when the file loads, else kept.
void HmiLoadLanguageFile();
// Builds the file tables from a language file's bytes: true when they
// parse (the tables replaced), false (tables kept) when not.
bool HmiLoadLanguageText(const void* data, size_t size);
// Builds the block tables from blocks of `stringsRoom` and `enumsRoom`
// bytes at most (SIZE_MAX: not known); either block may be nullptr.
void HmiLoadLanguageBlocks(const char* strings, size_t stringsRoom, const uint8_t* enums, size_t enumsRoom);
// Frees the string and enumeration tables of both forms.
void HmiFreeLanguage();
