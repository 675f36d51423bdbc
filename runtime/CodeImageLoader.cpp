// The PLC code image loader: checks the image in CODE1, links it in place by
// data-block and function name, binds the task entry points, runs the
// cold-init routine and starts the tasks by the load mode.
//
// Every count, offset and length of the image is checked against the image
// before it is used: an image that breaks a bound is refused before anything
// outside it is written, and linking checks again as it goes, so that a
// fixup that lands in the link section cannot lead the loader astray.
#include <cstring>
#include <initializer_list>

#include "CodeImageFixup.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "LinkName.h"
#include "RuntimeModule.h"
#include "kw_byte_sum.h"

namespace {

enum : uint16_t {
  kErrMagic = 1,
  kErrTaskCount = 2,
  kErrTargetCrc = 4,
  kErrTaskMagic = 6,
  kErrTaskIndex = 7,
  kErrDataLink = 8,
  kErrFunctionLink = 9,
  kErrChecksum = 10,
  kErrTrailer = 11,
  kErrAlignment = 15,
  kErrNotPending = 17,
  kErrCodeSize = 19,
};

constexpr uint16_t kImageMagic = 0x5751;
constexpr uint16_t kTaskMagic = 0x544B;
constexpr uint16_t kTrailerMagic = 0x5745;
constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kTaskRecordSize = 32;
constexpr uint32_t kTrailerSize = 20;
constexpr uint32_t kLinkHeaderSize = 28;
constexpr uint32_t kDataRefSize = 12;
constexpr uint32_t kGroupSize = 12;
constexpr uint32_t kFunctionRefSize = 36;
constexpr uint32_t kMaxCodeSize = 0x4000000;

// Header fields.
enum : uint32_t {
  kHdrMagic = 0,
  kHdrTaskCount = 2,
  kHdrTargetCrc = 8,
  kHdrImageId = 12,
  kHdrTotalLength = 16,
  kHdrPart1 = 20,
  kHdrPart2 = 24,
  kHdrColdInit = 28,
  kHdrChecksum = 32,
  kHdrLinkSection = 40,
};

struct Image {
  uint8_t* base;
  uint32_t length;  // total length, at most the code area
  // [offset, offset + size) lies inside the image.
  bool Has(uint64_t offset, uint64_t size) const { return offset <= length && size <= length - offset; }
  uint32_t Get32(uint32_t offset) const { return LeGet32(base + offset); }
  uint16_t Get16(uint32_t offset) const { return LeGet16(base + offset); }
};

// Sum of the bytes 0 .. length-1, less the four checksum bytes.
uint32_t ImageChecksum(const uint8_t* image, uint32_t length) {
  return KwByteSum(image, length) - KwByteSum(image + kHdrChecksum, 4);
}

// A word of the image in the byte order of the format (both lanes are little
// endian: one load).
inline uint32_t Word(const uint8_t* p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
#else
  return LeGet32(p);
#endif
}

inline void PutWord(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(p, &v, 4);
#else
  LePut32(p, v);
#endif
}

// The sum of the four bytes of a word.
inline uint32_t WordByteSum(uint32_t w) {
  const uint32_t lanes = (w & 0x00FF00FFu) + ((w >> 8) & 0x00FF00FFu);
  return (lanes & 0xFFFFu) + (lanes >> 16);
}

// What linking changes in the image's checksum: patches add their change of
// the bytes that the checksum covers (below `summed`, not the checksum field
// itself), so that the reseal needs no second pass over the image.
struct SumDelta {
  uint32_t summed;
  uint32_t delta = 0;
  void Patch(uint32_t place, uint32_t oldWord, uint32_t newWord) {
    if (place >= kHdrChecksum + 4 && place + 4 <= summed) {
      delta += WordByteSum(newWord) - WordByteSum(oldWord);
      return;
    }
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t at = place + k;
      if (at >= summed || (at >= kHdrChecksum && at < kHdrChecksum + 4)) continue;
      delta += ((newWord >> (8 * k)) & 0xFF) - ((oldWord >> (8 * k)) & 0xFF);
    }
  }
};

struct BlockInfo {
  uint8_t img;
  uint32_t address;
  uint32_t elems;
  uint16_t elemSize;
};

