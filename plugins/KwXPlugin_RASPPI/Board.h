// KwXPlugin_RASPPI: the board's process images and state block, the PiFace
// exchange in every I/O cycle and the change of the target's network
// address for the scan service.
#pragma once

#include <stdint.h>

#include "KwBoardState.h"

// The image buffer (allocated by InitializePlugin): input image, output
// image, memory blocks 7 and 8.
constexpr uint32_t kBoardBufferSize = 4096;
constexpr uint32_t kBoardInputOffset = 0;
constexpr uint32_t kBoardOutputOffset = 64;
constexpr uint32_t kBoardMemory7Offset = 128;
constexpr uint32_t kBoardMemory8Offset = 132;

// Allocates the buffer once; false when there is no memory for it.
bool BoardAllocate();
// The buffer, nullptr before BoardAllocate and after BoardRelease.
uint8_t* BoardBuffer();
// Frees the buffer and closes the SPI device: called when the library is
// unloaded (the core closes its modules after the threads that use them
// ended), and by nothing else.
void BoardRelease();
// Data block 60061.
KwBoardState& BoardState();

// Init level 0 of every system start: finds and sets up the PiFace; 1.
uint32_t initFunction();
// Closes the SPI device that the last start opened; the PiFace counts as absent.
void PiFaceClose();
// Every I/O cycle: exchanges the images with the PiFace unless the GPIO
// plug-in owns them.
void PLCsyncIO();
// The scan service's named service: with a NULL new address, 1 when setting
// the address is supported; else sets the static address of eth0 and asks
// for a reboot, 1 on success.
uint8_t KwScanSetIp(const char* oldIp, const char* newIp);
