// Row tables of the library slots, defined beside their functions and
// gathered into the descriptor by IecLibrary.cpp.
#pragma once

#include "IecLibrary.h"

extern const IecFunctionRow kIecNumericRows[kIecNumericRowCount];  // slot 1
extern const IecFunctionRow kIecStringRows[kIecStringRowCount];    // slot 2
extern const IecFunctionRow kIecMathRows[kIecMathRowCount];        // slot 3

// One row: the name and the function's address.
#define IEC_ROW(name, ...) \
  { name, reinterpret_cast<const void*>(&__VA_ARGS__) }
