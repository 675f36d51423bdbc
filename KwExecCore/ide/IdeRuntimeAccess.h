// How the IDE server and the scan service read the run-time module records:
// the start-up wires the runtime count and the record lookup of the core.
// The records have a fixed 32-bit layout; the fields read here are named by
// their offsets.
#pragma once

#include <cstdint>
#include <cstring>

using IdeRuntimeCountFn = uint32_t (*)();
using IdeRuntimeRecordFn = void* (*)(uint32_t runtime);

void IdeSetRuntimeAccess(IdeRuntimeCountFn count, IdeRuntimeRecordFn record);
uint32_t IdeRuntimeCount();
// nullptr when the runtime or its record does not exist.
uint8_t* IdeRuntimeRecord(uint32_t runtime);

namespace ide_rt {
constexpr uint32_t kTargetId = 4;         // char*
constexpr uint32_t kImageId = 132;        // 32-bit
constexpr uint32_t kAppName = 148;        // char[10]
constexpr uint32_t kReleaseMajor = 158;   // 16-bit
constexpr uint32_t kReleaseMinor = 160;   // 16-bit
constexpr uint32_t kSourceAllowed = 176;  // 8-bit
constexpr uint32_t kTargetComm = 216;     // char*
constexpr uint32_t kDownloadBusy = 230;   // 8-bit
constexpr uint32_t kRecordSize = 240;

template <typename T>
T Read(const uint8_t* record, uint32_t offset) {
  T value;
  memcpy(&value, record + offset, sizeof(T));
  return value;
}
}  // namespace ide_rt
