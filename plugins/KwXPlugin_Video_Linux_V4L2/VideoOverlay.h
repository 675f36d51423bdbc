// KwXPlugin_Video_Linux_V4L2: live video from the first video device in a
// rectangle of the HMI screen. The device draws onto the HMI's framebuffer
// when its driver accepts that (a framebuffer overlay); otherwise it draws
// the overlay itself into its own output, and the rectangle is converted
// into that output's coordinates (an external overlay). One overlay at a
// time; its record's address is the handle that PLC code holds.
#pragma once

#include <stdint.h>

// The external output window from the plug-in's parameters.
struct VideoOutputWindow {
  int32_t width = 0;
  int32_t height = 0;
  int32_t x0 = 0;
  int32_t y0 = 0;
};

// Reads "W,H,X0,Y0"; a text that does not give four whole numbers gives all
// 0, as does no text.
VideoOutputWindow VideoParseOutputWindow(const char* text);
void VideoSetOutputWindow(const VideoOutputWindow& window);

extern "C" {
// Init level 1 of a system start: finds the HMI's framebuffer; 0 when the
// plug-in is already initialised (the start fails).
uint32_t Video_init();
// System stop: closes every overlay.
void Video_shutdown();
// PLC functions.
void* sysVideoOverlay_Open(void* reserved, int32_t x, int32_t y, int32_t width, int32_t height);
uint32_t sysVideoOverlay_Close(void* handle);
uint32_t sysVideoOverlay_Set(void* handle, int32_t on);
}
