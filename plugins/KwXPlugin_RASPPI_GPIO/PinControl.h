// Access to the Broadcom GPIO register block: pin functions, pull
// resistors, levels. The block (8 KiB) is mapped from the physical memory
// device at the board's base (GpioBase.h). The set-up (add pins, pulls,
// apply) runs in the scheduler thread under the worker lock; reads and
// writes of levels run in the I/O thread without a lock: each is one load
// of a level register or one store to a set or clear register, which act
// on single bits.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <vector>

#include "kw_dev_gpiomem.h"

// A lock with its last error.
class Mutex {
 public:
  virtual ~Mutex() = default;
  virtual int lock() = 0;
  virtual int unlock() = 0;
  virtual bool ok() const = 0;
  virtual int error() const = 0;
};

// A process-private mutex with default attributes; lock and unlock return
// the system result and keep a nonzero one as the last error.
class WorkerMutex : public Mutex {
 public:
  WorkerMutex();
  ~WorkerMutex() override;
  WorkerMutex(const WorkerMutex&) = delete;
  WorkerMutex& operator=(const WorkerMutex&) = delete;
  int lock() override;
  int unlock() override;
  bool ok() const override { return lastError_ == 0; }
  int error() const override { return lastError_; }

 private:
  int lastError_ = 0;
  pthread_mutex_t mutex_;
};

// The one worker lock of the plug-in, created on first use.
Mutex& GpioWorkerMutex();

class PinControl {
 public:
  enum State { kUnmapped = 0, kMapped = 1, kApplied = 2 };
  enum Direction : uint8_t { kIn = 0, kOut = 1 };
  // Pull modes, as the GPPUD register codes them.
  enum Pull : uint32_t { kPullOff = 0, kPullDown = 1, kPullUp = 2 };

  static constexpr int kMaxPin = 53;
  static constexpr size_t kBlockSize = 8192;

  // Register offsets in the block.
  static constexpr uint32_t kGpfsel0 = 0x00;
  static constexpr uint32_t kGpset0 = 0x1C;
  static constexpr uint32_t kGpclr0 = 0x28;
  static constexpr uint32_t kGplev0 = 0x34;
  static constexpr uint32_t kGppud = 0x94;
  static constexpr uint32_t kGppudclk0 = 0x98;
  static constexpr uint32_t kPupPdnCntrl0 = 0xE4;  // BCM2711: two bits per pin

  // Empty, then mapped.
  PinControl();
  ~PinControl();
  PinControl(const PinControl&) = delete;
  PinControl& operator=(const PinControl&) = delete;

  bool Map();
  void Unmap();
  void ResetConfiguration();
  // 1 when the pin's set-up was listed, 0 when refused.
  uint32_t AddPin(int pin, Direction direction, uint8_t level, uint32_t function);
  void SetPull(int pin, uint32_t mode);
  void Apply();
  uint32_t Read(int pin) const;
  void SetHigh(int pin);
  void SetLow(int pin);

  State state() const { return state_; }
  uint64_t base() const { return base_; }

 private:
  struct PinSetup {
    int32_t pin;
    uint8_t direction;
    uint8_t level;
    uint32_t function;  // GPFSEL code: 0 input, 1 output, 2 to 7 alternate
  };

  volatile uint32_t* Reg(uint32_t offset) const { return mapping_.registers + offset / 4; }
  void ClearSetups();
  void PullSequence(int pin, uint32_t mode);
  void PullBcm2711(int pin, uint32_t mode);
  void SetLevel(int pin, bool high);

  State state_ = kUnmapped;
  KwGpioMemMapping mapping_;
  uint64_t base_ = 0;
  uint64_t inputs_ = 0;
  uint64_t outputs_ = 0;
  uint64_t shadow_ = 0;
  std::vector<PinSetup> setups_;
};
