/*
 * Compares the whole string, so "yes " with a blank gives 0.
 */
#include "kw_text.h"

#include <cstring>

int KwIsTrueText(const char* text) {
  return strcmp(text, "yes") == 0 || strcmp(text, "true") == 0 || strcmp(text, "1") == 0;
}
