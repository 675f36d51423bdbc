// The symbol library libKwSymbols.so: PLC variables ("tags") found by name in
// a workspace, read and written in groups.
//
// A workspace is either local (this process: the tags of the stored program,
// resolved through the local symbol server of libKwSymbolsServer.so) or
// remote (another target, reached over its IDE link: look-up by name with the
// server's "symL" command, values with the memory commands "m" and "M").
//
// Every object is named by a 32-bit handle (0 is never a handle). Handles are
// checked on every call: a stale or foreign handle gives KWSYM_E_HANDLE, never
// a crash. Every function returns 0 for success or one of the KWSYM_E_* codes.
// A workspace, its tags and its groups may be used from one thread at a time;
// different workspaces may be used from different threads at once. Calls on a
// remote workspace wait for the network at most KWSYM_REPLY_TIMEOUT_MS per
// request (KWSYM_CONNECT_TIMEOUT_MS for the connection).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t KwSymHandle;

// Results.
enum {
  KWSYM_OK = 0,
  KWSYM_E_ARGUMENT = 1,       // a NULL pointer, an empty name, a bad workspace kind
  KWSYM_E_HANDLE = 2,         // not a handle of the expected kind (or closed)
  KWSYM_E_MEMORY = 3,         // out of memory
  KWSYM_E_CONNECT = 4,        // the remote target could not be reached
  KWSYM_E_LINK = 5,           // the link to the remote target broke or timed out
  KWSYM_E_PROTOCOL = 6,       // the remote target answered something unexpected
  KWSYM_E_NOT_FOUND = 7,      // no tag of that name
  KWSYM_E_NO_SYMBOLS = 8,     // the target has no symbol table for its program (or none loaded)
  KWSYM_E_BUFFER = 9,         // the caller's buffer is too small
  KWSYM_E_SIZE = 10,          // a value size differs from the tag's size
  KWSYM_E_READ_ONLY = 11,     // a value was staged for a read-only tag
  KWSYM_E_NO_VALUE = 12,      // no value was read for the tag yet
  KWSYM_E_NOT_IN_GROUP = 13,  // the tag is not part of the group
  KWSYM_E_WORKSPACE = 14,     // tag and group belong to different workspaces, or the workspace was closed
  KWSYM_E_NOT_LOCAL = 15,     // the address of a remote tag is not in this process
  KWSYM_E_SERVER = 16,        // the local symbol server handle is not valid
};

// Kinds of workspace.
enum { KWSYM_WORKSPACE_REMOTE = 0, KWSYM_WORKSPACE_LOCAL = 2 };

enum {
  KWSYM_HOST_SIZE = 60,  // host name or address with its NUL
  KWSYM_CONNECT_TIMEOUT_MS = 2000,
  KWSYM_REPLY_TIMEOUT_MS = 2000,
};

// Parameters of KwSym_OpenWorkspace (68 bytes, little-endian).
typedef struct KwSymWorkspaceParams {
  uint32_t kind;  // KWSYM_WORKSPACE_*
  union {
    char host[KWSYM_HOST_SIZE];  // remote: host name or IPv4 address, NUL-terminated
    uint32_t server;             // local: the local symbol server (KwSymServerGetApi)
  };
  uint16_t port;  // remote: TCP port of the target's IDE server
  uint16_t reserved;
} KwSymWorkspaceParams;

// Called once before the other calls; may be called again.
int32_t KwSym_Init(void);

// Opens a workspace on PLC area (runtime) `area` of the target that `params`
// names; a remote one is connected when this returns 0.
int32_t KwSym_OpenWorkspace(uint32_t area, const KwSymWorkspaceParams* params, KwSymHandle* workspace);
int32_t KwSym_CloseWorkspace(KwSymHandle workspace);
// 0 while the workspace is usable; KWSYM_E_LINK once its link broke.
int32_t KwSym_IsValidWorkspace(KwSymHandle workspace);

// Tags by name (IEC names: letter case does not matter).
int32_t KwSym_GetGlobalTag(KwSymHandle workspace, const char* name, KwSymHandle* tag);
// Local tags only: the variable's address in this process.
int32_t KwSym_GetTagAddress(KwSymHandle tag, void** address);
// The IEC type name, NUL-terminated. *size holds the buffer's size on entry and
// the name's length on return (the size needed, NUL included, with KWSYM_E_BUFFER).
int32_t KwSym_GetTagDataType(KwSymHandle tag, char* buffer, uint16_t* size);
int32_t KwSym_GetTagDataSize(KwSymHandle tag, uint32_t* size);
int32_t KwSym_IsTagReadOnly(KwSymHandle tag, uint8_t* readOnly);
int32_t KwSym_CloseTag(KwSymHandle tag);

// Groups: a set of tags of one workspace read or written together.
int32_t KwSym_CreateGroup(KwSymHandle workspace, KwSymHandle* group);
int32_t KwSym_DeleteGroup(KwSymHandle group);
int32_t KwSym_AddTagToGroup(KwSymHandle group, KwSymHandle tag);
// Reads every tag of the group from the target.
int32_t KwSym_ReadGroup(KwSymHandle group);
// Copies the value of the last read; size must be the tag's size.
int32_t KwSym_GetTagValueFromGroup_Ptr(KwSymHandle group, KwSymHandle tag, void* destination, uint32_t size);
// Stages a value for the next write; size must be the tag's size.
int32_t KwSym_SetTagValueIntoGroup_Ptr(KwSymHandle group, KwSymHandle tag, const void* source, uint32_t size);
// Writes every staged value to the target.
int32_t KwSym_WriteGroup(KwSymHandle group);

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "32-bit targets only: a server handle holds a pointer");
static_assert(sizeof(KwSymWorkspaceParams) == 68);
static_assert(offsetof(KwSymWorkspaceParams, host) == 4);
static_assert(offsetof(KwSymWorkspaceParams, server) == 4);
static_assert(offsetof(KwSymWorkspaceParams, port) == 64);
#endif

#ifdef __cplusplus
}
#endif
