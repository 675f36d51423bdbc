// Bitmap records and files, the named bitmap lists, drawing and erasing.
#include "HmiBitmap.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HmiConfigFile.h"
#include "HmiDraw.h"
#include "HmiFontFile.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"

namespace {
// Draws and erases bitmap records straight from the bytes that hold them, whether those lie in PLC
// memory, process memory or a loaded file. Resolve turns a record pointer into a View once header
// and pixels are known to fit, and Clip then cuts the walk down to the visible part. Names pass
// through HmiGetBitmapByName, which falls back to loading a file. The lists and mode flags in `g`
// are shared by all of this, and the flags decide how a record is read, so they must be set before
// drawing.
constexpr size_t kPathMax = 259;  // characters of the bitmap directory

// The record.
constexpr size_t kWidth = 0;
constexpr size_t kHeight = 4;
constexpr size_t kKeyWord = 8;
constexpr size_t kKind1Pixels = 12;
constexpr size_t kKind2Format = 12;
constexpr size_t kKind2Pixels = 16;
constexpr uint32_t kAlphaShift = 24;
constexpr uint32_t kOpaque = 255;

// Kind-2 pixel formats.
constexpr uint32_t kFormat8 = 8;
constexpr uint32_t kFormat16 = 16;
constexpr uint32_t kFormat24 = 24;
constexpr uint32_t kFormatOneByte = 1;  // an unknown format that steps by one byte

// The file header.
constexpr size_t kFileHeader = 12;
constexpr size_t kFileMark = 4;
constexpr size_t kFileKind = 5;
constexpr uint8_t kFileWithHeader = 1;
constexpr int kBitmapDoesNotFit = 8;

struct External {
  std::string name;
  const uint8_t* bitmap;
};
// Owns `file`, the malloc'd block. `bitmap` may point 12 bytes into it, so `file` is the pointer
// to free.
struct Loaded {
  std::string name;
  const uint8_t* bitmap;  // inside `file`
  uint8_t* file;
  size_t room;  // bytes from the bitmap to the file's end
  uint32_t kind;
};

struct BitmapState {
  bool byName = false;
  bool colorDepth = false;
  std::vector<External> external;  // newest first
  std::vector<Loaded> loaded;      // newest first
  char dir[kPathMax + 1] = "";
  const void* refused = nullptr;  // the last record refused, told once
};
BitmapState g;

// Matches by address, not by name. The result points into the vector and is good only until
// g.loaded next changes.
const Loaded* FindLoaded(const void* bitmap) {
  for (const Loaded& l : g.loaded) {
    if (l.bitmap == bitmap) return &l;
  }
  return nullptr;
}

// Must agree with what View::At reads for each format, since RecordFits relies on it. Format 24
// takes a whole word, hence 4 and not 3.
uint32_t BytesPerPixel(uint32_t kind, uint32_t format) {
  if (kind == 1) return 4;
  switch (format) {
    case kFormat8:
    case kFormatOneByte: return 1;
    case kFormat16: return 2;
    default: return 4;
  }
}

// Whether a record of that kind fits `room` bytes: its header and all its
// pixels (counted in 64 bits, so that no width and height can wrap).
bool RecordFits(const uint8_t* record, uint32_t kind, size_t room) {
  const size_t header = kind == 1 ? kKind1Pixels : kKind2Pixels;
  // Must come before the width and height are read, or a short buffer would be read past its end.
  if (room < header) return false;
  const uint64_t pixels = uint64_t{LeGet32(record + kWidth)} * LeGet32(record + kHeight);
  if (pixels > room) return false;  // every pixel takes a byte at least; no product below can wrap
  const uint32_t format = kind == 1 ? 0 : record[kKind2Format];
  // Example: a 10 x 4 record of kind 2 and format 16 has 40 pixels of 2 bytes, so with its 16-byte
  // header it needs a room of at least 96.
  return pixels * BytesPerPixel(kind, format) <= room - header;
}

// A record ready to be walked.
struct View {
  const uint8_t* pixels = nullptr;
  uint32_t kind = 1;
  uint32_t format = 0;
  uint32_t step = 4;
  int64_t w = 0;
  int64_t h = 0;
  uint32_t key = 0;
  bool keyOn = false;
  bool alphaOn = false;

