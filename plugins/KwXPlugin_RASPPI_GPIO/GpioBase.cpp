#include "GpioBase.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Revision codes in the new style (bit 23 set) carry the chip in bits 12 to
// 15; old-style codes belong to the first boards, all BCM2835.
constexpr uint32_t kNewStyle = 1u << 23;
constexpr int kChipShift = 12;
constexpr uint32_t kChipMask = 0xF;

uint64_t BaseOfRevision(uint32_t revision) {
  if ((revision & kNewStyle) == 0) return kGpioBaseBcm2835;
  switch ((revision >> kChipShift) & kChipMask) {
    case 0: return kGpioBaseBcm2835;
    case 1:  // BCM2836
    case 2:  // BCM2837
      return kGpioBaseBcm2836;
    case 3: return kGpioBaseBcm2711;
    default: return 0;  // a chip without this register block
  }
}

// The hexadecimal code of a "Revision\t: a02082" line.
bool ParseRevision(const char* line, uint32_t* revision) {
  if (strncmp(line, "Revision", 8) != 0) return false;
  const char* colon = strchr(line, ':');
  if (colon == nullptr) return false;
  char* end = nullptr;
  const unsigned long value = strtoul(colon + 1, &end, 16);
  if (end == colon + 1) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return false;
  *revision = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

uint64_t GpioBaseFromCpuInfo(const char* path) {
  FILE* f = fopen(path, "re");
  if (f == nullptr) return 0;
  int processors = 0;
  bool pi4 = false;
  bool haveRevision = false;
  uint32_t revision = 0;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, f) >= 0) {
    if (strncmp(line, "processor\t:", 11) == 0) ++processors;
    if (strstr(line, "Raspberry Pi 4") != nullptr) pi4 = true;
    if (!haveRevision) haveRevision = ParseRevision(line, &revision);
  }
  free(line);
  fclose(f);
  if (haveRevision) return BaseOfRevision(revision);
  if (processors == 0) return 0;
  if (processors == 1) return kGpioBaseBcm2835;
  return pi4 ? kGpioBaseBcm2711 : kGpioBaseBcm2836;
}
