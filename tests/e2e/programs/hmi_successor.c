/* PLC program that replaces the HMI sample in its end-to-end test: its
 * cold start fills the first KiB of the DATA area with 0xFF, where the
 * sample kept its control records, and its HMI task starts the HMI without
 * registering a control and counts its cycles.
 *
 *   DATA word 0x100  cycles of the HMI task
 *   DATA word 0x101  1 once the HMI is started */
#include "kw_image.h"

#define DATA ((volatile uint32_t*)KW_DATA)
#define FILLED_WORDS 0x100

KW_IMPORT_FUNCTION(uint32_t, initHmi, Video_InitHMI, (void));

void cold_init(void) {
  for (int i = 0; i < FILLED_WORDS; ++i) DATA[i] = 0xFFFFFFFFu;
}

uint32_t successor_init(uint32_t x) {
  DATA[FILLED_WORDS + 1] = 0;
  return x;
}

uint32_t successor_main(uint32_t x) {
  DATA[FILLED_WORDS] += 1;
  if (DATA[FILLED_WORDS + 1] == 0) {
    initHmi();
    DATA[FILLED_WORDS + 1] = 1;
  }
  return x;
}
