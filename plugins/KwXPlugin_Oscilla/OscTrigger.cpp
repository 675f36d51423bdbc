/*
 * Picks a comparison function once from edge, mode and data type, so that testing a sample later
 * needs no type dispatch. The rules keep no state: each gets the previous value, the current value
 * and the level as raw 64-bit words. Except for TriggerAlways, they are true only for the sample
 * that makes the crossing, not while the value stays beyond the level.
 */
#include "OscTrigger.h"

#include <cstring>

#include "OscChannels.h"

namespace osc {

namespace {

// The value of type T held in the low bytes of a trigger value (the bytes as
// read from memory, little-endian).
template <typename T>
T As(uint64_t raw) {
  T value;
  memcpy(&value, &raw, sizeof(T));
  return value;
}

// previous < level <= current
template <typename T>
bool Rising(uint64_t previous, uint64_t current, uint64_t level) {
  const T p = As<T>(previous), c = As<T>(current), l = As<T>(level);
  // With level 10, the step 9 to 10 fires and 10 to 11 does not. A float NaN makes every
  // comparison false, so it never fires.
  return p < l && l <= c;
}

// current <= level < previous
template <typename T>
bool Falling(uint64_t previous, uint64_t current, uint64_t level) {
  const T p = As<T>(previous), c = As<T>(current), l = As<T>(level);
  return c <= l && l < p;
}

// True when the last missing bit of the mask arrives: with level 0x06, 0x02 to 0x06 fires and 0x06
// to 0x07 does not. Level 0 never fires.
bool MaskRising(uint64_t previous, uint64_t current, uint64_t level) {
  return (current & level) == level && (previous & level) != level;
}

bool MaskFalling(uint64_t previous, uint64_t current, uint64_t level) {
  return (current & level) != level && (previous & level) == level;
}

template <typename T>
TriggerCondition ByEdge(uint16_t edge) {
  return edge == kEdgeRising ? Rising<T> : Falling<T>;
}

}  // namespace

bool TriggerAlways(uint64_t, uint64_t, uint64_t) { return true; }

TriggerCondition ChooseTrigger(uint8_t type, uint16_t edge, uint16_t mode) {
  // Must come first: the choices below take every edge that is not rising as falling.
  if (edge != kEdgeRising && edge != kEdgeFalling) return TriggerAlways;
  if (mode == kModeMask) return edge == kEdgeRising ? MaskRising : MaskFalling;
  switch (type) {
    case kIecBool:
    case kIecUsint:
    case kIecByte: return ByEdge<uint8_t>(edge);
    case kIecSint: return ByEdge<int8_t>(edge);
    case kIecInt: return ByEdge<int16_t>(edge);
    case kIecUint:
    case kIecWord: return ByEdge<uint16_t>(edge);
    case kIecDint: return ByEdge<int32_t>(edge);
    case kIecUdint:
    case kIecDword: return ByEdge<uint32_t>(edge);
    case kIecLint: return ByEdge<int64_t>(edge);
    case kIecUlint:
    case kIecLword: return ByEdge<uint64_t>(edge);
    case kIecReal: return ByEdge<float>(edge);
    case kIecLreal: return ByEdge<double>(edge);
    default: return TriggerAlways;
  }
}

}  // namespace osc