  // Pixel (c, r) as 0xAARRGGBB (alpha 0 where the format has none).
  uint32_t At(int64_t c, int64_t r) const {
    // Rows follow each other without padding. With w = 10 and step 2, pixel (3, 2) starts at byte
    // (2 * 10 + 3) * 2 = 46.
    const uint8_t* p = pixels + static_cast<size_t>((r * w + c) * step);
    if (kind == 1) return LeGet32(p);
    switch (format) {
      case kFormat8: {
        // Widens 3, 3 and 2 bits to bytes: 0xFF becomes 252, 252, 255, that is 0xFCFCFF. Keyed()
        // compares this widened colour, so a key of 0xFFFFFF matches no pixel of this format.
        const uint32_t b = p[0];
        return (b >> 5) * 36 << 16 | (b >> 2 & 7) * 36 << 8 | (b & 3) * 85;
      }
      case kFormat16: {
        // The low bits stay zero: 0xFFFF becomes 0xF8FCF8, and a key colour has to be given in
        // that form to match.
        const uint32_t v = LeGet16(p);
        return (v >> 11) * 8 << 16 | (v >> 5 & 63) * 4 << 8 | (v & 31) * 8;
      }
      case kFormat24: return LeGet32(p);
      default: return 0;
    }
  }
  // Whether the drawing skips a pixel for the key colour.
  bool Keyed(uint32_t pixel) const { return keyOn && !alphaOn && (pixel & kHmiBitmapKeyColor) == key; }
};

// The view of a bitmap, or false when there is none or its pixels run past
// the file or PLC memory area that holds it (told once per record).
bool Resolve(const void* bitmap, View* v) {
  if (bitmap == nullptr) return false;
  const auto* record = static_cast<const uint8_t*>(bitmap);
  const uint32_t kind = HmiBitmapKind(bitmap);
  const Loaded* loaded = FindLoaded(bitmap);
  size_t room = SIZE_MAX;  // outside every PLC area: the process's own memory
  if (loaded != nullptr) {
    room = loaded->room;
  } else if (const uint32_t plc = KwModPlcAreaRoom(bitmap); plc != 0) {
    room = plc;
  }
  if (!RecordFits(record, kind, room)) {
    // Only the latest refused address is kept, so two bad records drawn in turn are logged each
    // time.
    if (g.refused != bitmap)
      KwModLog(kKwLogModError, "!! HMI: bitmap at 0x%08X runs past its memory area", AddressOf(bitmap));
    g.refused = bitmap;
    return false;
  }
  v->kind = kind;
  v->w = LeGet32(record + kWidth);
  v->h = LeGet32(record + kHeight);
  const uint32_t keyWord = LeGet32(record + kKeyWord);
  v->key = keyWord & kHmiBitmapKeyColor;
  v->keyOn = (keyWord & kHmiBitmapKeyOn) != 0;
  // Bit 30 counts for kind 2 alone. Once set it also switches the colour key off, see Keyed().
  v->alphaOn = kind == 2 && (keyWord & kHmiBitmapAlphaOn) != 0;
  v->format = kind == 1 ? 0 : record[kKind2Format];
  v->step = BytesPerPixel(kind, v->format);
  v->pixels = record + (kind == 1 ? kKind1Pixels : kKind2Pixels);
  return true;
}

// Channel-wise (a x pixel + (255 - a) x background) / 256.
uint32_t Blend(uint32_t pixel, uint32_t background, uint32_t a) {
  // Example for one channel: a = 128, pixel 200 and background 100 give (25600 + 12700) >> 8 =
  // 149. The sum stays below 65536, so no channel spills into the next.
  uint32_t out = 0;
  for (uint32_t shift = 0; shift <= 16; shift += 8) {
    const uint32_t p = pixel >> shift & 0xFF;
    const uint32_t b = background >> shift & 0xFF;
    out |= ((a * p + (kOpaque - a) * b) >> 8) << shift;
  }
  return out;
}

// Columns and rows [c0, c1) x [r0, r1) of a w x h bitmap at (x, y) that lie
// on the drawing target and up to (x2, y2).
struct Span {
  int64_t c0, c1, r0, r1;
};
Span Clip(const View& v, int32_t x, int32_t y, int64_t x2, int64_t y2) {
  const HmiSurface* t = HmiGetTarget();
  // x2 and y2 are inclusive while c1 and r1 are exclusive, hence the + 1 below. Example: w = 10 at
  // x = -3 on a target 800 wide gives columns 3 to 9. A bitmap wholly outside gets c1 <= c0 or r1
  // <= r0, and the loops do not run.
  const int64_t right = std::min<int64_t>(x2, t->width - 1);
  const int64_t bottom = std::min<int64_t>(y2, t->height - 1);
  return {std::max<int64_t>(0, -int64_t{x}), std::min(v.w, right - x + 1), std::max<int64_t>(0, -int64_t{y}),
          std::min(v.h, bottom - y + 1)};
}

void Draw(const View& v, int32_t x, int32_t y, int64_t x2, int64_t y2) {
  const Span s = Clip(v, x, y, x2, y2);
  for (int64_t r = s.r0; r < s.r1; ++r) {
    const auto py = static_cast<int32_t>(y + r);
    for (int64_t c = s.c0; c < s.c1; ++c) {
      const auto px = static_cast<int32_t>(x + c);
      const uint32_t pixel = v.At(c, r);
      if (v.alphaOn) {
        const uint32_t a = pixel >> kAlphaShift;
        if (a == 0) continue;
        // Opaque pixels bypass Blend because its division by 256 would darken them: 255 would come
        // out as 254. The target's stored pixel must be turned back into a colour before it can be
        // mixed.
        const uint32_t color = a == kOpaque ? pixel : Blend(pixel, HmiColorOfPixel(HmiReadPixel(px, py)), a);
        HmiPutPixel(px, py, HmiStoredPixel(color));
      } else if (!v.Keyed(pixel)) {
        HmiPutPixel(px, py, HmiStoredPixel(pixel));
      }
    }
  }
}

// The last column or row covered, held at INT32_MAX instead of wrapping: Last(10, 5) is 14. A
// count of 0 would give a value before `first`, so HmiEraseBitmap leaves earlier for empty
// bitmaps.
int32_t Last(int32_t first, int64_t count) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{first} + count - 1, INT32_MAX));
}
}  // namespace

