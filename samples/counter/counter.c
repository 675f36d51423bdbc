/* Sample PLC program: one cyclic task counts its cycles in the DATA area.
 *
 *   DATA word 0  the program variant, set by the cold-init routine
 *   DATA word 1  cycles of the task since the last cold start
 *   DATA word 2  the variant again, written by the task on every cycle
 *
 * Every 500 cycles it writes a line into the log through the core's built-in
 * function sysTraceLog, linked by name when the image is loaded.
 *
 * scripts/run.sh and tests/e2e build it into code images with
 * tools/kw_image_builder.py, each for the memory layout and the task of the
 * configuration it writes; KW_DATA is the DATA area's address. */
#include "kw_image.h"

#ifndef KW_VARIANT
#define KW_VARIANT 1
#endif

#define DATA ((volatile uint32_t*)KW_DATA)

KW_IMPORT_FUNCTION(uint32_t, traceLog, sysTraceLog, (uint32_t, const char*, uint32_t, uint32_t));

void cold_init(void) {
  DATA[0] = KW_VARIANT;
}

uint32_t counter_main(uint32_t x) {
  DATA[1] += 1;
  DATA[2] = KW_VARIANT;
  if (DATA[1] % 500 == 0) traceLog(1, "Counter program %u: cycle %u", KW_VARIANT, DATA[1]);
  return x;
}

uint32_t counter_init(uint32_t x) {
  return x;
}