bool FindInRows(const uint8_t* rows, uint32_t count, uint8_t type, uint16_t number, BlockInfo* out) {
  for (uint32_t i = 0; rows && i < count; ++i) {
    const uint8_t* row = rows + 16 * i;
    if (row[1] == type && LeGet16(row + 2) == number) {
      *out = {row[0], LeGet32(row + 4), LeGet32(row + 8), LeGet16(row + 12)};
      return true;
    }
  }
  return false;
}

bool FindDataBlock(const RuntimeData& d, uint8_t type, uint16_t number, BlockInfo* out) {
  if (FindInRows(reinterpret_cast<const uint8_t*>(d.dataBlocks), d.dataBlockCount, type, number, out)) return true;
  for (uint32_t s = 0; s < kRtLibrarySlots; ++s) {
    const RtLibrarySlot lib = RtLibrary(s);
    if (FindInRows(lib.dataBlockRows, lib.dataBlockCount, type, number, out)) return true;
  }
  return false;
}

void* FindFunction(const RuntimeData& d, const char* name) {
  for (uint32_t i = 0; d.functions && i < d.functionCount; ++i) {
    if (KwLinkNamesMatch(d.functions[i].name, name)) {
      return reinterpret_cast<void*>(static_cast<uintptr_t>(LeGet32(d.functions[i].address)));
    }
  }
  char copy[33];
  memcpy(copy, name, 32);
  copy[32] = '\0';
  return RtLibraryLookup(copy);
}

struct LinkSection {
  uint32_t base;
  uint32_t dataRefCount;
  uint32_t groupCount;
  uint32_t functionRefCount;
  uint64_t dataRefs;
  uint64_t groups;
  uint64_t functionRefs;
};

bool ReadLinkSection(const Image& im, uint32_t at, LinkSection* ls) {
  if (!im.Has(at, kLinkHeaderSize)) return false;
  ls->base = at;
  ls->dataRefCount = im.Get32(at + 4);
  ls->groupCount = im.Get32(at + 8);
  ls->functionRefCount = im.Get32(at + 12);
  ls->dataRefs = static_cast<uint64_t>(at) + im.Get32(at + 16);
  ls->groups = static_cast<uint64_t>(at) + im.Get32(at + 20);
  ls->functionRefs = static_cast<uint64_t>(at) + im.Get32(at + 24);
  return true;
}

// The n fixup words at `words`: each place (inside the image) receives the
// value. Checking only (sum nullptr), words with bits 24 to 28 set are left
// to the linking pass, which refuses them. Linking reads each word as it
// goes, after the patches before it: a patch may land in the link section.
bool Fixups(const Image& im, uint32_t words, uint32_t n, uint32_t value, SumDelta* sum) {
  const uint8_t* at = im.base + words;
  const uint32_t lastPlace = im.length - 4;  // the image holds at least its header
  if (sum == nullptr) {
    for (uint32_t k = 0; k < n; ++k, at += 4) {
      const uint32_t word = Word(at);
      if (!FixupBitsBad(word) && FixupPlace(word) > lastPlace) return false;
    }
    return true;
  }
  for (uint32_t k = 0; k < n; ++k, at += 4) {
    const uint32_t word = Word(at);
    if (FixupBitsBad(word)) return false;
    const uint32_t place = FixupPlace(word);
    if (place > lastPlace) return false;
    uint8_t* p = im.base + place;
    const uint32_t old = Word(p);
    PutWord(p, value);
    sum->Patch(place, old, value);
  }
  return true;
}

// A relocation group or function reference at pos: a head of headSize bytes
// with its 16-bit fixup count at countAt, then the fixup words. False when it
// does not lie inside the image.
bool EntryAt(const Image& im, uint64_t pos, uint32_t headSize, uint32_t countAt, uint32_t* at, uint16_t* n) {
  if (!im.Has(pos, headSize)) return false;
  *at = static_cast<uint32_t>(pos);
  *n = im.Get16(*at + countAt);
  return im.Has(pos + headSize, 4ull * *n);
}

