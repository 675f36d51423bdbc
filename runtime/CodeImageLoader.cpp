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

#include "KwCodeImage.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "LinkName.h"
#include "RuntimeModule.h"
#include "kw_byte_sum.h"

namespace {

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
  return KwByteSum(image, length) - KwByteSum(image + KW_IMAGE_HDR_CHECKSUM, 4);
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
    if (place >= KW_IMAGE_HDR_CHECKSUM + 4 && place + 4 <= summed) {
      delta += WordByteSum(newWord) - WordByteSum(oldWord);
      return;
    }
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t at = place + k;
      if (at >= summed || (at >= KW_IMAGE_HDR_CHECKSUM && at < KW_IMAGE_HDR_CHECKSUM + 4)) continue;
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
  if (!im.Has(at, KW_IMAGE_LINK_HEADER_SIZE)) return false;
  ls->base = at;
  ls->dataRefCount = im.Get32(at + KW_IMAGE_LNK_DATA_REF_COUNT);
  ls->groupCount = im.Get32(at + KW_IMAGE_LNK_GROUP_COUNT);
  ls->functionRefCount = im.Get32(at + KW_IMAGE_LNK_FUNCTION_REF_COUNT);
  ls->dataRefs = static_cast<uint64_t>(at) + im.Get32(at + KW_IMAGE_LNK_DATA_REFS);
  ls->groups = static_cast<uint64_t>(at) + im.Get32(at + KW_IMAGE_LNK_GROUPS);
  ls->functionRefs = static_cast<uint64_t>(at) + im.Get32(at + KW_IMAGE_LNK_FUNCTION_REFS);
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
      if (!KwImageFixupBitsBad(word) && KwImageFixupPlace(word) > lastPlace) return false;
    }
    return true;
  }
  for (uint32_t k = 0; k < n; ++k, at += 4) {
    const uint32_t word = Word(at);
    if (KwImageFixupBitsBad(word)) return false;
    const uint32_t place = KwImageFixupPlace(word);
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
    if (!im.Has(ls.dataRefs, static_cast<uint64_t>(ls.dataRefCount) * KW_IMAGE_DATA_REF_SIZE))
      return KW_IMAGE_ERR_DATA_LINK;
    for (uint32_t i = 0; apply && i < ls.dataRefCount; ++i) {
      const uint32_t ref = static_cast<uint32_t>(ls.dataRefs) + i * KW_IMAGE_DATA_REF_SIZE;
      BlockInfo block;
      if (!FindDataBlock(d, im.base[ref + KW_IMAGE_DREF_TYPE], im.Get16(ref + KW_IMAGE_DREF_NUMBER), &block)) {
        return KW_IMAGE_ERR_DATA_LINK;
      }
      if (block.img != im.base[ref + KW_IMAGE_DREF_IMG] || block.elems != im.Get32(ref + KW_IMAGE_DREF_ELEMS) ||
          block.elemSize != im.Get16(ref + KW_IMAGE_DREF_ELEM_SIZE)) {
        return KW_IMAGE_ERR_DATA_LINK;
      }
    }
    uint64_t pos = ls.groups;
    for (uint32_t g = 0; g < ls.groupCount; ++g) {
      uint32_t at;
      uint16_t n;
      if (!EntryAt(im, pos, KW_IMAGE_GROUP_SIZE, KW_IMAGE_GRP_FIXUPS, &at, &n)) return KW_IMAGE_ERR_DATA_LINK;
      uint32_t value = 0;
      if (apply) {
        BlockInfo block;
        if (!FindDataBlock(d, im.base[at + KW_IMAGE_GRP_TYPE], im.Get16(at + KW_IMAGE_GRP_NUMBER), &block)) {
          return KW_IMAGE_ERR_DATA_LINK;
        }
        const uint32_t offset = im.Get32(at + KW_IMAGE_GRP_OFFSET);
        const uint8_t alignment = im.base[at + KW_IMAGE_GRP_ALIGNMENT];
        value = block.address + offset;
        if (alignment != 0 && value % alignment != 0) return KW_IMAGE_ERR_ALIGNMENT;
        if (n != 0 && offset >= static_cast<uint64_t>(block.elems) * block.elemSize) return KW_IMAGE_ERR_DATA_LINK;
      }
      if (!Fixups(im, at + KW_IMAGE_GROUP_SIZE, n, value, sum)) return KW_IMAGE_ERR_DATA_LINK;
      pos += KW_IMAGE_GROUP_SIZE + 4ull * n;
    }
  }
  uint64_t pos = ls.functionRefs;
  for (uint32_t f = 0; f < ls.functionRefCount; ++f) {
    uint32_t at;
    uint16_t n;
    if (!EntryAt(im, pos, KW_IMAGE_FUNCTION_REF_SIZE, KW_IMAGE_FREF_FIXUPS, &at, &n)) return KW_IMAGE_ERR_FUNCTION_LINK;
    uint32_t value = 0;
    if (apply) {
      char name[KW_IMAGE_NAME_SIZE + 1];
      memcpy(name, im.base + at, KW_IMAGE_NAME_SIZE);
      name[KW_IMAGE_NAME_SIZE] = '\0';
      void* fn = FindFunction(d, name);
      if (!fn) {
        KwModLog(kRtLogBasic, "PLC code calls the unknown function %s", name);
        return KW_IMAGE_ERR_FUNCTION_LINK;
      }
      value = AddressOf(fn);
    }
    if (!Fixups(im, at + KW_IMAGE_FUNCTION_REF_SIZE, n, value, sum)) return KW_IMAGE_ERR_FUNCTION_LINK;
    pos += KW_IMAGE_FUNCTION_REF_SIZE + 4ull * n;
  }
  return 0;
}

