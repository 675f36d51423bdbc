// The PiFace: an MCP23S17 port expander on SPI bus 0, chip select 0. Port A
// drives the eight outputs, port B reads the eight inputs (switches to
// ground, so a closed input reads 0 and is inverted).
#include <stdio.h>

#include "Board.h"
#include "KwModuleSupport.h"
#include "kw_dev_spidev.h"
#include "kw_paths.h"

namespace {

// Register access: one 3-byte full-duplex transfer (opcode, register, value).
constexpr uint8_t kOpWrite = 0x40;  // hardware address 0
constexpr uint8_t kOpRead = 0x41;
constexpr uint8_t kReadFiller = 0xFF;
constexpr uint32_t kSpeedHz = 1000000;
constexpr uint8_t kBitsPerWord = 8;
constexpr uint16_t kDelayUs = 5;

// MCP23S17 registers, bank 0 numbering.
constexpr uint8_t kIodirA = 0x00;
constexpr uint8_t kIodirB = 0x01;
constexpr uint8_t kIocon = 0x0A;
constexpr uint8_t kGppuB = 0x0D;
constexpr uint8_t kGpioA = 0x12;
constexpr uint8_t kGpioB = 0x13;
constexpr uint8_t kIoconHardwareAddressing = 0x08;

struct SpiDevice {
  int fd = -1;
  uint8_t mode = 0;
  uint8_t bitsPerWord = 0;
  uint32_t maxSpeedHz = 0;
};

SpiDevice g_spi;
bool g_transferFailed = false;

// One register access; false when the transfer failed.
bool Transfer(uint8_t opcode, uint8_t reg, uint8_t value, uint8_t* answer) {
  const uint8_t tx[3] = {opcode, reg, value};
  uint8_t rx[3] = {};
  if (KwSpidevTransfer(g_spi.fd, tx, rx, sizeof(tx), kSpeedHz, kBitsPerWord, kDelayUs) < 1) {
    perror("ERROR: Can not send SPI message");
    g_transferFailed = true;
    return false;
  }
  if (answer != nullptr) *answer = rx[2];
  return true;
}

bool WriteRegister(uint8_t reg, uint8_t value) { return Transfer(kOpWrite, reg, value, nullptr); }
bool ReadRegister(uint8_t reg, uint8_t* value) { return Transfer(kOpRead, reg, kReadFiller, value); }

// A transfer failed: the board counts as absent from now on (until the next
// start finds it again), with one line in the log.
void TakeAsAbsent() {
  BoardState().pifacePresent = 0;
  KwModLog(kKwLogModError, "!! PiFace: SPI transfer failed on %s, PiFace taken as absent", KwPathGet(KwPath::Spidev));
}

// Opens the device and reads its settings; the previous start's descriptor
// is closed first.
bool OpenDevice() {
  KwSpidevClose(g_spi.fd);
  g_spi = SpiDevice{};
  const int fd = KwSpidevOpen();
  if (fd < 0) {
    fputs("ERROR: Can not open device", stderr);
    return false;
  }
  const char* failure = nullptr;
  if (!KwSpidevReadMode(fd, &g_spi.mode)) {
    failure = "ERROR: Can not get spi mode";
  } else if (!KwSpidevReadBitsPerWord(fd, &g_spi.bitsPerWord)) {
    failure = "ERROR: Can not get bits per word";
  } else if (!KwSpidevReadMaxSpeed(fd, &g_spi.maxSpeedHz)) {
    failure = "ERROR: Can not get max speed hz";
  }
  if (failure != nullptr) {
    fputs(failure, stderr);
    KwSpidevClose(fd);
    return false;
  }
  g_spi.fd = fd;
  return true;
}

// Hardware addressing on, then the chip must answer with what was written:
// otherwise no expander sits on the bus (or another chip does), and it gets
// no further writes.
bool ChipAnswers() {
  uint8_t iocon = 0;
  if (!WriteRegister(kIocon, kIoconHardwareAddressing) || !ReadRegister(kIocon, &iocon)) return false;
  if (iocon != kIoconHardwareAddressing) {
    KwModLog(kKwLogModError, "!! PiFace: no MCP23S17 answers on %s (IOCON reads 0x%02X)", KwPathGet(KwPath::Spidev),
             iocon);
    return false;
  }
  return true;
}

// Port A all outputs and low, port B all inputs with pull-ups.
bool SetUpPorts() {
  if (!WriteRegister(kGpioA, 0x00) || !WriteRegister(kIodirA, 0x00) || !WriteRegister(kIodirB, 0xFF) ||
      !WriteRegister(kGppuB, 0xFF))
    return false;
  for (int bit = 0; bit < 8; ++bit) {
    uint8_t outputs = 0;
    if (!ReadRegister(kGpioA, &outputs) || !WriteRegister(kGpioA, static_cast<uint8_t>(outputs & ~(1u << bit))))
      return false;
  }
  return true;
}

bool InitPiFace() {
  if (!OpenDevice()) return false;
  g_transferFailed = false;
  if (ChipAnswers() && SetUpPorts()) return true;
  if (g_transferFailed) TakeAsAbsent();
  KwSpidevClose(g_spi.fd);
  g_spi.fd = -1;
  return false;
}

}  // namespace

uint32_t initFunction() {
  KwBoardState& state = BoardState();
  state.pifacePresent = 0;
  if (InitPiFace()) {
    KwModLog(kKwLogModError, "** PiFace initialized!");
    state.pifacePresent = 1;
  }
  return 1;
}

void PiFaceClose() {
  KwSpidevClose(g_spi.fd);
  g_spi = SpiDevice{};
  BoardState().pifacePresent = 0;
}

void PLCsyncIO() {
  KwBoardState& state = BoardState();
  uint8_t* buffer = BoardBuffer();
  if (state.gpioActive != 0 || buffer == nullptr) return;
  uint8_t* inputs = buffer + kBoardInputOffset;
  const uint8_t* outputs = buffer + kBoardOutputOffset;
  if (state.pifacePresent != 0) {
    uint8_t pins = 0;
    if (ReadRegister(kGpioB, &pins)) {
      state.lastInput = static_cast<uint8_t>(~pins);
    } else {
      TakeAsAbsent();
    }
  }
  for (int bit = 0; bit < 8; ++bit) inputs[bit] = (state.lastInput >> bit) & 1u;
  uint8_t out = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (outputs[bit] != 0) out = static_cast<uint8_t>(out | (1u << bit));
  }
  if (state.pifacePresent != 0 && !WriteRegister(kGpioA, out)) TakeAsAbsent();
}
