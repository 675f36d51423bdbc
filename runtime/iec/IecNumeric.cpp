// Slot 1 (conversions, REAL and LREAL arithmetic and comparisons) and slot 3
// (mathematical functions) of the IEC library.
//
// Every function takes and returns integers: REAL and LREAL as their IEEE 754
// bit patterns. Both lanes must compute the same bits, so on i386 this file
// is compiled for SSE2 arithmetic in single and double precision (see the
// top CMakeLists.txt); the x87 unit would round LREAL results twice (via
// its 64-bit mantissa) and give a different last bit now and then.

#include <math.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>

#include "IecRows.h"
#include "kw_float_int.h"

namespace {

inline float F(uint32_t bits) { return std::bit_cast<float>(bits); }
inline double D(uint64_t bits) { return std::bit_cast<double>(bits); }
inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
inline uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

// ---- Slot 1 ----

// REAL travels as uint32_t bits, LREAL as uint64_t bits.
template <typename Fp>
using BitsOf = std::conditional_t<sizeof(Fp) == 4, uint32_t, uint64_t>;

// Arithmetic (std::plus ...) and comparisons (std::greater ...) on the values
// of two bit patterns; comparisons give 1 or 0.
template <typename Fp, template <typename> class Op>
BitsOf<Fp> Arithmetic(BitsOf<Fp> a, BitsOf<Fp> b) {
  return std::bit_cast<BitsOf<Fp>>(static_cast<Fp>(Op<Fp>{}(std::bit_cast<Fp>(a), std::bit_cast<Fp>(b))));
}
template <typename Fp, template <typename> class Op>
uint32_t Comparison(BitsOf<Fp> a, BitsOf<Fp> b) {
  return Op<Fp>{}(std::bit_cast<Fp>(a), std::bit_cast<Fp>(b)) ? 1 : 0;
}

uint32_t UdintToReal(uint32_t v) { return Bits(static_cast<float>(v)); }
uint32_t DintToReal(uint32_t v) { return Bits(static_cast<float>(static_cast<int32_t>(v))); }
uint32_t RealToUdint(uint32_t a) { return KwFloatToInteger<uint32_t>(F(a)); }
uint32_t RealToDint(uint32_t a) { return static_cast<uint32_t>(KwFloatToInteger<int32_t>(F(a))); }
uint32_t UlintToReal(uint64_t v) { return Bits(static_cast<float>(v)); }
uint32_t LintToReal(uint64_t v) { return Bits(static_cast<float>(static_cast<int64_t>(v))); }
uint64_t RealToUlint(uint32_t a) { return KwFloatToInteger<uint64_t>(F(a)); }
uint64_t RealToLint(uint32_t a) { return static_cast<uint64_t>(KwFloatToInteger<int64_t>(F(a))); }

uint64_t UdintToLreal(uint32_t v) { return Bits(static_cast<double>(v)); }
uint64_t DintToLreal(uint32_t v) { return Bits(static_cast<double>(static_cast<int32_t>(v))); }
uint32_t LrealToUdint(uint64_t a) { return KwFloatToInteger<uint32_t>(D(a)); }
uint32_t LrealToDint(uint64_t a) { return static_cast<uint32_t>(KwFloatToInteger<int32_t>(D(a))); }
uint64_t UlintToLreal(uint64_t v) { return Bits(static_cast<double>(v)); }
uint64_t LintToLreal(uint64_t v) { return Bits(static_cast<double>(static_cast<int64_t>(v))); }
uint64_t LrealToUlint(uint64_t a) { return KwFloatToInteger<uint64_t>(D(a)); }
uint64_t LrealToLint(uint64_t a) { return static_cast<uint64_t>(KwFloatToInteger<int64_t>(D(a))); }
uint32_t LrealToReal(uint64_t a) { return Bits(static_cast<float>(D(a))); }
uint64_t RealToLreal(uint32_t a) { return Bits(static_cast<double>(F(a))); }

// ---- Slot 3 ----

// A C library function applied to REAL or LREAL bits.
template <float (*Fn)(float)>
uint32_t RealMath(uint32_t a) {
  return Bits(Fn(F(a)));
}
template <float (*Fn)(float, float)>
uint32_t RealMath2(uint32_t a, uint32_t b) {
  return Bits(Fn(F(a), F(b)));
}
template <double (*Fn)(double)>
uint64_t LrealMath(uint64_t a) {
  return Bits(Fn(D(a)));
}
template <double (*Fn)(double, double)>
uint64_t LrealMath2(uint64_t a, uint64_t b) {
  return Bits(Fn(D(a), D(b)));
}

uint32_t AbsReal(uint32_t a) { return a & 0x7FFFFFFFu; }
uint64_t AbsLreal(uint64_t a) { return a & 0x7FFFFFFFFFFFFFFFull; }
// The compiler emits the square-root instruction and calls the C library's
// square root only when the instruction gives NaN (negative or NaN argument).
uint32_t SqrtReal(uint32_t a) { return Bits(std::sqrt(F(a))); }
uint64_t SqrtLreal(uint64_t a) { return Bits(std::sqrt(D(a))); }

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
    IEC_ROW("ADD_REAL", Arithmetic<float, std::plus>),
    IEC_ROW("SUB_REAL", Arithmetic<float, std::minus>),
    IEC_ROW("MUL_REAL", Arithmetic<float, std::multiplies>),
    IEC_ROW("DIV_REAL", Arithmetic<float, std::divides>),
    IEC_ROW("GT_REAL", Comparison<float, std::greater>),
    IEC_ROW("GE_REAL", Comparison<float, std::greater_equal>),
    IEC_ROW("EQ_REAL", Comparison<float, std::equal_to>),
    IEC_ROW("LT_REAL", Comparison<float, std::less>),
    IEC_ROW("LE_REAL", Comparison<float, std::less_equal>),
    IEC_ROW("NE_REAL", Comparison<float, std::not_equal_to>),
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
    IEC_ROW("ADD_LREAL", Arithmetic<double, std::plus>),
    IEC_ROW("SUB_LREAL", Arithmetic<double, std::minus>),
    IEC_ROW("MUL_LREAL", Arithmetic<double, std::multiplies>),
    IEC_ROW("DIV_LREAL", Arithmetic<double, std::divides>),
    IEC_ROW("GT_LREAL", Comparison<double, std::greater>),
    IEC_ROW("GE_LREAL", Comparison<double, std::greater_equal>),
    IEC_ROW("EQ_LREAL", Comparison<double, std::equal_to>),
    IEC_ROW("LT_LREAL", Comparison<double, std::less>),
    IEC_ROW("LE_LREAL", Comparison<double, std::less_equal>),
    IEC_ROW("NE_LREAL", Comparison<double, std::not_equal_to>),
};

