// The plug-in's own device operations on Linux ttys (shapes and results in
// SerialCommConfig.h). Registered by name (kind 7) so that other modules can
// call them; an override found by name replaces each one at system start.
#pragma once

#include "SerialCommConfig.h"

extern "C" {
int32_t SERIAL_Comm_Open(SerialCommConfig* config, int16_t* status);
uint32_t SERIAL_Comm_Close(int32_t fd, int16_t* status);
uint32_t SERIAL_Comm_Put(int32_t fd, const uint8_t* data, int32_t length, int32_t* written, int32_t timeoutMs,
                         int16_t* status);
uint32_t SERIAL_Comm_Get(int32_t fd, uint8_t* buffer, int32_t length, int32_t* read, int32_t timeoutMs,
                         int16_t* status);
}
