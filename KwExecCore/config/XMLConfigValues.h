// Value forms of the XML configuration: strict readers of the numbers and
// masks that the configuration reader uses. Every reader accepts leading and
// trailing blanks and refuses anything else that does not belong to the form;
// `reason` then names what is wrong, for the reader's message.
#pragma once

#include <cstdint>

// Unsigned number with C-style automatic base: decimal, "0x" hexadecimal, a
// leading "0" octal; an optional "+". A minus sign, a missing digit, a digit
// that does not fit the base, trailing text and values above `max` are refused.
bool KwXmlReadUnsigned(const char* text, uint32_t max, uint32_t* value, const char** reason);

// Signed decimal integer within [min, max]; "0x10" is refused.
bool KwXmlReadDecimal(const char* text, int32_t min, int32_t max, int32_t* value, const char** reason);

// Up to 64 bits of hexadecimal digits with an optional "0x" in front.
enum class KwXmlMask { Read, NoDigits, Invalid };
KwXmlMask KwXmlReadHexMask(const char* text, uint64_t* value, const char** reason);

// A finite C floating-point number.
bool KwXmlReadReal(const char* text, double* value, const char** reason);