const IecFunctionRow kIecMathRows[kIecMathRowCount] = {
    IEC_ROW("ABS_REAL", AbsReal),
    IEC_ROW("SQRT", SqrtReal),
    IEC_ROW("LN", RealMath<::logf>),
    IEC_ROW("LOG", RealMath<::log10f>),
    IEC_ROW("EXP", RealMath<::expf>),
    IEC_ROW("POW", RealMath2<::powf>),
    IEC_ROW("SIN", RealMath<::sinf>),
    IEC_ROW("COS", RealMath<::cosf>),
    IEC_ROW("TAN", RealMath<::tanf>),
    IEC_ROW("ASIN", RealMath<::asinf>),
    IEC_ROW("ACOS", RealMath<::acosf>),
    IEC_ROW("ATAN", RealMath<::atanf>),
    IEC_ROW("ATAN2", RealMath2<::atan2f>),  // first argument y
    IEC_ROW("SINH", RealMath<::sinhf>),
    IEC_ROW("COSH", RealMath<::coshf>),
    IEC_ROW("TANH", RealMath<::tanhf>),
    IEC_ROW("CEIL", RealMath<::ceilf>),
    IEC_ROW("FLOOR", RealMath<::floorf>),
    IEC_ROW("ABS_LREAL", AbsLreal),
    IEC_ROW("SQRT_LREAL", SqrtLreal),
    IEC_ROW("LN_LREAL", LrealMath<::log>),
    IEC_ROW("LOG_LREAL", LrealMath<::log10>),
    IEC_ROW("EXP_LREAL", LrealMath<::exp>),
    IEC_ROW("POW_LREAL", LrealMath2<::pow>),
    IEC_ROW("SIN_LREAL", LrealMath<::sin>),
    IEC_ROW("COS_LREAL", LrealMath<::cos>),
    IEC_ROW("TAN_LREAL", LrealMath<::tan>),
    IEC_ROW("ASIN_LREAL", LrealMath<::asin>),
    IEC_ROW("ACOS_LREAL", LrealMath<::acos>),
    IEC_ROW("ATAN_LREAL", LrealMath<::atan>),
    IEC_ROW("ATAN2_LREAL", LrealMath2<::atan2>),
    IEC_ROW("SINH_LREAL", LrealMath<::sinh>),
    IEC_ROW("COSH_LREAL", LrealMath<::cosh>),
    IEC_ROW("TANH_LREAL", LrealMath<::tanh>),
    IEC_ROW("CEIL_LREAL", LrealMath<::ceil>),
    IEC_ROW("FLOOR_LREAL", LrealMath<::floor>),
};
