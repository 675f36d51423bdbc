// The HMI's plug-in parameters: one instance, zero or empty until the
// plug-in face parses the parameter text that the core hands to
// InitializePlugin; every part of the HMI reads them afterwards.
//
// Threads: written once during the core's initialisation, before any HMI
// thread runs; read-only afterwards.
#pragma once

#include <stdint.h>

constexpr int kHmiParamTextSize = 260;    // 259 characters and the NUL
constexpr int kHmiRemoteDeviceMax = 256;  // one per device slot of the remote parameters
constexpr int kHmiRemoteDeviceSize = 48;  // 47 characters and the NUL

struct HmiParams {
  uint8_t vncEnable;                    // "vnc_enable": accepted and stored
  char vncAuthFile[kHmiParamTextSize];  // "vnc_auth_file": accepted and stored
  char touchDevice[kHmiParamTextSize];  // "touch_device": the touch screen device, "" = found by the input
  uint32_t displayRotation;             // "display_rotation": 0, 90, 180 or 270
  uint8_t remoteParams;                 // "remote_params": remote parameters of controls
  uint8_t disableKeyboard;              // "disable_keyboard"
  uint8_t disableMouse;                 // "disable_mouse"
  // "remote_device", once per device slot: "<slot> <kind> <address>", taken
  // by the remote parameters at every HMI start (HmiRemote.h). A longer text
  // is kept cut and marked, so that it is refused rather than read cut.
  struct {
    char text[kHmiRemoteDeviceSize];
    uint8_t cut;
  } remoteDevices[kHmiRemoteDeviceMax];
  uint16_t remoteDeviceCount;
};

const HmiParams& HmiGetParams();
// All parameters back to zero and empty.
void HmiResetParams();
// Parses a parameter text <params><param name=".." value=".."/>...</params>
// over the parameters as they are. false when the text is no XML document
// or its root is not "params"; the parameters are then unchanged.
bool HmiParseParams(const char* text);
