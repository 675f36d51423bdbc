/*
 * Backs a GPIO register block with a temporary file and logs the register accesses that go through
 * the installed operations. The constructor creates the files, points the path table at them and
 * installs the recording functions; the destructor takes all of this back. The log is shared
 * file-wide state under a mutex, while Word and SetWord reach the file by descriptor and leave no
 * entry in it.
 */
#include "FakeGpioRegisters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "kw_dev_gpiomem.h"
#include "kw_paths.h"

namespace {
constexpr uint64_t kBlockSize = 8192;

struct Access {
  bool write;
  uint32_t offset;
  uint32_t value;
};
std::mutex g_lock;
std::vector<Access> g_accesses;

uint32_t OffsetOf(const volatile uint32_t* reg) {
  // Keeps the low 12 bits, so a register mapped at 0x7f0000003094 is logged as 0x94 wherever the
  // mapping landed.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) & 0xFFF);
}

uint32_t RecordRead(const volatile uint32_t* reg) {
  const uint32_t value = *reg;
  std::lock_guard<std::mutex> lock(g_lock);
  g_accesses.push_back({false, OffsetOf(reg), value});
  return value;
}

void RecordWrite(volatile uint32_t* reg, uint32_t value) {
  *reg = value;
  std::lock_guard<std::mutex> lock(g_lock);
  g_accesses.push_back({true, OffsetOf(reg), value});
}
}  // namespace

FakeGpioRegisters::FakeGpioRegisters(uint64_t base, const std::string& cpuinfo) : base_(base) {
  char pattern[] = "/tmp/kw_gpio_XXXXXX";
  // On failure dir_ stays empty and ok_ false, and the path table and operations are left alone.
  if (mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  memPath_ = dir_ + "/mem";
  cpuPath_ = dir_ + "/cpuinfo";
  std::ofstream(cpuPath_) << cpuinfo;
  const int fd = open(memPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Growing an empty file leaves a hole that reads as zeros, so every register starts at 0. A base
  // of 0x200000 gives a file of 0x202000 bytes.
  ok_ = ftruncate(fd, static_cast<off_t>(base + kBlockSize)) == 0;
  close(fd);
  KwPathSet(KwPath::Mem, memPath_.c_str());
  KwPathSet(KwPath::CpuInfo, cpuPath_.c_str());
  const KwGpioRegOps ops{RecordRead, RecordWrite};
  KwGpioRegSetOps(&ops);
  // The log outlives an instance, so entries from an earlier one must go.
  ClearAccesses();
}

FakeGpioRegisters::~FakeGpioRegisters() {
  KwGpioRegSetOps(nullptr);
  KwPathSet(KwPath::Mem, nullptr);
  KwPathSet(KwPath::CpuInfo, nullptr);
  if (dir_.empty()) return;
  unlink(memPath_.c_str());
  unlink(cpuPath_.c_str());
  rmdir(dir_.c_str());
}

uint32_t FakeGpioRegisters::Word(uint32_t offset) const {
  uint32_t value = 0;
  const int fd = open(memPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  if (pread(fd, &value, sizeof(value), static_cast<off_t>(base_ + offset)) != sizeof(value)) value = 0;
  close(fd);
  return value;
}

void FakeGpioRegisters::SetWord(uint32_t offset, uint32_t value) {
  const int fd = open(memPath_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!pwrite(fd, &value, sizeof(value), static_cast<off_t>(base_ + offset));
  close(fd);
}

std::vector<std::string> FakeGpioRegisters::Accesses(bool withReads) const {
  std::lock_guard<std::mutex> lock(g_lock);
  std::vector<std::string> out;
  char text[32];
  for (const Access& a : g_accesses) {
    if (a.write) {
      // Two digits are a minimum: offset 0x94 prints as 94, 0x100 as 100.
      snprintf(text, sizeof(text), "%02X %08X", a.offset, a.value);
    } else if (withReads) {
      snprintf(text, sizeof(text), "R %02X", a.offset);
    } else {
      continue;
    }
    out.push_back(text);
  }
  return out;
}

void FakeGpioRegisters::ClearAccesses() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_accesses.clear();
}
