/* Declarations for small PLC programs built into code images by
 * kw_image_builder.py. The program is compiled freestanding and linked at the
 * fixed address of the code area; what it needs from the target it declares
 * as imports, which the run-time module's loader patches when it links the
 * image:
 *
 *   KW_IMPORT_FUNCTION(uint32_t, add, Test_Add, (uint32_t, uint32_t));
 *       a pointer `add` that receives the address of the target function
 *       named Test_Add (linked by name, regardless of letter case);
 *   KW_IMPORT_DATABLOCK(uint32_t, counters, 0, 100, 8, 4);
 *       a pointer `counters` that receives the address of byte 8 of data
 *       block 100 of type 0 (memory), which must be aligned to 4 (0 = any).
 *
 * Task bodies and init routines take and return one 32-bit value; the
 * cold-init routine takes nothing. Name them to the builder by symbol. */
#ifndef KW_IMAGE_H
#define KW_IMAGE_H

typedef unsigned int uint32_t;
typedef int int32_t;
typedef unsigned short uint16_t;
typedef unsigned char uint8_t;

#define KW_IMPORT_FUNCTION(ret, var, name, args) \
  ret(*var) args __asm__("kwfn_" #name "__" #var) __attribute__((used)) = 0

#define KW_IMPORT_DATABLOCK(type, var, dbtype, number, offset, align) \
  type* var __asm__("kwdb_" #dbtype "_" #number "_" #offset "_" #align "__" #var) __attribute__((used)) = 0

#endif
