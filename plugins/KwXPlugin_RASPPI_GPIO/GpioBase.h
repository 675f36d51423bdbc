// Where the GPIO register block lies on this board, from the CPU information
// file (KwPath::CpuInfo, "/proc/cpuinfo").
#pragma once

#include <stdint.h>

constexpr uint64_t kGpioBaseBcm2835 = 0x20200000;  // Pi 1, Zero
constexpr uint64_t kGpioBaseBcm2836 = 0x3F200000;  // Pi 2, 3 (BCM2836, BCM2837)
constexpr uint64_t kGpioBaseBcm2711 = 0xFE200000;  // Pi 4

// The block's base address, 0 when none can be told. The board's revision
// code names its chip where the file carries one; only without it does the
// count of processors (one: BCM2835) and the text "Raspberry Pi 4" decide.
uint64_t GpioBaseFromCpuInfo(const char* path);
