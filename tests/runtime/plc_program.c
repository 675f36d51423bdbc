/* PLC program of the loader tests: its cold-init routine and task bodies
 * change words of the DATA area and of data block 100, and call one function
 * of the core and one of the IEC library, each through names that differ from
 * the target's in letter case. */
#include "kw_image.h"

KW_IMPORT_FUNCTION(uint32_t, add, test_add, (uint32_t, uint32_t));
KW_IMPORT_FUNCTION(uint32_t, twice, IEC_TWICE, (uint32_t));
KW_IMPORT_FUNCTION(uint32_t, twiceAgain, iec_Twice, (uint32_t));
KW_IMPORT_DATABLOCK(uint32_t, counters, 0, 100, 0, 4);
KW_IMPORT_DATABLOCK(uint32_t, countersAgain, 0, 100, 0, 4);
KW_IMPORT_DATABLOCK(uint32_t, tail, 0, 100, 8, 4);

#define DATA ((volatile uint32_t*)KW_DATA)

const uint32_t task_info = 0x7A5C;

void cold_init(void) {
  DATA[0] = KW_VARIANT;
  tail[0] = 7;
}

uint32_t fast_main(uint32_t x) {
  DATA[1] += 1;
  counters[0] = add(counters[0], 2);
  return x;
}

uint32_t fast_before(uint32_t x) {
  DATA[4] += 1;
  return x;
}

uint32_t fast_init(uint32_t x) {
  DATA[3] = 0x1234;
  return x + 1;
}

uint32_t slow_main(uint32_t x) {
  DATA[2] = twice(DATA[1]) + twiceAgain(1);
  countersAgain[1] += 1;
  return x;
}
