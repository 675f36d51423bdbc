// UTF-8 and UTF-16 services for all text handling of the HMI.
//
// Texts are NUL-terminated UTF-8. A character's length follows from its
// first byte (110xxxxx: 2, 1110xxxx: 3, 11110xxx: 4, else 1); counting and
// indexing step by these lengths but never past the terminating NUL, so a
// text that ends inside a character ends there.
//
// Threads: the functions on caller buffers may be called from any thread;
// the UTF-16 work buffer is shared by everything that draws and is
// serialised by the drawing lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kHmiNoByteLimit = 0xFFFFFFFF;

// Length of the character whose first byte is `lead`: 1 to 4.
uint32_t HmiUtf8Length(uint8_t lead);
// Number of characters of `text` (0 for nullptr).
uint32_t HmiUtf8Count(const char* text);
// Character i of `text`, or its terminating NUL.
char* HmiUtf8At(char* text, uint32_t i);
const char* HmiUtf8At(const char* text, uint32_t i);
// Stores `byte` at character i; nothing when i lies at or behind the end.
void HmiUtf8SetAt(char* text, uint32_t i, uint8_t byte);
// Copies at most n whole characters of `source`, never more than
// byteLimit - 1 bytes (kHmiNoByteLimit: no limit), and NUL-terminates;
// the number of characters copied. A byte limit of 0 copies nothing.
uint32_t HmiUtf8CopyChars(char* target, uint32_t byteLimit, const char* source, uint32_t n);
// One "*" per character, a space where the text has a space, at most
// size - 1 bytes, NUL-terminated; the number of characters masked.
uint32_t HmiMaskText(const char* text, char* target, uint32_t size);

// UTF-8 to UTF-16: converts at most n code units into `units`, which has
// room for n + 1, and 0-terminates. Characters above U+FFFF become
// surrogate pairs. Stops at the end of the text, at a character that is
// cut short or malformed, at an encoded surrogate or a value above
// U+10FFFF, and when the output is full. The number of units written.
uint32_t HmiUtf8ToUtf16(const char* text, uint16_t* units, uint32_t n);
// UTF-16 to UTF-8, strict: converts units[0..n) into `target` of `size`
// bytes and NUL-terminates behind what was written; an unpaired surrogate
// or a full target stops it. The number of bytes written (without the NUL).
uint32_t HmiUtf16ToUtf8(const uint16_t* units, uint32_t n, char* target, uint32_t size);
// The shared work buffer with room for at least n + 1 units; it grows to
// the longest text converted so far. nullptr when memory cannot be had.
uint16_t* HmiWorkBuffer16(uint32_t n);
// Frees the work buffer.
void HmiFreeWorkBuffer16();
