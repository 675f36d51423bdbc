/*
 * Answers spidev requests from a register model of a port expander. Ioctl finds the live instance
 * through g_chip, gives fixed replies to the settings queries and passes a single-message request
 * to Transfer, which decodes it, applies it through Write or Read and logs it. The instance's
 * fields have no lock, so a test must not change them while another thread is transferring.
 */
#include "FakeMcp23s17.h"

#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kw_dev_spidev.h"

namespace {
constexpr uint8_t kIodirA = 0x00, kIodirB = 0x01, kIoconA = 0x0A, kIoconB = 0x0B;
constexpr uint8_t kGpioA = 0x12, kGpioB = 0x13, kOlatA = 0x14, kOlatB = 0x15;
constexpr uint8_t kOpWrite = 0x40, kOpRead = 0x41;

FakeMcp23s17* g_chip = nullptr;
}  // namespace

struct FakeMcp23s17Access {
  static int Transfer(FakeMcp23s17& c, spi_ioc_transfer* t) {
    // Counted before any check, so failed transfers use up an index too. With failFromTransfer at
    // 2, transfers 0 and 1 go through, and from index 2 on they fail without a log entry.
    const int index = c.transfers++;
    if (c.failFromTransfer >= 0 && index >= c.failFromTransfer) {
      errno = EIO;
      return -1;
    }
    // Wrong settings are only counted, but a wrong length is also refused, because the code below
    // handles exactly three bytes in each buffer.
    if (t->len != 3 || t->speed_hz != 1000000 || t->bits_per_word != 8 || t->delay_usecs != 5) c.badSettings++;
    if (t->len != 3) {
      errno = EINVAL;
      return -1;
    }
    const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t->tx_buf));
    auto* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(t->rx_buf));
    char text[32];
    if (c.chip != FakeMcp23s17::Chip::Mcp23s17) {
      memset(rx, c.chip == FakeMcp23s17::Chip::None ? 0xFF : 0x00, 3);
      snprintf(text, sizeof(text), "? %02X %02X %02X", tx[0], tx[1], tx[2]);
    } else if (tx[0] == kOpWrite && tx[1] < sizeof(c.reg)) {
      memset(rx, 0, 3);
      c.Write(tx[1], tx[2]);
      snprintf(text, sizeof(text), "W %02X %02X", tx[1], tx[2]);
    } else if (tx[0] == kOpRead && tx[1] < sizeof(c.reg)) {
      rx[0] = rx[1] = 0;
      rx[2] = c.Read(tx[1]);
      snprintf(text, sizeof(text), "R %02X", tx[1]);
    } else {
      memset(rx, 0, 3);
      snprintf(text, sizeof(text), "? %02X %02X %02X", tx[0], tx[1], tx[2]);
    }
    c.log.push_back(text);
    // A message request returns its byte count on success, not 0.
    return 3;
  }
};

namespace {
int Ioctl(int, unsigned long request, void* arg) {
  if (g_chip == nullptr) {
    errno = ENODEV;
    return -1;
  }
  FakeMcp23s17& c = *g_chip;
  auto fail = [](bool failing) {
    if (failing) errno = EIO;
    return failing;
  };
  if (request == SPI_IOC_RD_MODE) {
    if (fail(c.failModeRequest)) return -1;
    *static_cast<uint8_t*>(arg) = SPI_MODE_0;
    return 0;
  }
  if (request == SPI_IOC_RD_BITS_PER_WORD) {
    if (fail(c.failBitsRequest)) return -1;
    *static_cast<uint8_t*>(arg) = 8;
    return 0;
  }
  if (request == SPI_IOC_RD_MAX_SPEED_HZ) {
    if (fail(c.failSpeedRequest)) return -1;
    *static_cast<uint32_t*>(arg) = 10000000;
    return 0;
  }
  // The request number encodes the size of the message array, so a request with two messages does
  // not match and ends in ENOTTY.
  if (request == SPI_IOC_MESSAGE(1)) return FakeMcp23s17Access::Transfer(c, static_cast<spi_ioc_transfer*>(arg));
  errno = ENOTTY;
  return -1;
}
}  // namespace

FakeMcp23s17::FakeMcp23s17() {
  reg[kIodirA] = 0xFF;  // power-on: every pin an input
  reg[kIodirB] = 0xFF;
  g_chip = this;
  const KwSpidevOps ops{Ioctl};
  KwSpidevSetOps(&ops);
}

FakeMcp23s17::~FakeMcp23s17() {
  KwSpidevSetOps(nullptr);
  if (g_chip == this) g_chip = nullptr;
}

uint8_t FakeMcp23s17::Read(uint8_t r) const {
  // A port reads its pins: inputs from outside, outputs from the latch.
  if (r == kGpioA) return reg[kOlatA];
  // Set direction bits select the pins, clear ones the latch. With direction 0xF0, pins 0xA5 and
  // latch 0x3C the result is 0xA0 | 0x0C = 0xAC.
  if (r == kGpioB) return static_cast<uint8_t>((portBPins & reg[kIodirB]) | (reg[kOlatB] & ~reg[kIodirB]));
  return reg[r];
}

void FakeMcp23s17::Write(uint8_t r, uint8_t value) {
  if (r == kIoconA || r == kIoconB) {
    // Both addresses show one shared register, so a write to either updates both: 0x09 is stored
    // as 0x08 twice.
    reg[kIoconA] = reg[kIoconB] = value & 0xFE;  // bit 0 is not implemented
  } else if (r == kGpioA || r == kGpioB) {
    // Maps 0x12 to 0x14 and 0x13 to 0x15. The port's own array element stays unchanged, and Read
    // does not use it.
    reg[r + 2] = value;  // writing a port writes its latch
  } else {
    reg[r] = value;
  }
}
