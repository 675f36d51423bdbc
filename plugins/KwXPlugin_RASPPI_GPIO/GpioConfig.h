// The GPIO configuration: the board models and their pins, the file
// "KwXPlugin_GPIO.conf" read into a pin list, and the pin tables that the
// set-up and the I/O functions use. Loaded at init level 0 of every system
// start, in the scheduler thread, before the I/O thread runs.
#pragma once

#include <stdint.h>

#include <vector>

#include "KwBoardState.h"

// Loading errors (the last one is kept in GpioConfig::lastError).
enum GpioConfigError : int32_t {
  kGpioErrOpen = -702,    // cannot be opened, or empty
  kGpioErrMemory = -703,  // no memory for the text
  kGpioErrRead = -704,    // not read whole
  kGpioErrParse = -704,   // not well-formed XML
  kGpioErrTarget = -705,  // not exactly one target
  kGpioErrNoId = -707,
  kGpioErrNoModel = -709,
  kGpioErrModel = -710,
  kGpioErrNoIoType = -711,
  kGpioErrIoType = -712,
  kGpioErrNoDb = -713,
  kGpioErrDb = -714,
  kGpioErrNoGpio = -715,
  kGpioErrGpio = -716,
  kGpioErrResistor = -717,
  kGpioErrConsistency = -720,
};

enum GpioIoType : uint8_t { kGpioIgnored = 0, kGpioInput = 1, kGpioOutput = 2 };
enum GpioResistor : uint8_t { kGpioNoPull = 0, kGpioPullUp = 1, kGpioPullDown = 2 };

constexpr const char* kGpioConfFile = "KwXPlugin_GPIO.conf";
constexpr uint16_t kGpioCrcParameter = 65214;

// One pin of the file, in file order.
struct GpioPinEntry {
  uint8_t index;     // image byte 0..63
  uint8_t gpio;      // GPIO number of the model's pin set
  uint8_t ioType;    // kGpioInput or kGpioOutput
  uint8_t resistor;  // GpioResistor; always 0 for an output
};

// One row of a pin table, indexed by image byte.
struct GpioPinRow {
  uint8_t used;
  uint8_t gpio;
  uint8_t resistor;
};

struct GpioConfig {
  std::vector<GpioPinEntry> pins;
  GpioPinRow inputs[KW_BOARD_IMAGE_SIZE] = {};
  GpioPinRow outputs[KW_BOARD_IMAGE_SIZE] = {};
  bool configured = false;
  int32_t lastError = 0;
  uint32_t crc = 0;  // parameter 65214: CRC-32 of the file as last read
  uint8_t* inputImage = nullptr;
  uint8_t* outputImage = nullptr;
};

GpioConfig& Gpio();

// The GPIO numbers that `model` may configure as a mask; false for a name
// that is not in the model table.
bool GpioModelPins(const char* model, uint64_t* pins);

// Loads the file into the pin list and the CRC; 0 or the error's code (also
// logged and kept as the last error). Entries added before an error stay in
// the list.
int32_t GpioLoadFile(const char* path);

// Init level 0: loads the configuration of the working directory, builds the
// pin tables and marks GPIO active in the board state block. 0 only when the
// board plug-in's blocks are missing.
uint32_t RPIGPIO_LoadConf();