// Walks the link section. Without sum only the bounds are checked (every
// reference, group and fixup inside the image, every place + 4 within it);
// with sum the references are checked, the places patched and the patches'
// change of the checksum added to *sum.
uint16_t WalkLinkSection(const Image& im, const RuntimeData& d, const LinkSection& ls, SumDelta* sum) {
  const bool apply = sum != nullptr;
  if (ls.groupCount != 0) {
    if (!im.Has(ls.dataRefs, static_cast<uint64_t>(ls.dataRefCount) * kDataRefSize)) return kErrDataLink;
    for (uint32_t i = 0; apply && i < ls.dataRefCount; ++i) {
      const uint32_t ref = static_cast<uint32_t>(ls.dataRefs) + i * kDataRefSize;
      BlockInfo block;
      if (!FindDataBlock(d, im.base[ref + 1], im.Get16(ref + 2), &block)) return kErrDataLink;
      if (block.img != im.base[ref] || block.elems != im.Get32(ref + 4) || block.elemSize != im.Get16(ref + 8)) {
        return kErrDataLink;
      }
    }
    uint64_t pos = ls.groups;
    for (uint32_t g = 0; g < ls.groupCount; ++g) {
      uint32_t at;
      uint16_t n;
      if (!EntryAt(im, pos, kGroupSize, 10, &at, &n)) return kErrDataLink;
      uint32_t value = 0;
      if (apply) {
        BlockInfo block;
        if (!FindDataBlock(d, im.base[at + 8], im.Get16(at + 2), &block)) return kErrDataLink;
        const uint32_t offset = im.Get32(at + 4);
        const uint8_t alignment = im.base[at + 9];
        value = block.address + offset;
        if (alignment != 0 && value % alignment != 0) return kErrAlignment;
        if (n != 0 && offset >= static_cast<uint64_t>(block.elems) * block.elemSize) return kErrDataLink;
      }
      if (!Fixups(im, at + kGroupSize, n, value, sum)) return kErrDataLink;
      pos += kGroupSize + 4ull * n;
    }
  }
  uint64_t pos = ls.functionRefs;
  for (uint32_t f = 0; f < ls.functionRefCount; ++f) {
    uint32_t at;
    uint16_t n;
    if (!EntryAt(im, pos, kFunctionRefSize, 32, &at, &n)) return kErrFunctionLink;
    uint32_t value = 0;
    if (apply) {
      char name[33];
      memcpy(name, im.base + at, 32);
      name[32] = '\0';
      void* fn = FindFunction(d, name);
      if (!fn) {
        KwModLog(kRtLogBasic, "PLC code calls the unknown function %s", name);
        return kErrFunctionLink;
      }
      value = AddressOf(fn);
    }
    if (!Fixups(im, at + kFunctionRefSize, n, value, sum)) return kErrFunctionLink;
    pos += kFunctionRefSize + 4ull * n;
  }
  return 0;
}

// The bounds of the image that the loader relies on. 0 when all hold.
uint16_t CheckBounds(const Image& im, uint16_t taskRecords) {
  const uint32_t trailer = kHeaderSize + kTaskRecordSize * taskRecords;
  if (!im.Has(kHeaderSize, static_cast<uint64_t>(kTaskRecordSize) * taskRecords)) return kErrTaskMagic;
  if (!im.Has(trailer, kTrailerSize)) return kErrTrailer;
  for (uint32_t r = 0; r < taskRecords; ++r) {
    const uint32_t rec = kHeaderSize + kTaskRecordSize * r;
    for (uint32_t field : {4u, 8u, 12u, 16u, 24u}) {
      if (im.Get32(rec + field) >= im.length) return kErrTaskMagic;
    }
  }
  const uint32_t coldInit = im.Get32(kHdrColdInit);
  if (coldInit == 0 || coldInit >= im.length) return kErrChecksum;
  const uint32_t link = im.Get32(kHdrLinkSection);
  if (link != 0) {
    LinkSection ls;
    if (!ReadLinkSection(im, link, &ls)) return kErrDataLink;
    return WalkLinkSection(im, *Rt().data, ls, nullptr);
  }
  return 0;
}

