// The local symbol server, as libKwSymbolsServer.so offers it to the symbol
// library of the same process: the hook KwSymServerGetApi (found by name in
// the function registry) returns the 32-bit address of a KwSymServerApi
// record, which stays valid while the server module is loaded. Lookup may be
// called from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KWSYM_SERVER_MAGIC = 0x5353574B,  // "KWSS"
  KWSYM_SERVER_VERSION = 1,
  KWSYM_NAME_MAX = 255,  // longest tag name
  KWSYM_TYPE_MAX = 255,  // longest IEC type name
};

// What a look-up tells of a tag.
typedef struct KwSymTagInfo {
  uint32_t address;  // of the variable in the server's process
  uint32_t size;     // in bytes, at least 1
  uint8_t readOnly;  // 1: must not be written by others
  uint8_t reserved[3];
  char type[KWSYM_TYPE_MAX + 1];  // IEC type name, NUL-terminated
} KwSymTagInfo;

typedef struct KwSymServerApi {
  uint32_t magic;    // KWSYM_SERVER_MAGIC
  uint32_t version;  // KWSYM_SERVER_VERSION
  // The tag `name` of runtime `area`: KWSYM_OK, KWSYM_E_NOT_FOUND,
  // KWSYM_E_NO_SYMBOLS (no program loaded, or no symbol table that belongs
  // to it) or KWSYM_E_ARGUMENT.
  int32_t (*Lookup)(uint32_t area, const char* name, KwSymTagInfo* info);
} KwSymServerApi;

// The hook's type: () -> 32-bit server handle.
typedef uint32_t (*KwSymServerGetApiFn)(void);

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "the server handle carries a 32-bit address");
static_assert(sizeof(KwSymTagInfo) == 268);
#endif

#ifdef __cplusplus
}
#endif
