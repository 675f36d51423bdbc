#pragma once

// Ends the process on an internal program error (exit status 255). Never
// returns.
[[noreturn]] void KwInternalError(const char* sourceFile, int line);
#define KW_INTERNAL_ERROR() KwInternalError("KwExecCore/KwExecCore", __LINE__)
