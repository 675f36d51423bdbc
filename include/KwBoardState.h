// The board state block: memory data block 60061 of the board plug-in
// (KwXPlugin_RASPPI), 16 bytes, little-endian. The board plug-in owns it
// (a static record, offered to the core with a fixed address); the GPIO
// plug-in finds it by type and number and writes `gpioActive`; PLC code
// reads it. Written during the system start (init level 0) and by the board
// plug-in's I/O function in the I/O thread; read without a lock like every
// process image.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KW_BOARD_STATE_BLOCK = 60061,
  KW_BOARD_IMAGE_BLOCK = 0,  // input and output process images
  KW_BOARD_IMAGE_SIZE = 64,  // bytes of each image
};

typedef struct KwBoardState {
  uint32_t gpioActive;    // 1 while the GPIO plug-in owns the images: no PiFace exchange
  uint8_t pifacePresent;  // 1 after a successful PiFace initialisation
  uint8_t lastInput;      // last PiFace input byte (port B, inverted)
  uint16_t reserved;      // 0
  uint32_t inputImage;    // address of the input image
  uint32_t outputImage;   // address of the output image
} KwBoardState;

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "the block carries 32-bit addresses");
static_assert(sizeof(KwBoardState) == 16);
static_assert(offsetof(KwBoardState, gpioActive) == 0);
static_assert(offsetof(KwBoardState, pifacePresent) == 4);
static_assert(offsetof(KwBoardState, lastInput) == 5);
static_assert(offsetof(KwBoardState, reserved) == 6);
static_assert(offsetof(KwBoardState, inputImage) == 8);
static_assert(offsetof(KwBoardState, outputImage) == 12);
#endif

#ifdef __cplusplus
}
#endif
