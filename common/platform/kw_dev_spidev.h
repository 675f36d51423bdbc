// SPI through the kernel's spidev driver. The device is opened on its path
// from the path table (KwPath::Spidev) with a plain open(); every ioctl goes
// through the ops table below, whose production version is ioctl(2). Tests
// open a regular file in the device's place and replace the ioctl with a
// model of the chip on the bus, which answers the mode, word size and speed
// requests and decodes the transfers (tests/support/FakeMcp23s17.h).
//
// The ops table is set once before the code under test runs; it is read from
// any thread afterwards.
#pragma once

#include <stdint.h>

struct KwSpidevOps {
  // As ioctl(2): the request's result, or -1 with errno set.
  int (*ioctl)(int fd, unsigned long request, void* arg);
};
// Copies the operations; nullptr restores the production ones.
void KwSpidevSetOps(const KwSpidevOps* ops);

// Opens the SPI device read-write; the descriptor, or -1 with errno set.
int KwSpidevOpen();
void KwSpidevClose(int fd);

// The device's mode, bits per word and maximum speed; false with errno set
// when the request failed.
bool KwSpidevReadMode(int fd, uint8_t* mode);
bool KwSpidevReadBitsPerWord(int fd, uint8_t* bits);
bool KwSpidevReadMaxSpeed(int fd, uint32_t* hz);

// One full-duplex transfer of `length` bytes: `tx` goes out while `rx`
// fills, at `speedHz` with `bitsPerWord` and a pause of `delayUs` after it.
// The number of bytes moved, or -1 with errno set.
int KwSpidevTransfer(int fd, const uint8_t* tx, uint8_t* rx, uint32_t length, uint32_t speedHz, uint8_t bitsPerWord,
                     uint16_t delayUs);