uint32_t Video_SetBitmapsOnTgt(uint32_t flag) {
  g.byName = flag != 0;
  return 1;
}

bool HmiBitmapsByName() { return g.byName; }

uint32_t Video_SetUseBitmapsColorDepth(uint32_t flag) {
  g.colorDepth = flag != 0;
  return 1;
}

uint32_t Video_AddExternalBmp(const char* name, const void* bitmap) {
  if (name == nullptr) return 0;
  const auto* record = static_cast<const uint8_t*>(bitmap);
  for (External& e : g.external) {
    if (e.name == name) {
      e.bitmap = record;
      return 1;
    }
  }
  // The name is copied but the record is not, so the record must outlive its entry.
  g.external.insert(g.external.begin(), External{name, record});
  return 1;
}

uint32_t LoadBitmapPath() {
  // Emptied first so that no directory from an earlier call remains if the read stores nothing.
  g.dir[0] = '\0';
  HmiReadConfigDirectory("bitmappath", g.dir, sizeof(g.dir));
  KwModLog(1, "LoadBitmapPath: bmp path is %s", g.dir);
  return 1;
}

const char* HmiBitmapDirectory() { return g.dir; }

uint8_t* Video_LoadBmpFromFile(const char* name, size_t* size) {
  return HmiLoadVrkFile(g.dir, name, "Video_LoadBmpFromFile", "bmp", size);
}

const void* HmiAddBitmapFile(uint8_t* buffer, size_t size, const char* name) {
  uint32_t kind = 1;
  size_t offset = 0;
  // A plain record starts with its width, so a zero first word can mark the header form. The size
  // test comes first because the following tests read up to byte 5.
  if (size >= kFileHeader && LeGet32(buffer) == 0 && buffer[kFileMark] == kFileWithHeader) {
    kind = buffer[kFileKind];
    offset = kFileHeader;
  }
  // The kind is checked before RecordFits, which would treat any kind other than 1 as kind 2.
  if ((kind != 1 && kind != 2) || !RecordFits(buffer + offset, kind, size - offset)) {
    KwModLog(1, "!! Video_LoadBmpFromFile: error %i loading bmp %s", kBitmapDoesNotFit, name);
    free(buffer);
    return nullptr;
  }
  // The returned address stays valid when the vector grows, because the pixels live in their own
  // buffer. A name that is already listed is not replaced; the newer entry is found first.
  g.loaded.insert(g.loaded.begin(), Loaded{name, buffer + offset, buffer, size - offset, kind});
  return buffer + offset;
}

const void* HmiGetBitmapByName(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  for (const External& e : g.external) {
    // A registered name ends the search even if its record is null; neither the loaded list nor
    // the disk is then tried.
    if (e.name == name) return e.bitmap;
  }
  for (const Loaded& l : g.loaded) {
    if (l.name == name) return l.bitmap;
  }
  size_t size = 0;
  uint8_t* buffer = Video_LoadBmpFromFile(name, &size);
  // A failed load is not remembered, so the next call with that name tries the file again.
  return buffer != nullptr ? HmiAddBitmapFile(buffer, size, name) : nullptr;
}

