// The pins at work: set-up at each system start, inputs into the input image
// and the output image onto the pins in every I/O cycle.
#pragma once

#include <stdint.h>

class PinControl;

// Init level 1: sets up the configured pins; 1.
uint32_t RPIGPIO_initFunction();
// I/O function: each configured input pin into its byte of the input image.
void RPIGPIOInputFunc();
// Post-I/O function: each configured output pin from its byte of the output
// image.
void RPIGPIOOutputFunc();

// The plug-in's PinControl, nullptr before the first set-up.
PinControl* GpioPins();
// Drops the plug-in's PinControl (unmapped); the next set-up creates and
// maps a new one. The plug-in keeps it until the library is unloaded (the
// core closes its modules after the I/O thread ended); tests that change the
// register block use this between cases.
void GpioReleasePins();
