// Linux input event devices (mouse, keyboard, touch screen under
// /dev/input): opened by path, probed for their event type bits, key bits
// and name, grabbed for exclusive use, closed. Events are then read from the
// descriptor with read(), one `struct input_event` at a time (its size is the
// platform's: 16 bytes on the 32-bit targets). Production makes the kernel's
// evdev ioctls; a test installs a double whose devices are pipes with the
// probe's answers chosen by the test (tests/support/FakeInputDevices).
// Install operations only while no thread uses an input device.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct KwInputOps {
  // Opens the device read-write: a descriptor or -1.
  int (*open)(const char* path);
  // EVIOCGBIT(0): the event type bits (bit n = event type n) into `bits`
  // of `size` bytes: 0 or -1.
  int (*typeBits)(int fd, uint8_t* bits, size_t size);
  // EVIOCGBIT(EV_KEY): the key bits (bit n = key code n): 0 or -1.
  int (*keyBits)(int fd, uint8_t* bits, size_t size);
  // EVIOCGNAME: the device's name, NUL-terminated within `size`: 0 or -1.
  int (*name)(int fd, char* name, size_t size);
  // EVIOCGRAB: 1 takes the device for this descriptor alone (no other
  // reader, the console's keyboard included, sees its events), 0 gives it
  // back: 0 or -1.
  int (*grab)(int fd, int on);
  int (*close)(int fd);
};

// Whether bit `n` is set in a bit array as the probe fills it.
inline bool KwInputBit(const uint8_t* bits, size_t size, unsigned n) {
  return n / 8 < size && (bits[n / 8] >> (n % 8) & 1) != 0;
}

// The operations in force (production unless a test installed others).
const KwInputOps& KwInput();
// Copies the operations; nullptr restores the production ones.
void KwInputSetOps(const KwInputOps* ops);
// The production operations, for a double that passes some calls through.
const KwInputOps& KwInputProductionOps();
