// The touch record that PLC code reads as data block 60007: the last press
// and release of the pointer, in logical screen coordinates, little-endian.
// The HMI's input threads write it; PLC tasks read it (and clear the latch).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct HmiTouchBlock {
  uint8_t pressed;  // 1 while a press is in progress
  uint8_t latch;    // set to 1 at every press; only the PLC program clears it
  uint16_t pressX;
  uint16_t pressY;
  uint16_t releaseX;
  uint16_t releaseY;
};
static_assert(sizeof(HmiTouchBlock) == 10);
static_assert(offsetof(HmiTouchBlock, latch) == 1);
static_assert(offsetof(HmiTouchBlock, pressX) == 2);
static_assert(offsetof(HmiTouchBlock, pressY) == 4);
static_assert(offsetof(HmiTouchBlock, releaseX) == 6);
static_assert(offsetof(HmiTouchBlock, releaseY) == 8);

// The one record, declared to the core as data block 60007.
HmiTouchBlock* HmiTouchRecord();
