// Calls into the IEC library through its descriptor rows, with the rows'
// integer-typed signatures, and a task identity for the result buffers.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "iec/IecLibrary.h"

// Result and argument widths of a row: W a 32-bit integer (also REAL bits and
// addresses), L a 64-bit integer (also LREAL bits).
enum class Sig { W_W, W_WW, W_WWW, W_WWWW, W_L, W_LL, W_LWW, L_W, L_L, L_LL, L_WW };

// Calls the function at `address` with the first arguments of `args`.
uint64_t CallAddress(const void* address, Sig sig, const uint64_t* args);

// Looks the row up by name (failing the test when there is none) and calls it.
uint64_t CallIec(const char* name, Sig sig, std::initializer_list<uint64_t> args);

inline uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
inline uint32_t Fb(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t Db(double d) { return std::bit_cast<uint64_t>(d); }

// Text at a returned address; "<NULL>" for address 0.
std::string Str(uint64_t address);
std::u16string WStr(uint64_t address);
std::string Narrow(const std::u16string& s);  // for messages
std::u16string Widen(const std::string& s);   // byte by byte

// The calling thread's PLC task id as the library sees it.
void SetCurrentTask(uint32_t task);

// Each test starts with free buffers and the calling thread as task 1.
class IecTaskTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};
