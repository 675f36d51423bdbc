// A GPIO register block for tests: a sparse regular file of base + 8 KiB in
// a directory of its own, offered by the path table in place of the physical
// memory device (KwPath::Mem), and a CPU information file beside it
// (KwPath::CpuInfo), so the code under test finds and maps the block as it
// would on the board. While the object lives, register accesses go through a
// recording accessor that still reads and stores the mapped words; accesses
// are recorded by their offset in the block's first page, where every
// register in use lies. One instance at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FakeGpioRegisters {
 public:
  FakeGpioRegisters(uint64_t base, const std::string& cpuinfo);
  ~FakeGpioRegisters();
  FakeGpioRegisters(const FakeGpioRegisters&) = delete;
  FakeGpioRegisters& operator=(const FakeGpioRegisters&) = delete;

  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  const std::string& memPath() const { return memPath_; }

  // The word at `offset` from the block, read and written through the file
  // (not through the mapping under test).
  uint32_t Word(uint32_t offset) const;
  void SetWord(uint32_t offset, uint32_t value);

  // Recorded writes as "<offset> <value>" in hex ("94 00000002"); reads as
  // "R <offset>" when withReads.
  std::vector<std::string> Accesses(bool withReads = false) const;
  void ClearAccesses();

 private:
  std::string dir_, memPath_, cpuPath_;
  uint64_t base_;
  bool ok_ = false;
};
