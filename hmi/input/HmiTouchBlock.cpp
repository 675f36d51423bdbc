/*
 * Holds the one touch record, zeroed at load, and hands out its address.
 */
#include "HmiTouchBlock.h"

namespace {
HmiTouchBlock g_touch;
}  // namespace

HmiTouchBlock* HmiTouchRecord() { return &g_touch; }
