/*
 * Maps the GPIO register block and drives pins through it in a fixed order: map, list set-ups,
 * apply, then read or switch levels. The state guards that order: set-up calls do nothing while
 * unmapped, and level calls do nothing until Apply has run. Three 64-bit masks, one bit per pin,
 * record which pins are inputs, which are outputs and the level last written to each output.
 */
#include "PinControl.h"

#include <errno.h>

#include "GpioBase.h"
#include "KwModuleSupport.h"
#include "kw_clock.h"
#include "kw_paths.h"

namespace {

constexpr uint32_t kPullStepUs = 1000;
constexpr uint32_t kFunctionOutput = 1;
constexpr uint32_t kMaxFunction = 7;

uint64_t Bit(int pin) { return uint64_t{1} << pin; }
// Byte offset of a pin's register within a group of 32-pin registers; BankBit gives the bit in it.
// Pin 40 gives offset 4 and bit 8.
uint32_t Bank(int pin) { return static_cast<uint32_t>(pin / 32) * 4; }
uint32_t BankBit(int pin) { return 1u << (pin % 32); }

// Holds the worker lock for a scope.
class Hold {
 public:
  explicit Hold(Mutex& m) : m_(m) { m_.lock(); }
  ~Hold() { m_.unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Mutex& m_;
};

}  // namespace

WorkerMutex::WorkerMutex() { pthread_mutex_init(&mutex_, nullptr); }
WorkerMutex::~WorkerMutex() { pthread_mutex_destroy(&mutex_); }

int WorkerMutex::lock() {
  const int rc = pthread_mutex_lock(&mutex_);
  if (rc != 0) lastError_ = rc;
  return rc;
}

int WorkerMutex::unlock() {
  const int rc = pthread_mutex_unlock(&mutex_);
  if (rc != 0) lastError_ = rc;
  return rc;
}

Mutex& GpioWorkerMutex() {
  static WorkerMutex mutex;  // until the library is unloaded
  return mutex;
}

PinControl::PinControl() { Map(); }
PinControl::~PinControl() { Unmap(); }

// Drops an earlier mapping first, so a repeated call does not lose its descriptor. On failure the
// state stays kUnmapped, which turns the later calls into no-ops.
bool PinControl::Map() {
  Unmap();
  base_ = GpioBaseFromCpuInfo(KwPathGet(KwPath::CpuInfo));
  if (base_ == 0) {
    KwModLog(kKwLogModError, "PinControl: Error mmapping DEV_MEM %d\n", ENODEV);
    return false;
  }
  const int fd = KwGpioMemOpen();
  if (fd < 0) {
    KwModLog(kKwLogModError, "PinControl: Error opening DEV_MEM %d\n", fd);
    return false;
  }
  volatile uint32_t* block = KwGpioMemMap(fd, base_, kBlockSize);
  if (block == nullptr) {
    KwModLog(kKwLogModError, "PinControl: Error mmapping DEV_MEM %d\n", errno);
    // mapping_ has not taken the descriptor yet, so Unmap would not release it; a temporary record
    // does.
    KwGpioMemMapping failed;
    failed.fd = fd;
    KwGpioMemRelease(&failed);
    return false;
  }
  mapping_.fd = fd;
  mapping_.registers = block;
  mapping_.size = kBlockSize;
  state_ = kMapped;
  return true;
}

void PinControl::Unmap() {
  if (state_ == kUnmapped) return;
  KwGpioMemRelease(&mapping_);
  ClearSetups();
  state_ = kUnmapped;
}

void PinControl::ClearSetups() {
  setups_.clear();
  inputs_ = outputs_ = shadow_ = 0;
}

// Clears only the bookkeeping, not the registers: pins keep their hardware function and level.
// Going back to kMapped makes Read return 0 and SetHigh and SetLow do nothing until the next
// Apply.
void PinControl::ResetConfiguration() {
  if (state_ == kUnmapped) return;
  ClearSetups();
  state_ = kMapped;
}

uint32_t PinControl::AddPin(int pin, Direction direction, uint8_t level, uint32_t function) {
  // Code 1 is refused as a function because an output is requested through the direction. With
  // function 0 the direction itself becomes the GPFSEL code: kIn 0, kOut 1.
  if (state_ == kUnmapped || pin < 0 || pin > kMaxPin || (direction == kIn && level == 1) || function > kMaxFunction ||
      function == kFunctionOutput)
    return 0;
  const PinSetup setup{pin, direction, level, function != 0 ? function : static_cast<uint32_t>(direction)};
  // A pin listed again replaces its earlier entry, so the last set-up wins and Apply handles each
  // pin once.
  bool replaced = false;
  for (PinSetup& s : setups_) {
    if (s.pin == pin) {
      s = setup;
      replaced = true;
    }
  }
  if (!replaced) setups_.push_back(setup);
  state_ = kMapped;
  return 1;
}

void PinControl::SetPull(int pin, uint32_t mode) {
  if (state_ == kUnmapped || pin < 0 || pin > kMaxPin) return;
  if (mode > kPullUp) {
    KwModLog(kKwLogModError, "Wrong pull config %d\n", static_cast<int>(mode));
    return;
  }
  // The pull registers are shared by all pins, so the lock covers the whole sequence. The mutex is
  // not recursive: code called from here must not take it again.
  Hold hold(GpioWorkerMutex());
  if (base_ == kGpioBaseBcm2711) {
    PullBcm2711(pin, mode);
  } else {
    PullSequence(pin, mode);
  }
}

// BCM2835 to BCM2837: the mode is latched into a pin by a clock pulse.
void PinControl::PullSequence(int pin, uint32_t mode) {
  // Both clocks go to 0 before the mode changes, so that no pin is clocked while it does. Only the
  // chosen pin is then clocked; the four waits take at least 4 ms per call.
  KwGpioRegWrite(Reg(kGppudclk0), 0);
  KwGpioRegWrite(Reg(kGppudclk0 + 4), 0);
  KwSleepUs(kPullStepUs);
  KwGpioRegWrite(Reg(kGppud), mode);
  KwSleepUs(kPullStepUs);
  volatile uint32_t* clock = Reg(kGppudclk0 + Bank(pin));
  KwGpioRegWrite(clock, BankBit(pin));
  KwSleepUs(kPullStepUs);
  KwGpioRegWrite(clock, 0);
  KwSleepUs(kPullStepUs);
}

// BCM2711: two bits per pin in GPIO_PUP_PDN_CNTRL_REG0..3, coded 0 none,
// 1 pull-up, 2 pull-down.
void PinControl::PullBcm2711(int pin, uint32_t mode) {
  constexpr uint32_t kNone = 0, kUp = 1, kDown = 2;
  // The codes are swapped against Pull: kPullUp is 2 there but 1 in this register.
  const uint32_t code = mode == kPullUp ? kUp : mode == kPullDown ? kDown : kNone;
  // Pin 17 uses the second register (offset 0xE8) with shift 2; the other 15 pins in it keep their
  // bits.
  volatile uint32_t* reg = Reg(kPupPdnCntrl0 + static_cast<uint32_t>(pin / 16) * 4);
  const uint32_t shift = static_cast<uint32_t>(pin % 16) * 2;
  const uint32_t value = (KwGpioRegRead(reg) & ~(3u << shift)) | (code << shift);
  KwGpioRegWrite(reg, value);
}

void PinControl::Apply() {
  if (state_ != kMapped) return;
  Hold hold(GpioWorkerMutex());
  for (const PinSetup& s : setups_) {
    // Ten pins share a register, three bits each: pin 17 is at offset 4, shift 21. The
    // read-modify-write keeps the other nine functions.
    volatile uint32_t* fsel = Reg(kGpfsel0 + static_cast<uint32_t>(s.pin / 10) * 4);
    const uint32_t shift = static_cast<uint32_t>(s.pin % 10) * 3;
    KwGpioRegWrite(fsel, (KwGpioRegRead(fsel) & ~(7u << shift)) | ((s.function & 7u) << shift));
    if (s.direction == kOut) {
      outputs_ |= Bit(s.pin);
      inputs_ &= ~Bit(s.pin);
      // SetHigh and SetLow would ignore the pin here, because the state becomes kApplied only
      // after the loop.
      SetLevel(s.pin, s.level == 1);
    } else if (s.function == 0) {
      inputs_ |= Bit(s.pin);
      outputs_ &= ~Bit(s.pin);
    } else {
      // An alternate function belongs to neither mask, so Read returns 0 for such a pin.
      inputs_ &= ~Bit(s.pin);
      outputs_ &= ~Bit(s.pin);
    }
  }
  state_ = kApplied;
}

void PinControl::SetLevel(int pin, bool high) {
  if (high) {
    shadow_ |= Bit(pin);
    KwGpioRegWrite(Reg(kGpset0 + Bank(pin)), BankBit(pin));
  } else {
    shadow_ &= ~Bit(pin);
    KwGpioRegWrite(Reg(kGpclr0 + Bank(pin)), BankBit(pin));
  }
}

uint32_t PinControl::Read(int pin) const {
  if (state_ != kApplied || pin < 0 || pin > 63) return 0;
  // An output reads back the level last written, not the level measured at the pin.
  if (outputs_ & Bit(pin)) return (shadow_ & Bit(pin)) != 0 ? 1 : 0;
  if (inputs_ & Bit(pin)) return (KwGpioRegRead(Reg(kGplev0 + Bank(pin))) & BankBit(pin)) != 0 ? 1 : 0;
  return 0;
}

void PinControl::SetHigh(int pin) {
  if (state_ == kApplied && pin >= 0 && pin <= 63 && (outputs_ & Bit(pin))) SetLevel(pin, true);
}

void PinControl::SetLow(int pin) {
  if (state_ == kApplied && pin >= 0 && pin <= 63 && (outputs_ & Bit(pin))) SetLevel(pin, false);
}
