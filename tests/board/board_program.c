/* PLC program of the board test: it counts its cycles like the counter
 * sample and echoes what arrives on the board's UART through the serial
 * plug-in.
 *
 *   DATA word 1  cycles since the last cold start
 *   DATA word 5  the serial plug-in's slot of the UART, or ~0 while none
 *   DATA word 6  the last answer of the port's configuration
 *   DATA word 7  bytes echoed */
#include "kw_image.h"

#define DATA ((volatile uint32_t*)KW_DATA)
#define NO_SLOT 0xFFFFFFFFu
#define SERIAL_TIMEOUT (-11)

KW_IMPORT_FUNCTION(int32_t, configPort, Serial_ConfigPortByName,
                   (const char*, int32_t, uint8_t, uint8_t, uint8_t, uint8_t));
KW_IMPORT_FUNCTION(int32_t, getBuff, Serial_GetBuff_tmo, (uint32_t, uint8_t*, int32_t, int32_t));
KW_IMPORT_FUNCTION(int32_t, putBuff, Serial_PutBuff, (uint32_t, const uint8_t*, int32_t));

static uint8_t buffer[64];

void cold_init(void) { DATA[5] = NO_SLOT; }

uint32_t board_main(uint32_t x) {
  DATA[1] += 1;
  return x;
}

/* One pass of the background task; a read waits at most 100 ms for bytes. */
uint32_t serial_main(uint32_t x) {
  if (DATA[5] == NO_SLOT) {
    /* 115200 baud, no parity, 8 data bits, one stop bit, opened now. */
    const int32_t slot = configPort("/dev/ttyS0", 115200, 0, 8, 0, 1);
    DATA[6] = (uint32_t)slot;
    if (slot >= 0) DATA[5] = (uint32_t)slot;
    return x;
  }
  const int32_t n = getBuff(DATA[5], buffer, sizeof(buffer), 100);
  if (n > 0) {
    putBuff(DATA[5], buffer, n);
    DATA[7] += (uint32_t)n;
  } else if (n < 0 && n != SERIAL_TIMEOUT) {
    DATA[5] = NO_SLOT; /* the port went away (a stop closes it): open it again */
  }
  return x;
}

uint32_t task_init(uint32_t x) { return x; }
