// The conventions that every control follows, and the instance registries.
#include "HmiControl.h"

#include <string.h>

#include "HmiBitmap.h"
#include "HmiBorders.h"
#include "HmiCharts.h"
#include "HmiColor.h"
#include "HmiDraw.h"
#include "HmiGeometry.h"
#include "HmiLanguage.h"
#include "HmiPage.h"
#include "KwLittleEndian.h"
#include "kw_float_int.h"

namespace {
// Gives the controls their shared groundwork: typed reads and writes of PLC variables through
// 32-bit addresses, resolution of BOOL words, texts and bitmaps, rectangle tests, and the
// per-family instance registries. Typed access looks up the element width first, and a width of 0
// turns a read into 0.0 and a write into nothing. The registries form one static array indexed by
// family; an entry is stored first and then published by raising the count, so readers need no
// lock.
uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

bool IsSigned(uint32_t type) { return type == kHmiTypeSint || type == kHmiTypeInt || type == kHmiTypeDint; }
}  // namespace

uint32_t HmiTypeWidth(uint32_t type) {
  switch (type) {
    case kHmiTypeBool:
    case kHmiTypeSint:
    case kHmiTypeUsint:
    case kHmiTypeByte: return 1;
    case kHmiTypeInt:
    case kHmiTypeUint:
    case kHmiTypeWord: return 2;
    case kHmiTypeDint:
    case kHmiTypeUdint:
    case kHmiTypeDword:
    case kHmiTypeReal: return 4;
    default: return 0;
  }
}

float HmiReadTypedValue(uint32_t type, uint32_t address, uint32_t index, uint32_t literalSigned) {
  if (address == 0) return 0.0f;
  // Tested before the width lookup, because a literal has width 0 and would otherwise read as 0.0.
  if (type == kHmiTypeLiteral)
    return literalSigned != 0 ? static_cast<float>(static_cast<int32_t>(address)) : static_cast<float>(address);
  // The index counts elements, not bytes: INT element 3 at address 1000 is read from 1000 + 3 * 2
  // = 1006.
  const uint32_t width = HmiTypeWidth(type);
  if (width == 0) return 0.0f;
  // The element's address wraps as a 32-bit PLC address does.
  const uint8_t* p = At(address + index * width);
  switch (type) {
    case kHmiTypeSint: return static_cast<float>(static_cast<int8_t>(p[0]));
    case kHmiTypeInt: return static_cast<float>(static_cast<int16_t>(LeGet16(p)));
    case kHmiTypeUint:
    case kHmiTypeWord: return static_cast<float>(LeGet16(p));
    case kHmiTypeDint: return static_cast<float>(static_cast<int32_t>(LeGet32(p)));
    case kHmiTypeUdint:
    case kHmiTypeDword: return static_cast<float>(LeGet32(p));
    case kHmiTypeReal: {
      float f;
      const uint32_t bits = LeGet32(p);
      memcpy(&f, &bits, sizeof f);
      return f;
    }
    // Only BOOL, USINT and BYTE get here, since codes of width 0 have already returned.
    default: return static_cast<float>(p[0]);
  }
}

void HmiWriteTypedValue(uint32_t type, uint32_t address, float value) {
  if (address == 0) return;
  const uint32_t width = HmiTypeWidth(type);
  if (width == 0) return;
  uint8_t* p = At(address);
  if (type == kHmiTypeReal) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    LePut32(p, bits);
    return;
  }
  // One saturating conversion for every lane (a plain cast of an
  // out-of-range float is undefined and differs between x86 and ARM).
  const uint32_t v =
      IsSigned(type) ? static_cast<uint32_t>(KwFloatToInteger<int32_t>(value)) : KwFloatToInteger<uint32_t>(value);
  // The conversion saturates at 32 bits only, and the narrower lanes keep the low bits: 300.0
  // written to a USINT becomes 300 (0x12C) and stores 0x2C, which is 44.
  if (width == 1) {
    p[0] = static_cast<uint8_t>(v);
  } else if (width == 2) {
    LePut16(p, static_cast<uint16_t>(v));
  } else {
    LePut32(p, v);
  }
}