// The bounds of the image that the loader relies on. 0 when all hold.
uint16_t CheckBounds(const Image& im, uint16_t taskRecords) {
  const uint32_t trailer = KW_IMAGE_HEADER_SIZE + KW_IMAGE_TASK_RECORD_SIZE * taskRecords;
  if (!im.Has(KW_IMAGE_HEADER_SIZE, static_cast<uint64_t>(KW_IMAGE_TASK_RECORD_SIZE) * taskRecords))
    return KW_IMAGE_ERR_TASK_MAGIC;
  if (!im.Has(trailer, KW_IMAGE_TRAILER_SIZE)) return KW_IMAGE_ERR_TRAILER;
  for (uint32_t r = 0; r < taskRecords; ++r) {
    const uint32_t rec = KW_IMAGE_HEADER_SIZE + KW_IMAGE_TASK_RECORD_SIZE * r;
    for (uint32_t field :
         {KW_IMAGE_TSK_MAIN, KW_IMAGE_TSK_BODY_A, KW_IMAGE_TSK_BODY_B, KW_IMAGE_TSK_INIT, KW_IMAGE_TSK_WORD24}) {
      if (im.Get32(rec + field) >= im.length) return KW_IMAGE_ERR_TASK_MAGIC;
    }
  }
  const uint32_t coldInit = im.Get32(KW_IMAGE_HDR_COLD_INIT);
  if (coldInit == 0 || coldInit >= im.length) return KW_IMAGE_ERR_CHECKSUM;
  const uint32_t link = im.Get32(KW_IMAGE_HDR_LINK_SECTION);
  if (link != 0) {
    LinkSection ls;
    if (!ReadLinkSection(im, link, &ls)) return KW_IMAGE_ERR_DATA_LINK;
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
      if (im.Get16(KW_IMAGE_HEADER_SIZE + KW_IMAGE_TASK_RECORD_SIZE * r + KW_IMAGE_TSK_INDEX) == t) {
        rec = static_cast<int32_t>(KW_IMAGE_HEADER_SIZE + KW_IMAGE_TASK_RECORD_SIZE * r);
        break;
      }
    }
    if (rec >= 0) {
      const uint32_t at = static_cast<uint32_t>(rec);
      if (link.mainBody) *link.mainBody = At(im, im.Get32(at + KW_IMAGE_TSK_MAIN));
      if (link.initBody) *link.initBody = At(im, im.Get32(at + KW_IMAGE_TSK_INIT));
      if (link.bodyA) *link.bodyA = At(im, im.Get32(at + KW_IMAGE_TSK_BODY_A));
      if (link.bodyB) *link.bodyB = At(im, im.Get32(at + KW_IMAGE_TSK_BODY_B));
      if (mode & 0xFFF7) {
        if (link.runInitOnce) *link.runInitOnce = 1;
        if ((flags & 0x20) && link.cycleCount) *link.cycleCount = 0;
        if ((flags & 0x10) && link.lastExecTime) *link.lastExecTime = 0;
      }
      if (word24) *word24 = AddressOf(At(im, im.Get32(at + KW_IMAGE_TSK_WORD24)));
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

  if (mode == kRtLoadNone) return Fail(KW_IMAGE_ERR_NOT_PENDING, mode);
  if (services.KwPlcInitLoad && !services.KwPlcInitLoad(rt, mode, &error)) return Fail(error, mode);

  d.imageId = 0;
  uint8_t* image = static_cast<uint8_t*>(d.code1);
  st.imageAddress = image;
  if (!image || d.codeSize < KW_IMAGE_HEADER_SIZE) return Fail(KW_IMAGE_ERR_MAGIC, mode);
  if (LeGet16(image + KW_IMAGE_HDR_MAGIC) != KW_IMAGE_MAGIC) return Fail(KW_IMAGE_ERR_MAGIC, mode);
  const uint16_t taskRecords = LeGet16(image + KW_IMAGE_HDR_TASK_COUNT);
  if (taskRecords > d.taskCount) return Fail(KW_IMAGE_ERR_TASK_COUNT, mode);
  if (LeGet32(image + KW_IMAGE_HDR_TARGET_CRC) != st.targetCrc) return Fail(KW_IMAGE_ERR_TARGET_CRC, mode);
  const uint32_t total = LeGet32(image + KW_IMAGE_HDR_TOTAL_LENGTH);
  const uint64_t summed =
      static_cast<uint64_t>(LeGet32(image + KW_IMAGE_HDR_PART1)) + LeGet32(image + KW_IMAGE_HDR_PART2);
  if (total < KW_IMAGE_HEADER_SIZE || total > d.codeSize || summed > d.codeSize) {
    KwModLog(kRtLogBasic, "PLC code image lengths do not fit the code area (total %u, summed %llu, area %u)", total,
             static_cast<unsigned long long>(summed), d.codeSize);
    return Fail(KW_IMAGE_ERR_CHECKSUM, mode);
  }
  const uint32_t checksum = ImageChecksum(image, static_cast<uint32_t>(summed));
  if (checksum != LeGet32(image + KW_IMAGE_HDR_CHECKSUM)) return Fail(KW_IMAGE_ERR_CHECKSUM, mode);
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
  if (d.codeSize > KW_IMAGE_MAX_CODE_SIZE) return Fail(KW_IMAGE_ERR_CODE_SIZE, mode);

  // The image as checked above, plus what linking changes.
  SumDelta sum{static_cast<uint32_t>(summed)};
  const uint32_t linkAt = im.Get32(KW_IMAGE_HDR_LINK_SECTION);
  if (linkAt != 0) {
    LinkSection ls;
    if (!ReadLinkSection(im, linkAt, &ls)) return Fail(KW_IMAGE_ERR_DATA_LINK, mode);
    if (const uint16_t linkError = WalkLinkSection(im, d, ls, &sum)) return Fail(linkError, mode);
  }
  LePut32(image + KW_IMAGE_HDR_CHECKSUM,
          resealInFull ? ImageChecksum(image, static_cast<uint32_t>(summed)) : checksum + sum.delta);

  for (uint32_t r = 0; r < taskRecords; ++r) {
    const uint32_t rec = KW_IMAGE_HEADER_SIZE + KW_IMAGE_TASK_RECORD_SIZE * r;
    if (im.Get16(rec + KW_IMAGE_TSK_MAGIC) != KW_IMAGE_TASK_MAGIC) return Fail(KW_IMAGE_ERR_TASK_MAGIC, mode);
    if (im.Get16(rec + KW_IMAGE_TSK_INDEX) >= d.taskCount) return Fail(KW_IMAGE_ERR_TASK_INDEX, mode);
  }
  FlushCode(d.code1, d.codeSize);
  FlushCode(d.code2, d.codeSize);
  BindTasks(im, taskRecords, mode);

  const uint32_t trailer = KW_IMAGE_HEADER_SIZE + KW_IMAGE_TASK_RECORD_SIZE * taskRecords;
  if (im.Get16(trailer + KW_IMAGE_TRL_MAGIC) != KW_IMAGE_TRAILER_MAGIC) return Fail(KW_IMAGE_ERR_TRAILER, mode);
  memcpy(d.appName, image + trailer + KW_IMAGE_TRL_APP_NAME, sizeof(d.appName));
  d.releaseMajor = im.Get16(trailer + KW_IMAGE_TRL_RELEASE_MAJOR);
  d.releaseMinor = im.Get16(trailer + KW_IMAGE_TRL_RELEASE_MINOR);
  d.releaseValue = im.Get32(trailer + KW_IMAGE_TRL_RELEASE_VALUE);
  d.imageId = im.Get32(KW_IMAGE_HDR_IMAGE_ID);

  if (mode == kRtLoadColdRetain || mode == kRtLoadStartup || mode == kRtLoadCold) {
    reinterpret_cast<void (*)()>(At(im, im.Get32(KW_IMAGE_HDR_COLD_INIT)))();
  }

  if (services.KwPlcEndLoad && !services.KwPlcEndLoad(rt, 1, mode, &error)) {
    RtReset();
    d.imageId = 0;
    d.error = error;
    return 0;
  }
  RtComputeLayoutCrc();
  d.error = 0;
  // A stop written meanwhile clears the loaded flag only where the writer
  // found a program; this one must not run before that stop either.
  if (RtStopWaiting()) {
    KwModLog(kRtLogBasic, "PLC code loaded with its task bodies left empty: a stop command waits");
    RtEmptyTaskBodies();
  }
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
