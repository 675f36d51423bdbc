/* PLC program that calls the built-in IEC library: REAL and LREAL travel as
 * raw bit patterns in integer arguments and results, 64-bit ones in register
 * pairs or on the stack as the lane's calling standard puts them. */
#include "kw_image.h"

typedef unsigned long long uint64_t;

KW_IMPORT_FUNCTION(int32_t, realToDint, REAL_TO_DINT, (uint32_t));
KW_IMPORT_FUNCTION(uint64_t, sqrtLreal, sqrt_lreal, (uint64_t));
KW_IMPORT_FUNCTION(uint32_t, addReal, Add_Real, (uint32_t, uint32_t));
KW_IMPORT_FUNCTION(int32_t, lrealToDint, LREAL_TO_DINT, (uint64_t));

#define DATA ((volatile uint32_t*)KW_DATA)

void cold_init(void) { DATA[7] = 0x600D; }

uint32_t fast_main(uint32_t x) {
  DATA[0] = (uint32_t)realToDint(0x40490FDBu);      /* 3.14159 */
  uint64_t root = sqrtLreal(0x4030000000000000ull); /* 16.0 */
  DATA[1] = (uint32_t)root;
  DATA[2] = (uint32_t)(root >> 32);
  DATA[3] = addReal(0x3FC00000u, 0x40100000u);            /* 1.5 + 2.25 */
  DATA[4] = (uint32_t)realToDint(0x7FC00000u);            /* NaN */
  DATA[5] = (uint32_t)lrealToDint(0xC1E0000000200000ull); /* -2147483649.0: saturates */
  return x;
}

uint32_t slow_main(uint32_t x) { return x; }