uint8_t HmiReadBoolWord(uint32_t word) { return word < 2 ? static_cast<uint8_t>(word) : *At(word); }

uint32_t HmiResolveText(uint32_t reference, bool isLanguageString) {
  if (!isLanguageString) return reference;
  return AddressOf(HmiGetResourceString(reference));
}

uint32_t HmiResolveBitmap(uint32_t reference) {
  // A zero reference returns before the lookup, so no name is read at address 0.
  if (!HmiBitmapsByName() || reference == 0) return reference;
  return AddressOf(HmiGetBitmapByName(reinterpret_cast<const char*>(At(reference))));
}

HmiRect HmiReadRect(const uint8_t* at) {
  return HmiRect{LeGet16(at), LeGet16(at + 2), LeGet16(at + 4), LeGet16(at + 6)};
}

bool HmiBorderIs3D(uint8_t type, bool button) {
  return type == kHmiBorderRaised || type == kHmiBorderSunken || (button && type == kHmiBorderButton);
}

bool HmiControlReachable(HmiRect* rect, uint8_t borderType, uint8_t borderWidth, bool button) {
  // The clipped coordinates go back into the caller's rectangle, even when the hidden test below
  // then returns false. The border growth is applied to a copy and never reaches the caller.
  if (HmiClipRectToScreen(&rect->x1, &rect->y1, &rect->x2, &rect->y2) == 0) return false;
  HmiRect outer = *rect;
  HmiBorderOuterRect(HmiBorderIs3D(borderType, button), &outer.x1, &outer.y1, &outer.x2, &outer.y2, borderWidth);
  return HmiRectHidden(outer.x1, outer.y1, outer.x2, outer.y2) == 0;
}

void HmiEraseBelow(const HmiRect& rect, bool border, uint8_t borderType, uint8_t borderWidth) {
  HmiSetBackground(kHmiTransparent);
  Video_ClrRect(rect.x1, rect.y1, rect.x2, rect.y2);
  if (border) Video_DelBorder(borderType, rect.x1, rect.y1, rect.x2, rect.y2, borderWidth);
}

// --- Registries ------------------------------------------------------------------

HmiRegistry::HmiRegistry(uint32_t capacity) : capacity_(capacity < kMaxEntries ? capacity : kMaxEntries) {
  // Before C++20 a default-constructed atomic holds no defined value, so every slot is set here.
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    addresses_[i].store(0, std::memory_order_relaxed);
    versions_[i].store(0, std::memory_order_relaxed);
  }
}

bool HmiRegistry::add(uint32_t address, uint8_t version) {
  // Relaxed is enough for the count here, because the task that adds is its only writer.
  const uint32_t n = count_.load(std::memory_order_relaxed);
  if (n >= capacity_) return false;
  addresses_[n].store(address, std::memory_order_relaxed);
  versions_[n].store(version, std::memory_order_relaxed);
  // Publishes the entry: a reader that sees the new count sees the entry.
  count_.store(n + 1, std::memory_order_release);
  return true;
}

bool HmiRegistry::entry(uint32_t i, Entry* out) const {
  // The acquire load in count() pairs with the release store in add, which is why the relaxed
  // loads below see a finished entry.
  if (i >= count()) return false;
  out->address = addresses_[i].load(std::memory_order_relaxed);
  out->version = versions_[i].load(std::memory_order_relaxed);
  return true;
}

uint32_t HmiRegistry::address(uint32_t i) const {
  Entry e{};
  return entry(i, &e) ? e.address : 0;
}

namespace {
HmiRegistry g_registries[static_cast<size_t>(HmiFamily::Count)];
}  // namespace

HmiRegistry& HmiFamilyRegistry(HmiFamily family) { return g_registries[static_cast<size_t>(family)]; }

void HmiForgetControls() {
  // The charts' objects go with their registry.
  HmiChartControlsReset();
  // Clearing only sets the count to 0; old addresses stay in their slots until new registrations
  // overwrite them.
  for (HmiRegistry& r : g_registries) r.clear();
}