bool Overlap(const void* area, uint64_t size, const uint8_t* image, uint64_t length) {
  const auto a = reinterpret_cast<uintptr_t>(area);
  const auto i = reinterpret_cast<uintptr_t>(image);
  return area != nullptr && size != 0 && length != 0 && a < i + length && i < a + size;
}

void* At(const Image& im, uint32_t offset) { return im.base + offset; }

// Binds the tasks to the image's entry points (or to the empty body).
void BindTasks(const Image& im, uint16_t taskRecords, uint16_t mode) {
  const RuntimeData& d = *Rt().data;
  void* empty = reinterpret_cast<void*>(&RtEmptyTaskBody);
  for (uint32_t t = 0; d.taskLinks && t < d.taskCount; ++t) {
    const TaskLink& link = d.taskLinks[t];
    uint32_t* word24 = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(link.reserved6[0]));
    const uint8_t flags = d.tasks ? d.tasks[t].flags : 0;
    int32_t rec = -1;
    for (uint32_t r = 0; r < taskRecords; ++r) {
      if (im.Get16(kHeaderSize + kTaskRecordSize * r + 2) == t) {
        rec = static_cast<int32_t>(kHeaderSize + kTaskRecordSize * r);
        break;
      }
    }
    if (rec >= 0) {
      const uint32_t at = static_cast<uint32_t>(rec);
      if (link.mainBody) *link.mainBody = At(im, im.Get32(at + 4));
      if (link.initBody) *link.initBody = At(im, im.Get32(at + 16));
      if (link.bodyA) *link.bodyA = At(im, im.Get32(at + 8));
      if (link.bodyB) *link.bodyB = At(im, im.Get32(at + 12));
      if (mode & 0xFFF7) {
        if (link.runInitOnce) *link.runInitOnce = 1;
        if ((flags & 0x20) && link.cycleCount) *link.cycleCount = 0;
        if ((flags & 0x10) && link.lastExecTime) *link.lastExecTime = 0;
      }
      if (word24) *word24 = AddressOf(At(im, im.Get32(at + 24)));
    } else {
      if (link.mainBody) *link.mainBody = empty;
      if (link.initBody) *link.initBody = empty;
      if (link.bodyA) *link.bodyA = empty;
      if (link.bodyB) *link.bodyB = empty;
      if (word24) *word24 = 0;
      if ((flags & 0x20) && link.cycleCount) *link.cycleCount = 0;
      if ((flags & 0x10) && link.lastExecTime) *link.lastExecTime = 0;
    }
  }
}

void FlushCode(void* area, uint32_t size) {
  if (!area || size == 0) return;
  char* p = static_cast<char*>(area);
  __builtin___clear_cache(p, p + size);
}

uint32_t Fail(uint16_t error, uint16_t mode) {
  RtState& st = Rt();
  RuntimeData& d = *st.data;
  RtReset();
  d.error = error;
  if (st.services->KwPlcEndLoad) st.services->KwPlcEndLoad(d.runtimeNumber, 0, mode, &error);
  st.loadRequest = kRtLoadNone;
  return 0;
}

}  // namespace

