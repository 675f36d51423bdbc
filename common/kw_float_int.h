// Conversion of a floating-point value to an integer type that gives the
// same result on every lane: truncation toward zero, NaN gives 0, values
// beyond the range give its smallest or largest value. A plain cast is
// undefined in C++ for NaN and out-of-range values, and x86 and ARM answer
// differently (x86 gives the "integer indefinite" 0x80000000, ARM
// saturates), so every such conversion of PLC or display values goes
// through this one helper.
#pragma once

#include <limits>

template <typename Int, typename Fp>
Int KwFloatToInteger(Fp value) {
  // 2^digits is the first value above the range; it and the signed minimum
  // (-2^digits) are exact in float and double.
  constexpr Fp kAbove = static_cast<Fp>(std::numeric_limits<Int>::max() / 2 + 1) * 2;
  if (value != value) return 0;
  if (value >= kAbove) return std::numeric_limits<Int>::max();
  if constexpr (std::numeric_limits<Int>::is_signed) {
    if (value < -kAbove) return std::numeric_limits<Int>::min();
  } else {
    if (value < 1) return 0;
  }
  return static_cast<Int>(value);
}
