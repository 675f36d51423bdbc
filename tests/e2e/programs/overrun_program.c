/* PLC program whose I/O body runs past its period once told to: the body
 * counts its cycles and then keeps its CPU busy for as many microseconds as
 * DATA word 2 holds (0 at a cold start, written by the test through the IDE
 * link). A value above the I/O period makes every cycle late, so that the
 * I/O thread never sleeps. Built with KW_BUSY_FROM_START_US, the body runs
 * that long from its first cycle on, before anything could write word 2.
 *
 *   DATA word 1  cycles of the I/O task
 *   DATA word 2  busy time of each body in µs */
#include "kw_image.h"

#define DATA ((volatile uint32_t*)KW_DATA)

KW_IMPORT_FUNCTION(uint32_t, nowUs, GetTime_us, (void));

void cold_init(void) {
  DATA[1] = 0;
  DATA[2] = 0;
}

uint32_t overrun_init(uint32_t x) { return x; }

uint32_t overrun_main(uint32_t x) {
  DATA[1] += 1;
#ifdef KW_BUSY_FROM_START_US
  if (DATA[2] == 0) DATA[2] = KW_BUSY_FROM_START_US;
#endif
  const uint32_t busy = DATA[2];
  const uint32_t begin = nowUs();
  while (nowUs() - begin < busy) {
  }
  return x;
}
