/*
 * Moves levels between GPIO pins and two byte images through one PinControl, which the set-up
 * creates and both cycle functions share. The set-up lists the pins from the tables in Gpio(),
 * sets the input pulls and applies the list. The cycle functions then walk the same tables, one
 * row per image byte.
 */
#include "GpioIo.h"

#include "GpioConfig.h"
#include "PinControl.h"

namespace {

PinControl* g_pins = nullptr;

// The two enums number the pulls differently: kGpioPullUp is 1 but PinControl::kPullUp is 2, so
// the value cannot be passed on as it is.
uint32_t PullOf(uint8_t resistor) {
  switch (resistor) {
    case kGpioPullUp: return PinControl::kPullUp;
    case kGpioPullDown: return PinControl::kPullDown;
    default: return PinControl::kPullOff;
  }
}

}  // namespace

PinControl* GpioPins() { return g_pins; }

void GpioReleasePins() {
  delete g_pins;
  g_pins = nullptr;
}

uint32_t RPIGPIO_initFunction() {
  const GpioConfig& config = Gpio();
  if (!config.configured) return 1;
  if (g_pins == nullptr) g_pins = new PinControl();
  PinControl& pins = *g_pins;
  pins.ResetConfiguration();
  for (const GpioPinRow& row : config.inputs) {
    if (!row.used) continue;
    pins.AddPin(row.gpio, PinControl::kIn, 0, 0);
    pins.SetPull(row.gpio, PullOf(row.resistor));
  }
  for (const GpioPinRow& row : config.outputs) {
    if (row.used) pins.AddPin(row.gpio, PinControl::kOut, 0, 0);
  }
  // AddPin only lists pins; their functions change here, and outputs start low because they were
  // listed with level 0.
  pins.Apply();
  return 1;
}

void RPIGPIOInputFunc() {
  const GpioConfig& config = Gpio();
  if (!config.configured || config.inputImage == nullptr || g_pins == nullptr) return;
  for (int i = 0; i < KW_BOARD_IMAGE_SIZE; ++i) {
    if (config.inputs[i].used) config.inputImage[i] = g_pins->Read(config.inputs[i].gpio) != 0 ? 1 : 0;
  }
}

void RPIGPIOOutputFunc() {
  const GpioConfig& config = Gpio();
  if (!config.configured || config.outputImage == nullptr || g_pins == nullptr) return;
  for (int i = 0; i < KW_BOARD_IMAGE_SIZE; ++i) {
    if (!config.outputs[i].used) continue;
    if (config.outputImage[i] != 0) {
      g_pins->SetHigh(config.outputs[i].gpio);
    } else {
      g_pins->SetLow(config.outputs[i].gpio);
    }
  }
}
