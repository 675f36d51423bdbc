// A model of the PiFace's MCP23S17 port expander on the SPI bus, in place of
// the spidev ioctl (kw_dev_spidev.h). It answers the mode, word size and
// speed requests as spidev does and decodes every transfer as the chip would:
// opcode (0x40 write, 0x41 read, hardware address 0), register (bank 0
// numbering), value; a read answers the register's content in the third
// byte. Every transfer is recorded. One instance at a time; it installs
// itself as the spidev ops while it lives.
//
// Open the device through the path table at a regular file (the fake does
// not care which descriptor it is handed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FakeMcp23s17 {
 public:
  // What sits on the bus.
  enum class Chip {
    Mcp23s17,  // the expander
    None,      // nothing: every received byte is 0xFF
    Other,     // a device that ignores the expander's protocol: received bytes 0x00
  };

  FakeMcp23s17();
  ~FakeMcp23s17();
  FakeMcp23s17(const FakeMcp23s17&) = delete;
  FakeMcp23s17& operator=(const FakeMcp23s17&) = delete;

  Chip chip = Chip::Mcp23s17;
  // Levels on the port B pins (1 = high). The PiFace's switches pull an input
  // to ground, so an idle input reads 1 through the pull-up.
  uint8_t portBPins = 0xFF;
  // The transfer with this index (counted from 0) and every later one fails
  // with EIO; -1 never.
  int failFromTransfer = -1;
  // The mode (or word size, or speed) request fails with EIO.
  bool failModeRequest = false;
  bool failBitsRequest = false;
  bool failSpeedRequest = false;

  // Register file (bank 0), 0x00 IODIRA ... 0x15 OLATB.
  uint8_t reg[0x16] = {};
  // Output latch of port A: what the PiFace's outputs show.
  uint8_t PortA() const { return reg[0x14]; }

  // Every transfer as text: "W 0A 08" (register 0x0A written with 0x08) or
  // "R 13" (register 0x13 read); "? xx yy zz" for an undecodable one.
  std::vector<std::string> log;
  // Number of transfers whose settings differed from 3 bytes, 1 MHz, 8 bits
  // per word and a 5 us delay.
  int badSettings = 0;
  int transfers = 0;

 private:
  friend struct FakeMcp23s17Access;
  uint8_t Read(uint8_t r) const;
  void Write(uint8_t r, uint8_t value);
};
