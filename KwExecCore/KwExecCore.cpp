// The execution core: host interface, start-up and tear-down.
#include <unistd.h>

#include "KwInternalError.h"
#include "KwLog.h"

[[noreturn]] void KwInternalError(const char* sourceFile, int line) {
  KwLog(KW_LOG_BASIC, "!! Internal program error in %s at line %d", sourceFile, line);
  _exit(255);
}
