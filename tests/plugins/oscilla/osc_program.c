/* PLC program of the oscilloscope's end-to-end test: its task counts its
 * cycles in DATA word 0. */
#include "kw_image.h"

#define DATA ((volatile uint32_t*)KW_DATA)

void cold_init(void) { DATA[0] = 0; }

uint32_t osc_main(uint32_t x) {
  DATA[0] = DATA[0] + 1;
  return x;
}

uint32_t osc_init(uint32_t x) { return x; }
