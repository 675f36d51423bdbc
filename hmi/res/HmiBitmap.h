// Bitmaps: the bitmap record, bitmap files (".vrk") in the bitmap
// directory, the external and loaded lists of named bitmaps, and drawing
// and erasing bitmaps (plain, colour-keyed and alpha-blended).
//
// Bitmap record (32-bit words little-endian, read in place): width w,
// height h, key word (bit 31 colour key on, bit 30 alpha, bits 0-23 the key
// colour 0xRRGGBB), then the pixels row by row. Kind 1: w x h words
// 0xRRGGBB from byte 12. Kind 2: byte 12 the pixel format (8: RRRGGGBB,
// 16: RRRRRGGGGGGBBBBB, 24: a word 0xAARRGGBB), bytes 13-15 not read,
// pixels from byte 16.
//
// Bitmap file: a plain kind-1 record from byte 0, or the word 0, byte 4 = 1,
// byte 5 = the kind (1 or 2), bytes 6-11 not read and the record from
// byte 12. A file is read whole and checked: its width and height must fit
// the pixels the file holds (error 8, "!! Video_LoadBmpFromFile: error 8
// loading bmp %s"). A record in PLC memory is checked against the end of
// its PLC memory area before it is drawn; one that runs past it is not
// drawn ("!! HMI: bitmap ... runs past its memory area").
//
// Threads: the PLC task that drives the HMI, under the drawing lock;
// LoadBitmapPath at a system start.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kHmiBitmapKeyOn = 1u << 31;
constexpr uint32_t kHmiBitmapAlphaOn = 1u << 30;
constexpr uint32_t kHmiBitmapKeyColor = 0xFFFFFF;

extern "C" {
// Draws the bitmap (its name when bitmaps are taken by name) with its
// top-left corner at (x, y); an unknown name draws nothing. 1.
uint32_t Video_PrintBitmap(const void* bitmap, int32_t x, int32_t y);
// Erases the bitmap record's area (HmiEraseBitmap). 1.
uint32_t Video_DelBitmap(const void* bitmap, int32_t x, int32_t y);
// Nonzero: Video_PrintBitmap receives bitmap names. 1.
uint32_t Video_SetBitmapsOnTgt(uint32_t flag);
// Nonzero: bitmaps in PLC memory are kind 2. 1.
uint32_t Video_SetUseBitmapsColorDepth(uint32_t flag);
// Registers the record under the name, or replaces the record of a
// registered name: 1, or 0 for a NULL name.
uint32_t Video_AddExternalBmp(const char* name, const void* bitmap);
// Reads the bitmap directory from "Config.res"; always 1.
uint32_t LoadBitmapPath();
}

// Reads the bitmap file <bitmap directory><name>.vrk whole: a buffer
// NUL-terminated one byte behind the file's end (free() it) with its size,
// or nullptr after logging the error.
uint8_t* Video_LoadBmpFromFile(const char* name, size_t* size);

// The bitmap of a name: the external list, then the loaded list, else the
// file of that name is loaded and put on the loaded list. nullptr for a
// NULL or empty name and for a file that cannot be loaded.
const void* HmiGetBitmapByName(const char* name);
// Puts a bitmap file's bytes (a malloc'd buffer of `size` bytes that this
// takes over) on the loaded list under the name: its bitmap, or nullptr
// (the buffer freed) when the file is not a bitmap whose pixels it holds.
const void* HmiAddBitmapFile(uint8_t* buffer, size_t size, const char* name);

// True when bitmaps are taken by name (Video_SetBitmapsOnTgt).
bool HmiBitmapsByName();
// The kind of a bitmap: 1 or 2.
uint32_t HmiBitmapKind(const void* bitmap);
// Draws the bitmap at (x, y), clipped to the drawing target.
void HmiDrawBitmap(const void* bitmap, int32_t x, int32_t y);
// Draws the bitmap at (x, y) up to column x2 and row y2 at most.
void HmiDrawBitmapClipped(const void* bitmap, int32_t x, int32_t y, int32_t x2, int32_t y2);
// Places the bitmap in the rectangle by the alignment code (0-8: column =
// code mod 3, row = code / 3; above 8 the top-left corner) and draws it
// clipped to the rectangle. 1.
uint32_t HmiDrawBitmapAligned(const void* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t alignment);
// Erases a bitmap drawn at (x, y): kind 2 nothing; else its w x h area gets
// the drawing background (the page image where it is transparent), except
// the pixels that the drawing skips for the key colour.
void HmiEraseBitmap(const void* bitmap, int32_t x, int32_t y);

// Frees the loaded bitmaps and, when `all` is nonzero, the external list
// (the external records belong to the PLC and stay).
void HmiFreeBitmapLists(uint32_t all);
// The bitmap directory ("" until LoadBitmapPath finds one; ends with "/").
const char* HmiBitmapDirectory();