uint32_t RtLoad() {
  RtState& st = Rt();
  RuntimeData& d = *st.data;
  const KwRuntimeServices& services = *st.services;
  const uint16_t rt = d.runtimeNumber;
  const uint16_t mode = st.loadRequest;
  uint16_t error = 0;

  if (mode == kRtLoadNone) return Fail(kErrNotPending, mode);
  if (services.KwPlcInitLoad && !services.KwPlcInitLoad(rt, mode, &error)) return Fail(error, mode);

  d.imageId = 0;
  uint8_t* image = static_cast<uint8_t*>(d.code1);
  st.imageAddress = image;
  if (!image || d.codeSize < kHeaderSize) return Fail(kErrMagic, mode);
  if (LeGet16(image + kHdrMagic) != kImageMagic) return Fail(kErrMagic, mode);
  const uint16_t taskRecords = LeGet16(image + kHdrTaskCount);
  if (taskRecords > d.taskCount) return Fail(kErrTaskCount, mode);
  if (LeGet32(image + kHdrTargetCrc) != st.targetCrc) return Fail(kErrTargetCrc, mode);
  const uint32_t total = LeGet32(image + kHdrTotalLength);
  const uint64_t summed = static_cast<uint64_t>(LeGet32(image + kHdrPart1)) + LeGet32(image + kHdrPart2);
  if (total < kHeaderSize || total > d.codeSize || summed > d.codeSize) {
    KwModLog(kRtLogBasic, "PLC code image lengths do not fit the code area (total %u, summed %llu, area %u)", total,
             static_cast<unsigned long long>(summed), d.codeSize);
    return Fail(kErrChecksum, mode);
  }
  const uint32_t checksum = ImageChecksum(image, static_cast<uint32_t>(summed));
  if (checksum != LeGet32(image + kHdrChecksum)) return Fail(kErrChecksum, mode);
  const Image im{image, total};
  if (const uint16_t bound = CheckBounds(im, taskRecords)) {
    KwModLog(kRtLogBasic, "PLC code image breaks its bounds");
    return Fail(bound, mode);
  }

  // The reseal adds linking's changes to the checksum checked above, unless
  // the cold reset cleared an area that shares memory with the image.
  bool resealInFull = false;
  if (mode == kRtLoadCold || mode == kRtLoadColdRetain) {
    RtReset();
    if (d.ret && d.retSize) memset(d.ret, 0, d.retSize);
    resealInFull = Overlap(d.data, d.dataSize, image, summed) || Overlap(d.ret, d.retSize, image, summed);
  }
  if (d.codeSize > kMaxCodeSize) return Fail(kErrCodeSize, mode);

  // The image as checked above, plus what linking changes.
  SumDelta sum{static_cast<uint32_t>(summed)};
  const uint32_t linkAt = im.Get32(kHdrLinkSection);
  if (linkAt != 0) {
    LinkSection ls;
    if (!ReadLinkSection(im, linkAt, &ls)) return Fail(kErrDataLink, mode);
    if (const uint16_t linkError = WalkLinkSection(im, d, ls, &sum)) return Fail(linkError, mode);
  }
  LePut32(image + kHdrChecksum,
          resealInFull ? ImageChecksum(image, static_cast<uint32_t>(summed)) : checksum + sum.delta);

  for (uint32_t r = 0; r < taskRecords; ++r) {
    const uint32_t rec = kHeaderSize + kTaskRecordSize * r;
    if (im.Get16(rec) != kTaskMagic) return Fail(kErrTaskMagic, mode);
    if (im.Get16(rec + 2) >= d.taskCount) return Fail(kErrTaskIndex, mode);
  }
  FlushCode(d.code1, d.codeSize);
  FlushCode(d.code2, d.codeSize);
  BindTasks(im, taskRecords, mode);

  const uint32_t trailer = kHeaderSize + kTaskRecordSize * taskRecords;
  if (im.Get16(trailer) != kTrailerMagic) return Fail(kErrTrailer, mode);
  memcpy(d.appName, image + trailer + 2, sizeof(d.appName));
  d.releaseMajor = im.Get16(trailer + 12);
  d.releaseMinor = im.Get16(trailer + 14);
  d.releaseValue = im.Get32(trailer + 16);
  d.imageId = im.Get32(kHdrImageId);

  if (mode == kRtLoadColdRetain || mode == kRtLoadStartup || mode == kRtLoadCold) {
    reinterpret_cast<void (*)()>(At(im, im.Get32(kHdrColdInit)))();
  }

  if (services.KwPlcEndLoad && !services.KwPlcEndLoad(rt, 1, mode, &error)) {
    RtReset();
    d.imageId = 0;
    d.error = error;
    return 0;
  }
  RtComputeLayoutCrc();
  d.error = 0;
  d.loaded = 1;
  if ((mode == kRtLoadCold || mode == kRtLoadColdRetain || mode == kRtLoadWarm || mode == kRtLoadStartup) &&
      !st.reloading) {
    RtReleaseIecStrings();
    const KwExecAPI* api = KwModApi();
    if (api != nullptr && api->KwRunPlcTasks != nullptr) api->KwRunPlcTasks(rt, mode != kRtLoadWarm);
  }
  st.loadRequest = kRtLoadNone;
  return 1;
}
