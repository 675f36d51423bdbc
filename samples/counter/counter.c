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

#ifdef KW_TABLE_WORDS
/* A constant table that makes the image larger than one IDE frame; its words
 * are the bytes that the frames escape. DATA word 3 takes one per cycle. */
const uint32_t table[KW_TABLE_WORDS] = {[0 ... KW_TABLE_WORDS - 1] = 0x1B131110};
#endif

KW_IMPORT_FUNCTION(uint32_t, traceLog, sysTraceLog, (uint32_t, const char*, uint32_t, uint32_t));

#ifdef KW_WITH_PLUGIN
/* The tests' plug-in adds a PLC function "Shared" that returns the number of
 * its data block; the cold-init routine keeps it in DATA word 4. */
KW_IMPORT_FUNCTION(uint32_t, pluginFunction, Shared, (void));
#endif

void cold_init(void) {
  DATA[0] = KW_VARIANT;
#ifdef KW_WITH_PLUGIN
  DATA[4] = pluginFunction();
#endif
}

uint32_t counter_main(uint32_t x) {
  DATA[1] += 1;
  DATA[2] = KW_VARIANT;
#ifdef KW_TABLE_WORDS
  DATA[3] = table[DATA[1] % KW_TABLE_WORDS];
#endif
  if (DATA[1] % 500 == 0) traceLog(1, "Counter program %u: cycle %u", KW_VARIANT, DATA[1]);
  return x;
}

uint32_t counter_init(uint32_t x) { return x; }
