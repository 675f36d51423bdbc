/*
 * Talks to an SPI device with ioctls routed through a replaceable function, while open and close
 * call the kernel directly. The three queries and the transfer share that route, so one substitute
 * can answer them all.
 */
#include "kw_dev_spidev.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "kw_paths.h"

namespace {
int ProductionIoctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

constexpr KwSpidevOps kProductionOps = {ProductionIoctl};
KwSpidevOps g_ops = kProductionOps;
}  // namespace

void KwSpidevSetOps(const KwSpidevOps* ops) { g_ops = ops != nullptr ? *ops : kProductionOps; }

int KwSpidevOpen() { return open(KwPathGet(KwPath::Spidev), O_RDWR | O_CLOEXEC); }

void KwSpidevClose(int fd) {
  // The result of a failed open may be passed in unchanged.
  if (fd >= 0) close(fd);
}

bool KwSpidevReadMode(int fd, uint8_t* mode) { return g_ops.ioctl(fd, SPI_IOC_RD_MODE, mode) >= 0; }

bool KwSpidevReadBitsPerWord(int fd, uint8_t* bits) { return g_ops.ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, bits) >= 0; }

bool KwSpidevReadMaxSpeed(int fd, uint32_t* hz) { return g_ops.ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, hz) >= 0; }

int KwSpidevTransfer(int fd, const uint8_t* tx, uint8_t* rx, uint32_t length, uint32_t speedHz, uint8_t bitsPerWord,
                     uint16_t delayUs) {
  spi_ioc_transfer transfer;
  // Fields not set below, such as cs_change, must reach the driver as zero.
  memset(&transfer, 0, sizeof(transfer));
  // The driver takes buffer addresses as 64-bit integers; uintptr_t widens a 32-bit pointer
  // without sign extension.
  transfer.tx_buf = reinterpret_cast<uintptr_t>(tx);
  transfer.rx_buf = reinterpret_cast<uintptr_t>(rx);
  transfer.len = length;
  transfer.speed_hz = speedHz;
  transfer.bits_per_word = bitsPerWord;
  transfer.delay_usecs = delayUs;
  return g_ops.ioctl(fd, SPI_IOC_MESSAGE(1), &transfer);
}
