// Channel descriptors and variable addresses: how a descriptor word and an
// address word from the IDE resolve to the memory that is sampled, read or
// written, and the parameter-database hooks behind parameter variables.
//
// Resolution runs in the control task. Every address that comes out of it is
// checked against the process's mappings before anyone reads it: what is not
// mapped for the access does not resolve.
#pragma once

#include <stdint.h>

namespace osc {

// OscChannelDescriptor: byte 0 IEC type code, byte 1 address kind, bytes 2-3
// element index.
inline uint8_t DescrType(uint32_t descr) { return static_cast<uint8_t>(descr); }
inline uint8_t DescrKind(uint32_t descr) { return static_cast<uint8_t>(descr >> 8); }
inline uint16_t DescrElement(uint32_t descr) { return static_cast<uint16_t>(descr >> 16); }

// IEC type codes.
enum : uint8_t {
  kIecBool = 1,
  kIecSint = 2,
  kIecUsint = 3,
  kIecByte = 4,
  kIecInt = 5,
  kIecUint = 6,
  kIecWord = 7,
  kIecString = 8,
  kIecDint = 9,
  kIecUdint = 10,
  kIecDword = 11,
  kIecLint = 12,
  kIecUlint = 13,
  kIecLword = 14,
  kIecReal = 15,
  kIecLreal = 16,
};

// Address kinds.
enum : uint8_t {
  kKindAbsolute = 1,
  kKindParameter = 2,
  kKindInput = 3,
  kKindOutput = 4,
  kKindMemory = 5,
  kKindRuntimeArea = 6,
};

// Bytes of a value of the type: 1, 2, 4, 8, or 0 (STRING and codes outside
// the list).
uint32_t TypeSize(uint8_t type);

// Eight zero bytes, read-only: what a channel samples when it resolves to
// nothing.
extern const uint8_t kZeroSource[8];

enum class Resolve {
  kAddress,   // resolved to mapped memory
  kNothing,   // unknown kind, failed lookup or address 0: the zero source
  kUnmapped,  // an address that is not mapped for the access: refused
};

// Resolves descriptor and address word for reading `bytes` bytes (or writing
// them when `write`). *address is the memory, or nullptr unless kAddress.
Resolve ResolveAddress(uint32_t descr, uint32_t addressWord, uint32_t bytes, bool write, void** address);

// The bytes the sampler reads at a channel or trigger of this type.
inline uint32_t SampleBytes(uint8_t type) { return TypeSize(type) == 8 ? 8 : 4; }

// Where a channel or trigger samples: its memory, or the zero source (also
// for memory that is not mapped). The IDE sets a descriptor and its address
// in either order, so the pair is judged only here, when an acquisition starts.
const uint8_t* SampleSource(uint32_t descr, uint32_t addressWord);

// Parameter variables: parameter number (bits 0-15) and index (bits 16-23).
inline uint16_t ParNumber(uint32_t addressWord) { return static_cast<uint16_t>(addressWord); }
inline uint8_t ParIndex(uint32_t addressWord) { return static_cast<uint8_t>(addressWord >> 16); }

// The parameter-database hooks, looked up by name at first use and kept once
// found; nullptr while not registered.
using DatabaseGetDescrFn = const uint8_t* (*)(uint16_t number, uint8_t index);
using DatabaseGetParPtrFn = void* (*)(uint16_t number, uint8_t index);
using DatabaseAccessFn = uint32_t (*)(uint16_t number, uint8_t index, void* value, uint32_t size);
DatabaseGetDescrFn HookGetDescr();
DatabaseGetParPtrFn HookGetParPtr();
DatabaseAccessFn HookWriteParameter();
DatabaseAccessFn HookReadParameter();
// Forgets the hooks found (a new API table, tests).
void ForgetHooks();

// Copies `size` bytes; 2, 4 and 8 bytes in one access when both sides are
// aligned for it, else byte by byte.
void CopyValue(void* destination, const void* source, uint32_t size);

// The value register (commands 134 and 135): true when done.
bool WriteValue();
bool ReadValue();

// Whether [address, address + length) is mapped for reading (or writing).
bool MemoryMapped(const void* address, uint32_t length, bool write);

}  // namespace osc
