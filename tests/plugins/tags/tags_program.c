/* PLC program of the tag exchange's end-to-end test. Its variables in the
 * DATA area, named in its symbol table:
 *
 *   word 0  Counter  cycles of the task since the start
 *   word 1  Mirror   the peer's Counter, read by this target's exchange
 *   word 2  Inbox    written by the peer's exchange with the peer's Counter
 *   word 3  Version  read-only, set by the cold-init routine
 *   bytes 16 to 27   a copy of the exchange's status block 60096
 *   bytes 28 to 39   a copy of entry 0 of its endpoint status block 60097
 *
 * The copies show what PLC code reads of the status blocks. */
#include "kw_image.h"

#define DATA ((volatile uint32_t*)KW_DATA)
#define BYTES ((volatile uint8_t*)KW_DATA)

KW_IMPORT_DATABLOCK(uint8_t, status, 0, 60096, 0, 0);
KW_IMPORT_DATABLOCK(uint8_t, endpoints, 0, 60097, 0, 0);

void cold_init(void) { DATA[3] = 7; }

uint32_t tags_main(uint32_t x) {
  DATA[0] += 1;
  for (int i = 0; i < 12; ++i) {
    BYTES[16 + i] = status[i];
    BYTES[28 + i] = endpoints[i];
  }
  return x;
}

uint32_t tags_init(uint32_t x) { return x; }
