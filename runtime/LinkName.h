// The one rule by which the linker matches a name of the code image with a
// name of the registry or of the IEC library: letters compare by their
// upper-case form (ASCII only, whatever the locale), up to the NUL and at
// most the characters of a name row, so a name that fills its whole row
// without a NUL still compares. NULL matches nothing. Any thread.
#pragma once

// The characters of a name row: the core's function descriptors, the IEC
// library's rows and the function references of the code image.
constexpr int kKwLinkNameSize = 32;

inline bool KwLinkNamesMatch(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (int i = 0; i < kKwLinkNameSize; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 'a' + 'A');
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
  return true;
}
