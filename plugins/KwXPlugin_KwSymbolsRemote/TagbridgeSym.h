// The calls of the tag exchange into the symbol library, as one table: the
// plug-in calls libKwSymbols.so through it, and tests put a table of their own
// in its place.
#pragma once

#include <stdint.h>

#include "KwSymbols.h"

struct TbSymOps {
  int32_t (*Init)(void);
  int32_t (*OpenWorkspace)(uint32_t area, const KwSymWorkspaceParams* params, KwSymHandle* workspace);
  int32_t (*CloseWorkspace)(KwSymHandle workspace);
  int32_t (*IsValidWorkspace)(KwSymHandle workspace);
  int32_t (*GetGlobalTag)(KwSymHandle workspace, const char* name, KwSymHandle* tag);
  int32_t (*GetTagAddress)(KwSymHandle tag, void** address);
  int32_t (*GetTagDataType)(KwSymHandle tag, char* buffer, uint16_t* size);
  int32_t (*GetTagDataSize)(KwSymHandle tag, uint32_t* size);
  int32_t (*IsTagReadOnly)(KwSymHandle tag, uint8_t* readOnly);
  int32_t (*CloseTag)(KwSymHandle tag);
  int32_t (*CreateGroup)(KwSymHandle workspace, KwSymHandle* group);
  int32_t (*DeleteGroup)(KwSymHandle group);
  int32_t (*AddTagToGroup)(KwSymHandle group, KwSymHandle tag);
  int32_t (*ReadGroup)(KwSymHandle group);
  int32_t (*GetTagValueFromGroup)(KwSymHandle group, KwSymHandle tag, void* destination, uint32_t size);
  int32_t (*SetTagValueIntoGroup)(KwSymHandle group, KwSymHandle tag, const void* source, uint32_t size);
  int32_t (*WriteGroup)(KwSymHandle group);
};

// The table in use: the library's, unless a test set another.
const TbSymOps& TbSym();
// nullptr restores the library's table. Only while no exchange thread runs.
void TbSetSymOps(const TbSymOps* ops);
