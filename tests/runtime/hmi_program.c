/* PLC program that asks for reloads through the HMI's function table: the
 * fast task restarts the HMI, the slow task reloads it from a named file,
 * and each keeps the result in a DATA word. */
#include "kw_image.h"

KW_IMPORT_FUNCTION(uint32_t, restart, HMIRestart, (void));
KW_IMPORT_FUNCTION(uint32_t, reloadFrom, ReloadHMIFromFile, (const char*));

#define DATA ((volatile uint32_t*)KW_DATA)

void cold_init(void) { DATA[0] = 0xC0; }

uint32_t fast_main(uint32_t x) {
  DATA[1] = restart();
  return x;
}

uint32_t slow_main(uint32_t x) {
  DATA[2] = reloadFrom("Other.bin");
  return x;
}
