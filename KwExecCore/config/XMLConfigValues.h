// Value forms of the XML configuration: the readers of the numbers and masks
// that the configuration reader uses. None of them refuses a malformed
// number; each reads it the way the C library's conversions read it, and
// `wellFormed` tells whether the whole text was a number of its form, so that
// the reader can warn about the value it took.
#pragma once

#include <cstdint>

// Unsigned number with C-style automatic base: decimal, "0x" hexadecimal, a
// leading "0" octal; leading blanks and a sign are accepted, a minus wraps
// around; reading stops at the first character that does not fit the base;
// text without a leading number reads as 0; a value beyond 32 bits reads as
// 0xFFFFFFFF. Well formed: digits only (after blanks and a "+"), trailing
// blanks allowed, within 32 bits.
uint32_t KwXmlReadUnsigned(const char* text, bool* wellFormed);

// Signed decimal integer: as above in base 10 only ("0x10" reads as 0); a
// value beyond 32 bits reads as the nearest limit.
int32_t KwXmlReadDecimal(const char* text, bool* wellFormed);

// Up to 64 bits of hexadecimal digits with an optional "0x" in front. False
// when the text holds no hexadecimal digits: *value is left as it was.
// More than 64 bits read as all ones.
bool KwXmlReadHexMask(const char* text, uint64_t* value, bool* wellFormed);

// A C floating-point number; text without one reads as 0.0. Well formed: the
// whole text (trailing blanks allowed) is a finite number.
double KwXmlReadReal(const char* text, bool* wellFormed);
