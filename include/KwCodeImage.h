// The compiled PLC code image: the bytes that the programming environment
// writes into the code area (CODE1), that the run-time module's loader checks
// and links in place, and that the image builder of tools/ writes for tests
// and the demo. This header is the one home of the format's records and
// constants: the loader, the module's code file handling and the tests
// compile against it, and the image builder reads the KW_IMAGE_ values below
// from this file. Every value is little-endian; offsets are from the start
// of the image unless a record says otherwise.
//
// Layout: a header (64 bytes), one task record per bound task (32 bytes
// each), the trailer (20 bytes), the code, and the link section whose offset
// the header gives. The byte sum of the bytes covered by the two part lengths,
// less the four checksum bytes, is the checksum. The target checksum of the
// header must equal the one the module computes from its target information.
//
// Nothing here is owned: these are constants and pure functions, usable from
// any thread.
#pragma once

// Hand-formatted: hand-aligned record layouts.
// clang-format off

#include <stdint.h>

// The values are plain enumerators so that the image builder can read them
// from this text ("KW_IMAGE_<name> = <number>,", one a line).
enum KwCodeImageFormat : uint32_t {
  // Magic numbers.
  KW_IMAGE_MAGIC           = 0x5751,  // 16 bits at the image's start
  KW_IMAGE_TASK_MAGIC      = 0x544B,  // 16 bits at a task record's start
  KW_IMAGE_TRAILER_MAGIC   = 0x5745,  // 16 bits at the trailer's start

  // Record sizes.
  KW_IMAGE_HEADER_SIZE      = 64,
  KW_IMAGE_TASK_RECORD_SIZE = 32,
  KW_IMAGE_TRAILER_SIZE     = 20,
  KW_IMAGE_LINK_HEADER_SIZE = 28,
  KW_IMAGE_DATA_REF_SIZE    = 12,
  KW_IMAGE_GROUP_SIZE       = 12,  // head of a relocation group; its fixup words follow
  KW_IMAGE_FUNCTION_REF_SIZE = 36, // head of a function reference; its fixup words follow
  KW_IMAGE_NAME_SIZE        = 32,  // a function reference's name, NUL-terminated inside

  // Header fields.
  KW_IMAGE_HDR_MAGIC        = 0,   // 16 bits
  KW_IMAGE_HDR_TASK_COUNT   = 2,   // 16 bits: task records behind the header
  KW_IMAGE_HDR_TARGET_CRC   = 8,   // 32 bits: the target checksum the image is built for
  KW_IMAGE_HDR_IMAGE_ID     = 12,
  KW_IMAGE_HDR_TOTAL_LENGTH = 16,  // the whole image, link section included
  KW_IMAGE_HDR_PART1        = 20,  // the two lengths that the checksum covers
  KW_IMAGE_HDR_PART2        = 24,
  KW_IMAGE_HDR_COLD_INIT    = 28,  // offset of the cold-init routine: void()
  KW_IMAGE_HDR_CHECKSUM     = 32,
  KW_IMAGE_HDR_LINK_SECTION = 40,  // offset of the link section, 0 = none

  // Task record fields (from the record's start): offsets of the task's
  // entry points in the image; bodies take and return one 32-bit value.
  KW_IMAGE_TSK_MAGIC        = 0,   // 16 bits
  KW_IMAGE_TSK_INDEX        = 2,   // 16 bits: the task's index in the runtime
  KW_IMAGE_TSK_MAIN         = 4,
  KW_IMAGE_TSK_BODY_A       = 8,
  KW_IMAGE_TSK_BODY_B       = 12,
  KW_IMAGE_TSK_INIT         = 16,
  KW_IMAGE_TSK_WORD24       = 24,  // handed to the task link's word 6

  // Trailer fields (from the trailer's start).
  KW_IMAGE_TRL_MAGIC         = 0,  // 16 bits
  KW_IMAGE_TRL_APP_NAME      = 2,  // 10 characters, padded with blanks
  KW_IMAGE_TRL_RELEASE_MAJOR = 12, // 16 bits
  KW_IMAGE_TRL_RELEASE_MINOR = 14, // 16 bits
  KW_IMAGE_TRL_RELEASE_VALUE = 16, // 32 bits

  // Link section header (from the section's start); the three table offsets
  // are from the section's start as well.
  KW_IMAGE_LNK_DATA_REF_COUNT     = 4,
  KW_IMAGE_LNK_GROUP_COUNT        = 8,
  KW_IMAGE_LNK_FUNCTION_REF_COUNT = 12,
  KW_IMAGE_LNK_DATA_REFS          = 16,
  KW_IMAGE_LNK_GROUPS             = 20,
  KW_IMAGE_LNK_FUNCTION_REFS      = 24,

  // Data-block reference: the block that the image expects.
  KW_IMAGE_DREF_IMG       = 0,     // 8 bits
  KW_IMAGE_DREF_TYPE      = 1,     // 8 bits
  KW_IMAGE_DREF_NUMBER    = 2,     // 16 bits
  KW_IMAGE_DREF_ELEMS     = 4,     // 32 bits
  KW_IMAGE_DREF_ELEM_SIZE = 8,     // 16 bits

  // Relocation group: every fixup place receives the block's address plus
  // the offset.
  KW_IMAGE_GRP_NUMBER     = 2,     // 16 bits
  KW_IMAGE_GRP_OFFSET     = 4,     // 32 bits
  KW_IMAGE_GRP_TYPE       = 8,     // 8 bits
  KW_IMAGE_GRP_ALIGNMENT  = 9,     // 8 bits, 0 = any
  KW_IMAGE_GRP_FIXUPS     = 10,    // 16 bits: fixup words behind the head

  // Function reference: every fixup place receives the address of the
  // function of that name (the linker's name rule).
  KW_IMAGE_FREF_FIXUPS    = 32,    // 16 bits: fixup words behind the head

  // The largest code area that a fixup place can reach (64 MiB).
  KW_IMAGE_MAX_CODE_SIZE  = 0x4000000,

  // The target information that the target checksum starts from.
  KW_IMAGE_TARGET_CRC_SEED = 0x8E00092B,
  KW_IMAGE_TARGET_VERSION  = 0x1008B,

  // Load error codes of the loader (RuntimeData error).
  KW_IMAGE_ERR_MAGIC        = 1,
  KW_IMAGE_ERR_TASK_COUNT   = 2,
  KW_IMAGE_ERR_TARGET_CRC   = 4,
  KW_IMAGE_ERR_TASK_MAGIC   = 6,
  KW_IMAGE_ERR_TASK_INDEX   = 7,
  KW_IMAGE_ERR_DATA_LINK    = 8,
  KW_IMAGE_ERR_FUNCTION_LINK = 9,
  KW_IMAGE_ERR_CHECKSUM     = 10,
  KW_IMAGE_ERR_TRAILER      = 11,
  KW_IMAGE_ERR_ALIGNMENT    = 15,
  KW_IMAGE_ERR_NOT_PENDING  = 17,
  KW_IMAGE_ERR_CODE_SIZE    = 19,
};

// clang-format on

// Fixup words of the link section: the place to patch is in bits 0 to 23,
// with bits 29 and 30 on top as bits 24 and 25 (the reach of 64 MiB); bits
// 24 to 28 must be zero; bit 31 is ignored.
inline bool KwImageFixupBitsBad(uint32_t word) { return (word & 0x1F000000u) != 0; }
inline uint32_t KwImageFixupPlace(uint32_t word) { return (word & 0xFFFFFFu) | ((word >> 5) & 0x3000000u); }
