/*
 * Routes calls into the symbol library through one replaceable table pointer, which starts at the
 * library's own functions.
 */
#include "TagbridgeSym.h"

namespace {
// Filled by position: keep the member order of TbSymOps. Neighbours with equal signatures, such as
// CloseWorkspace and IsValidWorkspace, would swap without a compile error.
const TbSymOps kLibrary = {
    KwSym_Init,
    KwSym_OpenWorkspace,
    KwSym_CloseWorkspace,
    KwSym_IsValidWorkspace,
    KwSym_GetGlobalTag,
    KwSym_GetTagAddress,
    KwSym_GetTagDataType,
    KwSym_GetTagDataSize,
    KwSym_IsTagReadOnly,
    KwSym_CloseTag,
    KwSym_CreateGroup,
    KwSym_DeleteGroup,
    KwSym_AddTagToGroup,
    KwSym_ReadGroup,
    KwSym_GetTagValueFromGroup_Ptr,
    KwSym_SetTagValueIntoGroup_Ptr,
    KwSym_WriteGroup,
};
const TbSymOps* g_ops = &kLibrary;
}  // namespace

const TbSymOps& TbSym() { return *g_ops; }
void TbSetSymOps(const TbSymOps* ops) { g_ops = ops != nullptr ? ops : &kLibrary; }