uint32_t HmiBitmapKind(const void* bitmap) {
  // A loaded file brings its own kind, but it is consulted only in by-name mode. Otherwise the
  // colour depth flag decides for every bitmap.
  if (g.byName) {
    if (const Loaded* l = FindLoaded(bitmap)) return l->kind;
  }
  return g.colorDepth ? 2 : 1;
}

void HmiDrawBitmapClipped(const void* bitmap, int32_t x, int32_t y, int32_t x2, int32_t y2) {
  View v;
  if (Resolve(bitmap, &v)) Draw(v, x, y, x2, y2);
}

void HmiDrawBitmap(const void* bitmap, int32_t x, int32_t y) {
  const HmiSurface* t = HmiGetTarget();
  HmiDrawBitmapClipped(bitmap, x, y, t->width - 1, t->height - 1);
}

uint32_t HmiDrawBitmapAligned(const void* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t alignment) {
  View v;
  if (!Resolve(bitmap, &v)) return 1;
  int64_t x = x1;
  int64_t y = y1;
  if (alignment <= 8) {
    // Example: code 5 gives column 2 and row 1, so right-aligned and vertically centred. In x 100
    // to 199 and y 0 to 49, a 20 x 10 bitmap lands at (180, 20).
    const uint32_t column = alignment % 3;
    const uint32_t row = alignment / 3;
    const int64_t width = int64_t{x2} - x1 + 1;
    const int64_t height = int64_t{y2} - y1 + 1;
    // A bitmap as wide as the rectangle or wider stays at x1 and loses its right side to the
    // clipping. The height is handled the same way on its own.
    if (width > v.w) x = column == 1 ? x1 + (width - v.w) / 2 : column == 2 ? x2 + 1 - v.w : x;
    if (height > v.h) y = row == 1 ? y1 + (height - v.h) / 2 : row == 2 ? y2 + 1 - v.h : y;
  }
  Draw(v, static_cast<int32_t>(x), static_cast<int32_t>(y), x2, y2);
  return 1;
}

void HmiEraseBitmap(const void* bitmap, int32_t x, int32_t y) {
  View v;
  if (!Resolve(bitmap, &v) || v.kind != 1 || v.w == 0 || v.h == 0) return;
  const int32_t right = Last(x, v.w);
  const int32_t bottom = Last(y, v.h);
  // One fill is enough when no pixel is keyed and neither the top-left nor the bottom-right corner
  // lies under a popup. Otherwise the area is erased pixel by pixel.
  if (!v.keyOn && !HmiPointUnderPopup(x, y) && !HmiPointUnderPopup(right, bottom)) {
    HmiFillRect(x, y, right, bottom);
    return;
  }
  const bool restore = HmiGetBackground() == kHmiTransparent;
  const uint32_t background = HmiGetBackgroundPixel();
  const Span s = Clip(v, x, y, right, bottom);
  for (int64_t r = s.r0; r < s.r1; ++r) {
    const auto py = static_cast<int32_t>(y + r);
    for (int64_t c = s.c0; c < s.c1; ++c) {
      const auto px = static_cast<int32_t>(x + c);
      // Drawing left these pixels alone, so what shows there is not the bitmap's and must stay.
      if (v.Keyed(v.At(c, r))) continue;
      if (restore) {
        HmiRestoreRect(px, py, px, py);
      } else {
        HmiPutPixel(px, py, background);
      }
    }
  }
}

uint32_t Video_PrintBitmap(const void* bitmap, int32_t x, int32_t y) {
  // In by-name mode the pointer is really a C string and must not reach Resolve before the lookup.
  if (g.byName) bitmap = HmiGetBitmapByName(static_cast<const char*>(bitmap));
  if (bitmap != nullptr) HmiDrawBitmap(bitmap, x, y);
  return 1;
}

uint32_t Video_DelBitmap(const void* bitmap, int32_t x, int32_t y) {
  HmiEraseBitmap(bitmap, x, y);
  return 1;
}

void HmiFreeBitmapLists(uint32_t all) {
  // Bitmap pointers handed out for loaded files are dead after this loop, so callers must not keep
  // them across it.
  for (Loaded& l : g.loaded) free(l.file);
  g.loaded.clear();
  // A later allocation may reuse the refused address, and its own refusal should be logged again.
  g.refused = nullptr;
  if (all != 0) g.external.clear();
}
