// Slot 1 (conversions, REAL and LREAL arithmetic and comparisons) and slot 3
// (mathematical functions) of the IEC library.
//
// Every function takes and returns integers: REAL and LREAL as their IEEE 754
// bit patterns. Both lanes must compute the same bits, so on i386 the
// floating-point work of this file runs on SSE2 in single and double
// precision; the x87 unit would round LREAL results twice (via its 64-bit
// mantissa) and give a different last bit now and then.
#if defined(__i386__)
#pragma GCC target("sse2,fpmath=sse")
#endif

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "IecRows.h"

namespace {

inline float F(uint32_t bits) { return std::bit_cast<float>(bits); }
inline double D(uint64_t bits) { return std::bit_cast<double>(bits); }
inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
inline uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

// Conversion of a floating-point value to an integer type: truncation toward
// zero, NaN gives 0, values beyond the range give its smallest or largest
// value. Written out rather than left to a cast, whose result for NaN and
// out-of-range values differs between x86 and ARM (and is undefined in C++).
template <typename Int, typename Fp>
Int ToInteger(Fp value) {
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

// ---- Slot 1 ----

uint32_t UdintToReal(uint32_t v) { return Bits(static_cast<float>(v)); }
uint32_t DintToReal(uint32_t v) { return Bits(static_cast<float>(static_cast<int32_t>(v))); }
uint32_t RealToUdint(uint32_t a) { return ToInteger<uint32_t>(F(a)); }
uint32_t RealToDint(uint32_t a) { return static_cast<uint32_t>(ToInteger<int32_t>(F(a))); }
uint32_t UlintToReal(uint64_t v) { return Bits(static_cast<float>(v)); }
uint32_t LintToReal(uint64_t v) { return Bits(static_cast<float>(static_cast<int64_t>(v))); }
uint64_t RealToUlint(uint32_t a) { return ToInteger<uint64_t>(F(a)); }
uint64_t RealToLint(uint32_t a) { return static_cast<uint64_t>(ToInteger<int64_t>(F(a))); }

uint32_t AddReal(uint32_t a, uint32_t b) { return Bits(F(a) + F(b)); }
uint32_t SubReal(uint32_t a, uint32_t b) { return Bits(F(a) - F(b)); }
uint32_t MulReal(uint32_t a, uint32_t b) { return Bits(F(a) * F(b)); }
uint32_t DivReal(uint32_t a, uint32_t b) { return Bits(F(a) / F(b)); }
uint32_t GtReal(uint32_t a, uint32_t b) { return F(a) > F(b) ? 1 : 0; }
uint32_t GeReal(uint32_t a, uint32_t b) { return F(a) >= F(b) ? 1 : 0; }
uint32_t EqReal(uint32_t a, uint32_t b) { return F(a) == F(b) ? 1 : 0; }
uint32_t LtReal(uint32_t a, uint32_t b) { return F(a) < F(b) ? 1 : 0; }
uint32_t LeReal(uint32_t a, uint32_t b) { return F(a) <= F(b) ? 1 : 0; }
uint32_t NeReal(uint32_t a, uint32_t b) { return F(a) != F(b) ? 1 : 0; }

uint64_t UdintToLreal(uint32_t v) { return Bits(static_cast<double>(v)); }
uint64_t DintToLreal(uint32_t v) { return Bits(static_cast<double>(static_cast<int32_t>(v))); }
uint32_t LrealToUdint(uint64_t a) { return ToInteger<uint32_t>(D(a)); }
uint32_t LrealToDint(uint64_t a) { return static_cast<uint32_t>(ToInteger<int32_t>(D(a))); }
uint64_t UlintToLreal(uint64_t v) { return Bits(static_cast<double>(v)); }
uint64_t LintToLreal(uint64_t v) { return Bits(static_cast<double>(static_cast<int64_t>(v))); }
uint64_t LrealToUlint(uint64_t a) { return ToInteger<uint64_t>(D(a)); }
uint64_t LrealToLint(uint64_t a) { return static_cast<uint64_t>(ToInteger<int64_t>(D(a))); }
uint32_t LrealToReal(uint64_t a) { return Bits(static_cast<float>(D(a))); }
uint64_t RealToLreal(uint32_t a) { return Bits(static_cast<double>(F(a))); }

uint64_t AddLreal(uint64_t a, uint64_t b) { return Bits(D(a) + D(b)); }
uint64_t SubLreal(uint64_t a, uint64_t b) { return Bits(D(a) - D(b)); }
uint64_t MulLreal(uint64_t a, uint64_t b) { return Bits(D(a) * D(b)); }
uint64_t DivLreal(uint64_t a, uint64_t b) { return Bits(D(a) / D(b)); }
uint32_t GtLreal(uint64_t a, uint64_t b) { return D(a) > D(b) ? 1 : 0; }
uint32_t GeLreal(uint64_t a, uint64_t b) { return D(a) >= D(b) ? 1 : 0; }
uint32_t EqLreal(uint64_t a, uint64_t b) { return D(a) == D(b) ? 1 : 0; }
uint32_t LtLreal(uint64_t a, uint64_t b) { return D(a) < D(b) ? 1 : 0; }
uint32_t LeLreal(uint64_t a, uint64_t b) { return D(a) <= D(b) ? 1 : 0; }
uint32_t NeLreal(uint64_t a, uint64_t b) { return D(a) != D(b) ? 1 : 0; }

// ---- Slot 3 ----

uint32_t AbsReal(uint32_t a) { return a & 0x7FFFFFFFu; }
// The compiler emits the square-root instruction and calls the C library's
// sqrtf only when the instruction gives NaN (negative or NaN argument).
uint32_t SqrtReal(uint32_t a) { return Bits(std::sqrt(F(a))); }
uint32_t LnReal(uint32_t a) { return Bits(logf(F(a))); }
uint32_t LogReal(uint32_t a) { return Bits(log10f(F(a))); }
uint32_t ExpReal(uint32_t a) { return Bits(expf(F(a))); }
uint32_t PowReal(uint32_t a, uint32_t b) { return Bits(powf(F(a), F(b))); }
uint32_t SinReal(uint32_t a) { return Bits(sinf(F(a))); }
uint32_t CosReal(uint32_t a) { return Bits(cosf(F(a))); }
uint32_t TanReal(uint32_t a) { return Bits(tanf(F(a))); }
uint32_t AsinReal(uint32_t a) { return Bits(asinf(F(a))); }
uint32_t AcosReal(uint32_t a) { return Bits(acosf(F(a))); }
uint32_t AtanReal(uint32_t a) { return Bits(atanf(F(a))); }
uint32_t Atan2Real(uint32_t y, uint32_t x) { return Bits(atan2f(F(y), F(x))); }
uint32_t SinhReal(uint32_t a) { return Bits(sinhf(F(a))); }
uint32_t CoshReal(uint32_t a) { return Bits(coshf(F(a))); }
uint32_t TanhReal(uint32_t a) { return Bits(tanhf(F(a))); }
uint32_t CeilReal(uint32_t a) { return Bits(ceilf(F(a))); }
uint32_t FloorReal(uint32_t a) { return Bits(floorf(F(a))); }

uint64_t AbsLreal(uint64_t a) { return a & 0x7FFFFFFFFFFFFFFFull; }
uint64_t SqrtLreal(uint64_t a) { return Bits(std::sqrt(D(a))); }
uint64_t LnLreal(uint64_t a) { return Bits(log(D(a))); }
uint64_t LogLreal(uint64_t a) { return Bits(log10(D(a))); }
uint64_t ExpLreal(uint64_t a) { return Bits(exp(D(a))); }
uint64_t PowLreal(uint64_t a, uint64_t b) { return Bits(pow(D(a), D(b))); }
uint64_t SinLreal(uint64_t a) { return Bits(sin(D(a))); }
uint64_t CosLreal(uint64_t a) { return Bits(cos(D(a))); }
uint64_t TanLreal(uint64_t a) { return Bits(tan(D(a))); }
uint64_t AsinLreal(uint64_t a) { return Bits(asin(D(a))); }
uint64_t AcosLreal(uint64_t a) { return Bits(acos(D(a))); }
uint64_t AtanLreal(uint64_t a) { return Bits(atan(D(a))); }
uint64_t Atan2Lreal(uint64_t y, uint64_t x) { return Bits(atan2(D(y), D(x))); }
uint64_t SinhLreal(uint64_t a) { return Bits(sinh(D(a))); }
uint64_t CoshLreal(uint64_t a) { return Bits(cosh(D(a))); }
uint64_t TanhLreal(uint64_t a) { return Bits(tanh(D(a))); }
uint64_t CeilLreal(uint64_t a) { return Bits(ceil(D(a))); }
uint64_t FloorLreal(uint64_t a) { return Bits(floor(D(a))); }

}  // namespace

const IecFunctionRow kIecNumericRows[kIecNumericRowCount] = {
    IEC_ROW("UDINT_TO_REAL", UdintToReal),
    IEC_ROW("DINT_TO_REAL", DintToReal),
    IEC_ROW("REAL_TO_UDINT", RealToUdint),
    IEC_ROW("REAL_TO_DINT", RealToDint),
    IEC_ROW("ULINT_TO_REAL", UlintToReal),
    IEC_ROW("LINT_TO_REAL", LintToReal),
    IEC_ROW("REAL_TO_ULINT", RealToUlint),
    IEC_ROW("REAL_TO_LINT", RealToLint),
    IEC_ROW("ADD_REAL", AddReal),
    IEC_ROW("SUB_REAL", SubReal),
    IEC_ROW("MUL_REAL", MulReal),
    IEC_ROW("DIV_REAL", DivReal),
    IEC_ROW("GT_REAL", GtReal),
    IEC_ROW("GE_REAL", GeReal),
    IEC_ROW("EQ_REAL", EqReal),
    IEC_ROW("LT_REAL", LtReal),
    IEC_ROW("LE_REAL", LeReal),
    IEC_ROW("NE_REAL", NeReal),
    IEC_ROW("UDINT_TO_LREAL", UdintToLreal),
    IEC_ROW("DINT_TO_LREAL", DintToLreal),
    IEC_ROW("LREAL_TO_UDINT", LrealToUdint),
    IEC_ROW("LREAL_TO_DINT", LrealToDint),
    IEC_ROW("ULINT_TO_LREAL", UlintToLreal),
    IEC_ROW("LINT_TO_LREAL", LintToLreal),
    IEC_ROW("LREAL_TO_ULINT", LrealToUlint),
    IEC_ROW("LREAL_TO_LINT", LrealToLint),
    IEC_ROW("LREAL_TO_REAL", LrealToReal),
    IEC_ROW("REAL_TO_LREAL", RealToLreal),
    IEC_ROW("ADD_LREAL", AddLreal),
    IEC_ROW("SUB_LREAL", SubLreal),
    IEC_ROW("MUL_LREAL", MulLreal),
    IEC_ROW("DIV_LREAL", DivLreal),
    IEC_ROW("GT_LREAL", GtLreal),
    IEC_ROW("GE_LREAL", GeLreal),
    IEC_ROW("EQ_LREAL", EqLreal),
    IEC_ROW("LT_LREAL", LtLreal),
    IEC_ROW("LE_LREAL", LeLreal),
    IEC_ROW("NE_LREAL", NeLreal),
};

const IecFunctionRow kIecMathRows[kIecMathRowCount] = {
    IEC_ROW("ABS_REAL", AbsReal),
    IEC_ROW("SQRT", SqrtReal),
    IEC_ROW("LN", LnReal),
    IEC_ROW("LOG", LogReal),
    IEC_ROW("EXP", ExpReal),
    IEC_ROW("POW", PowReal),
    IEC_ROW("SIN", SinReal),
    IEC_ROW("COS", CosReal),
    IEC_ROW("TAN", TanReal),
    IEC_ROW("ASIN", AsinReal),
    IEC_ROW("ACOS", AcosReal),
    IEC_ROW("ATAN", AtanReal),
    IEC_ROW("ATAN2", Atan2Real),
    IEC_ROW("SINH", SinhReal),
    IEC_ROW("COSH", CoshReal),
    IEC_ROW("TANH", TanhReal),
    IEC_ROW("CEIL", CeilReal),
    IEC_ROW("FLOOR", FloorReal),
    IEC_ROW("ABS_LREAL", AbsLreal),
    IEC_ROW("SQRT_LREAL", SqrtLreal),
    IEC_ROW("LN_LREAL", LnLreal),
    IEC_ROW("LOG_LREAL", LogLreal),
    IEC_ROW("EXP_LREAL", ExpLreal),
    IEC_ROW("POW_LREAL", PowLreal),
    IEC_ROW("SIN_LREAL", SinLreal),
    IEC_ROW("COS_LREAL", CosLreal),
    IEC_ROW("TAN_LREAL", TanLreal),
    IEC_ROW("ASIN_LREAL", AsinLreal),
    IEC_ROW("ACOS_LREAL", AcosLreal),
    IEC_ROW("ATAN_LREAL", AtanLreal),
    IEC_ROW("ATAN2_LREAL", Atan2Lreal),
    IEC_ROW("SINH_LREAL", SinhLreal),
    IEC_ROW("COSH_LREAL", CoshLreal),
    IEC_ROW("TANH_LREAL", TanhLreal),
    IEC_ROW("CEIL_LREAL", CeilLreal),
    IEC_ROW("FLOOR_LREAL", FloorLreal),
};
