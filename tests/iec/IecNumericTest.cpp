// Slots 1 and 3: conversions, REAL/LREAL arithmetic and comparisons, and the
// mathematical functions, each called through its descriptor row. The same
// bits are expected on every lane.
#include <cfloat>
#include <cmath>
#include <limits>

#include "IecTestSupport.h"

namespace {

// Quiet NaN: exponent bits all ones and the top fraction bit set. It is given as bits because the
// cases compare bits, and a NaN does not compare equal to itself as a number.
constexpr uint32_t kNaNf = 0x7FC00000u;
// Infinity has all exponent bits set and a zero fraction. Or-ing in 0x80000000 gives minus
// infinity, 0xFF800000, which is how the tables write it.
constexpr uint32_t kInfF = 0x7F800000u;
constexpr uint64_t kNaN = 0x7FF8000000000000ull;
constexpr uint64_t kInf = 0x7FF0000000000000ull;
// The same quiet NaN with the sign bit set. The sign must make no difference when converting to
// integers, must survive LREAL_TO_REAL and must be cleared by ABS_REAL.
constexpr uint32_t kMinusNaNf = 0xFFC00000u;
constexpr uint64_t kMinusNaN = 0xFFF8000000000000ull;

// Bits is the strictest choice and tells -0.0 from 0.0. The other two are for results on which
// correct implementations may differ.
enum class Want {
  Bits,  // exactly these bits
  NaN,   // any NaN (the sign and payload of a NaN made by an invalid operation differ between processors)
  Near,  // within `ulps` units in the last place of the expected value (C library approximations)
};

struct NumCase {
  const char* name;
  Sig sig;
  // Operands are raw bits: a REAL fills the low 32 bits and an LREAL all 64.
  uint64_t a;
  // Zero for functions with one operand. Check hands over both values regardless, and the
  // signature decides how many the function gets.
  uint64_t b;
  // The expected result bits. With Want::NaN it is not compared, and the tables put 0 there.
  uint64_t expect;
  Want want = Want::Bits;
  // Read for Want::Near alone; the default 0 would demand an exact match up to the sign of a zero.
  int ulps = 0;
};

// Tells Check whether the result is 32 bits wide. The signatures named here are those with one or
// two operands; one with more operands would be judged as a double, so extend the list before such
// a case goes through Check.
bool ResultIsSingle(Sig sig) { return sig == Sig::W_W || sig == Sig::W_WW || sig == Sig::W_L || sig == Sig::W_LL; }

// Turns sign-and-magnitude float bits into integers that grow with the number, so neighbouring
// values differ by 1 and a subtraction counts units in the last place. Both zeros become 0; the
// smallest negative single, 0x80000001, becomes -1 and the smallest positive one becomes 1, a
// distance of 2.
int64_t Ordered(uint64_t bits, bool single) {
  if (single) {
    // Keeps the low 32 bits, so bit 31 becomes the sign that the next line tests.
    const int32_t v = static_cast<int32_t>(bits);
    return v < 0 ? -static_cast<int64_t>(v & 0x7FFFFFFF) : v;
  }
  const int64_t v = static_cast<int64_t>(bits);
  // The masked value is at most 2^63 - 1, so negating it cannot overflow.
  return v < 0 ? -(v & 0x7FFFFFFFFFFFFFFFll) : v;
}

// Runs one table row: looks the function up by name, calls it with the raw operands and judges the
// result bits as the row asks. The tables below, apart from the comparisons, go through here.
void Check(const NumCase& c) {
  // The operands are shown in hex because decimal output would not tell one NaN from another.
  SCOPED_TRACE(::testing::Message() << c.name << " (0x" << std::hex << c.a << ", 0x" << c.b << ")");
  const uint64_t r = CallIec(c.name, c.sig, {c.a, c.b});
  const bool single = ResultIsSingle(c.sig);
  switch (c.want) {
    case Want::Bits: EXPECT_EQ(r, c.expect) << std::hex << "got 0x" << r << " want 0x" << c.expect; break;
    case Want::NaN:
      // The result is turned back into a number of its own width first. A single NaN such as
      // 0x7FC00000 read as a 64-bit double would be a tiny ordinary number and fail.
      EXPECT_TRUE(single ? std::isnan(std::bit_cast<float>(static_cast<uint32_t>(r)))
                         : std::isnan(std::bit_cast<double>(r)))
          << std::hex << "got 0x" << r;
      break;
    case Want::Near:
      // LN of 2 expects 0x3F317218 with one unit allowed, so 0x3F317217 passes and 0x3F317216
      // fails. Without Ordered, results on either side of zero would seem far apart.
      EXPECT_LE(std::llabs(Ordered(r, single) - Ordered(c.expect, single)), c.ulps)
          << std::hex << "got 0x" << r << " want 0x" << c.expect;
      break;
  }
}

// Goes through uint32_t so that the 64-bit field gets a zero upper half: I32(-3) is
// 0x00000000FFFFFFFD, the form in which a 32-bit result is compared.
constexpr uint32_t I32(int32_t v) { return static_cast<uint32_t>(v); }
// For 64-bit results the sign fills the whole width, so I64(-123) is 0xFFFFFFFFFFFFFF85.
constexpr uint64_t I64(int64_t v) { return static_cast<uint64_t>(v); }
// The limits below are the values that out-of-range conversions settle on; as result bits this one
// is 0x80000000.
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// The fraction is dropped towards zero, so 3.9 gives 3 and -3.9 gives -3. What lies outside the
// target range goes to the nearest limit, which is 0 for negative input to an unsigned type, and a
// NaN of either sign gives 0. A plain C++ cast is undefined for such input, so the functions have
// to test the range first.
TEST(IecNumeric, ConversionsToIntegersTruncateSaturateAndMapNaNToZero) {
  // The rows cluster at the edges. A REAL has 24 significant bits, so below 2^31 comes 2147483520,
  // which is 2^31 - 128; kMax32 itself has no REAL form. An LREAL can hold 2147483647.9, which is
  // in range because the fraction goes first, whereas 2147483648.0 is held at the limit. The
  // unsigned 64-bit rows above 2^63 catch a detour through a signed conversion.
  const NumCase cases[] = {
      {"REAL_TO_DINT", Sig::W_W, Fb(3.9f), 0, 3},
      {"REAL_TO_DINT", Sig::W_W, Fb(-3.9f), 0, I32(-3)},
      {"REAL_TO_DINT", Sig::W_W, Fb(-0.0f), 0, 0},
      {"REAL_TO_DINT", Sig::W_W, Fb(3.0e9f), 0, I32(kMax32)},
      {"REAL_TO_DINT", Sig::W_W, Fb(-3.0e9f), 0, I32(kMin32)},
      {"REAL_TO_DINT", Sig::W_W, Fb(2147483520.0f), 0, 2147483520u},  // largest REAL below 2^31
      {"REAL_TO_DINT", Sig::W_W, Fb(2147483648.0f), 0, I32(kMax32)},
      {"REAL_TO_DINT", Sig::W_W, Fb(-2147483648.0f), 0, I32(kMin32)},
      {"REAL_TO_DINT", Sig::W_W, kInfF, 0, I32(kMax32)},
      {"REAL_TO_DINT", Sig::W_W, kInfF | 0x80000000u, 0, I32(kMin32)},
      {"REAL_TO_DINT", Sig::W_W, kNaNf, 0, 0},
      {"REAL_TO_DINT", Sig::W_W, kMinusNaNf, 0, 0},
      {"REAL_TO_UDINT", Sig::W_W, Fb(-1.0f), 0, 0},
      {"REAL_TO_UDINT", Sig::W_W, Fb(-0.5f), 0, 0},
      {"REAL_TO_UDINT", Sig::W_W, Fb(0.9f), 0, 0},
      {"REAL_TO_UDINT", Sig::W_W, Fb(3.0e9f), 0, 3000000000u},
      {"REAL_TO_UDINT", Sig::W_W, Fb(4294967040.0f), 0, 4294967040u},
      {"REAL_TO_UDINT", Sig::W_W, Fb(4294967296.0f), 0, 0xFFFFFFFFu},
      {"REAL_TO_UDINT", Sig::W_W, kInfF, 0, 0xFFFFFFFFu},
      {"REAL_TO_UDINT", Sig::W_W, kInfF | 0x80000000u, 0, 0},
      {"REAL_TO_UDINT", Sig::W_W, kNaNf, 0, 0},
      {"REAL_TO_LINT", Sig::L_W, Fb(123.9f), 0, 123},
      {"REAL_TO_LINT", Sig::L_W, Fb(-123.9f), 0, I64(-123)},
      {"REAL_TO_LINT", Sig::L_W, Fb(1e19f), 0, I64(kMax64)},
      {"REAL_TO_LINT", Sig::L_W, Fb(-1e19f), 0, I64(kMin64)},
      {"REAL_TO_LINT", Sig::L_W, Fb(-9223372036854775808.0f), 0, I64(kMin64)},
      {"REAL_TO_LINT", Sig::L_W, Fb(9223372036854775808.0f), 0, I64(kMax64)},
      {"REAL_TO_LINT", Sig::L_W, kInfF | 0x80000000u, 0, I64(kMin64)},
      {"REAL_TO_LINT", Sig::L_W, kNaNf, 0, 0},
      {"REAL_TO_LINT", Sig::L_W, kInfF, 0, I64(kMax64)},
      {"REAL_TO_ULINT", Sig::L_W, Fb(-1.0f), 0, 0},
      {"REAL_TO_ULINT", Sig::L_W, Fb(9223372036854775808.0f), 0, 0x8000000000000000ull},
      {"REAL_TO_ULINT", Sig::L_W, Fb(18446744073709551616.0f), 0, ~0ull},
      {"REAL_TO_ULINT", Sig::L_W, kInfF, 0, ~0ull},
      {"REAL_TO_ULINT", Sig::L_W, kNaNf, 0, 0},
      {"REAL_TO_ULINT", Sig::L_W, kInfF | 0x80000000u, 0, 0},
      {"LREAL_TO_DINT", Sig::W_L, Db(2147483647.9), 0, I32(kMax32)},
      {"LREAL_TO_DINT", Sig::W_L, Db(2147483648.0), 0, I32(kMax32)},
      {"LREAL_TO_DINT", Sig::W_L, Db(-2147483648.9), 0, I32(kMin32)},
      {"LREAL_TO_DINT", Sig::W_L, Db(-2147483649.0), 0, I32(kMin32)},
      {"LREAL_TO_DINT", Sig::W_L, Db(-7.99), 0, I32(-7)},
      {"LREAL_TO_DINT", Sig::W_L, Db(1e300), 0, I32(kMax32)},
      {"LREAL_TO_DINT", Sig::W_L, kNaN, 0, 0},
      {"LREAL_TO_DINT", Sig::W_L, kInf, 0, I32(kMax32)},
      {"LREAL_TO_DINT", Sig::W_L, kInf | 0x8000000000000000ull, 0, I32(kMin32)},
      {"LREAL_TO_DINT", Sig::W_L, kMinusNaN, 0, 0},
      {"LREAL_TO_UDINT", Sig::W_L, Db(4294967295.9), 0, 0xFFFFFFFFu},
      {"LREAL_TO_UDINT", Sig::W_L, Db(4294967296.0), 0, 0xFFFFFFFFu},
      {"LREAL_TO_UDINT", Sig::W_L, Db(-0.9), 0, 0},
      {"LREAL_TO_UDINT", Sig::W_L, Db(-1.0), 0, 0},
      {"LREAL_TO_UDINT", Sig::W_L, kInf | 0x8000000000000000ull, 0, 0},
      {"LREAL_TO_UDINT", Sig::W_L, kNaN, 0, 0},
      {"LREAL_TO_UDINT", Sig::W_L, kInf, 0, 0xFFFFFFFFu},
      {"LREAL_TO_LINT", Sig::L_L, Db(9223372036854774784.0), 0, 9223372036854774784ull},  // largest below 2^63
      {"LREAL_TO_LINT", Sig::L_L, Db(9223372036854775808.0), 0, I64(kMax64)},
      {"LREAL_TO_LINT", Sig::L_L, Db(-9223372036854775808.0), 0, I64(kMin64)},
      {"LREAL_TO_LINT", Sig::L_L, Db(-1e300), 0, I64(kMin64)},
      {"LREAL_TO_LINT", Sig::L_L, Db(-123.7), 0, I64(-123)},
      {"LREAL_TO_LINT", Sig::L_L, kNaN, 0, 0},
      {"LREAL_TO_LINT", Sig::L_L, kMinusNaN, 0, 0},
      {"LREAL_TO_LINT", Sig::L_L, kInf, 0, I64(kMax64)},
      {"LREAL_TO_ULINT", Sig::L_L, Db(18446744073709549568.0), 0, 18446744073709549568ull},  // largest below 2^64
      {"LREAL_TO_ULINT", Sig::L_L, Db(18446744073709551616.0), 0, ~0ull},
      {"LREAL_TO_ULINT", Sig::L_L, Db(-5.0), 0, 0},
      {"LREAL_TO_ULINT", Sig::L_L, kInf, 0, ~0ull},
      {"LREAL_TO_ULINT", Sig::L_L, kNaN, 0, 0},
      {"LREAL_TO_ULINT", Sig::L_L, kInf | 0x8000000000000000ull, 0, 0},
  };
  for (const NumCase& c : cases) Check(c);
}

// Integers with more digits than the target holds go to the nearest value, and a tie goes to the
// one with an even last bit. 16777217 lies midway between 16777216 and 16777218 and goes down;
// 16777219 lies midway between 16777218 and 16777220 and goes up.
TEST(IecNumeric, ConversionsToRealAndLrealRoundToNearestEven) {
  // Near 2^63 doubles are 0x800 apart, so 0x8000000000000401 is just over half a step and rounds
  // up to 0x43E0000000000001. On the way from LREAL to REAL, 1e39 becomes infinity, 1e-45 becomes
  // the smallest subnormal, and 1e-46, less than half of that, becomes 0.
  const NumCase cases[] = {
      {"UDINT_TO_REAL", Sig::W_W, 0xFFFFFFFFu, 0, 0x4F800000u},    // 2^32
      {"UDINT_TO_REAL", Sig::W_W, 16777217u, 0, Fb(16777216.0f)},  // tie to even
      {"UDINT_TO_REAL", Sig::W_W, 16777219u, 0, Fb(16777220.0f)},
      {"DINT_TO_REAL", Sig::W_W, I32(-16777217), 0, Fb(-16777216.0f)},
      {"DINT_TO_REAL", Sig::W_W, I32(kMin32), 0, 0xCF000000u},
      {"DINT_TO_REAL", Sig::W_W, I32(kMax32), 0, 0x4F000000u},
      // 2^56 + 2^32 + 1: a single rounding gives 2^56 + 2^33; rounding
      // through double first would give 2^56.
      {"ULINT_TO_REAL", Sig::W_L, 0x0100000100000001ull, 0, 0x5B800001u},
      {"ULINT_TO_REAL", Sig::W_L, ~0ull, 0, 0x5F800000u},
      {"LINT_TO_REAL", Sig::W_L, I64(-0x0100000100000001ll), 0, 0xDB800001u},
      {"LINT_TO_REAL", Sig::W_L, I64(kMin64), 0, 0xDF000000u},
      {"UDINT_TO_LREAL", Sig::L_W, 0xFFFFFFFFu, 0, Db(4294967295.0)},
      {"DINT_TO_LREAL", Sig::L_W, I32(kMin32), 0, Db(-2147483648.0)},
      {"ULINT_TO_LREAL", Sig::L_L, (1ull << 53) + 1, 0, Db(9007199254740992.0)},
      {"ULINT_TO_LREAL", Sig::L_L, 0x8000000000000401ull, 0, 0x43E0000000000001ull},
      {"ULINT_TO_LREAL", Sig::L_L, ~0ull, 0, 0x43F0000000000000ull},
      {"LINT_TO_LREAL", Sig::L_L, I64(-((1ll << 53) + 3)), 0, Db(-9007199254740996.0)},
      {"LINT_TO_LREAL", Sig::L_L, I64(kMin64), 0, 0xC3E0000000000000ull},
      {"LREAL_TO_REAL", Sig::W_L, Db(0.1), 0, 0x3DCCCCCDu},
      {"LREAL_TO_REAL", Sig::W_L, Db(1e39), 0, kInfF},
      {"LREAL_TO_REAL", Sig::W_L, Db(-1e39), 0, kInfF | 0x80000000u},
      {"LREAL_TO_REAL", Sig::W_L, Db(static_cast<double>(FLT_MAX)), 0, 0x7F7FFFFFu},
      {"LREAL_TO_REAL", Sig::W_L, Db(1e-45), 0, 0x00000001u},  // smallest subnormal
      {"LREAL_TO_REAL", Sig::W_L, Db(1e-46), 0, 0},
      {"LREAL_TO_REAL", Sig::W_L, kNaN, 0, kNaNf},
      {"LREAL_TO_REAL", Sig::W_L, kMinusNaN, 0, kMinusNaNf},
      {"REAL_TO_LREAL", Sig::L_W, 0x3DCCCCCDu, 0, 0x3FB99999A0000000ull},
      {"REAL_TO_LREAL", Sig::L_W, 0x00000001u, 0, Db(std::ldexp(1.0, -149))},
      {"REAL_TO_LREAL", Sig::L_W, kInfF | 0x80000000u, 0, kInf | 0x8000000000000000ull},
      {"REAL_TO_LREAL", Sig::L_W, kNaNf, 0, kNaN},
  };
  for (const NumCase& c : cases) Check(c);
}

// Overflow and division by zero give signed infinities and must not stop the task. The results
// have to be those of one rounding in the operand's own precision, with subnormals kept.
TEST(IecNumeric, ArithmeticFollowsIeee754InSingleAndDoublePrecision) {
  // Next to 1.0f the step is 2^-23, so adding 2^-24 is a tie and gives 1.0f back, while another
  // 2^-30 tips it up to 0x3F800001. The products 2^-140 and 2^-1070 are subnormal; a processor
  // mode that flushes such values to zero would fail these rows.
  const NumCase cases[] = {
      {"ADD_REAL", Sig::W_WW, Fb(1.0f), Fb(2.0f), Fb(3.0f)},
      {"ADD_REAL", Sig::W_WW, Fb(1.0f), Fb(std::ldexp(1.0f, -24)), Fb(1.0f)},  // tie to even
      {"ADD_REAL", Sig::W_WW, Fb(1.0f), Fb(std::ldexp(1.0f, -24) + std::ldexp(1.0f, -30)), 0x3F800001u},
      {"ADD_REAL", Sig::W_WW, Fb(FLT_MAX), Fb(FLT_MAX), kInfF},
      {"ADD_REAL", Sig::W_WW, kInfF, kInfF | 0x80000000u, 0, Want::NaN},
      {"SUB_REAL", Sig::W_WW, Fb(5.0f), Fb(3.0f), Fb(2.0f)},
      {"SUB_REAL", Sig::W_WW, Fb(0.0f), Fb(0.0f), Fb(0.0f)},
      {"MUL_REAL", Sig::W_WW, Fb(3e38f), Fb(10.0f), kInfF},
      {"MUL_REAL", Sig::W_WW, Fb(-3e38f), Fb(10.0f), kInfF | 0x80000000u},
      {"MUL_REAL", Sig::W_WW, Fb(std::ldexp(1.0f, -100)), Fb(std::ldexp(1.0f, -40)), 0x00000200u},  // subnormal 2^-140
      {"MUL_REAL", Sig::W_WW, Fb(0.0f), kInfF, 0, Want::NaN},
      {"DIV_REAL", Sig::W_WW, Fb(1.0f), Fb(0.0f), kInfF},
      {"DIV_REAL", Sig::W_WW, Fb(-1.0f), Fb(0.0f), kInfF | 0x80000000u},
      {"DIV_REAL", Sig::W_WW, Fb(1.0f), Fb(-0.0f), kInfF | 0x80000000u},
      {"DIV_REAL", Sig::W_WW, Fb(0.0f), Fb(0.0f), 0, Want::NaN},
      {"DIV_REAL", Sig::W_WW, Fb(1.0f), Fb(3.0f), 0x3EAAAAABu},
      {"ADD_REAL", Sig::W_WW, kNaNf, Fb(1.0f), kNaNf},
      {"ADD_LREAL", Sig::L_LL, Db(1.0), Db(2.0), Db(3.0)},
      // 1 + (2^-53 + 2^-105) is 1 + 2^-52 in double; a detour through the
      // 64-bit mantissa of the x87 unit rounds twice and gives 1.
      {"ADD_LREAL", Sig::L_LL, Db(1.0), Db(std::ldexp(1.0, -53) + std::ldexp(1.0, -105)), 0x3FF0000000000001ull},
      {"ADD_LREAL", Sig::L_LL, Db(DBL_MAX), Db(DBL_MAX), kInf},
      {"SUB_LREAL", Sig::L_LL, Db(5.0), Db(3.0), Db(2.0)},
      {"MUL_LREAL", Sig::L_LL, Db(1e308), Db(10.0), kInf},
      {"MUL_LREAL", Sig::L_LL, Db(std::ldexp(1.0, -1000)), Db(std::ldexp(1.0, -70)), 0x0000000000000010ull},
      {"MUL_LREAL", Sig::L_LL, Db(std::ldexp(1.0, -1074)), Db(0.5), 0},  // tie to even: 0
      {"DIV_LREAL", Sig::L_LL, Db(1.0), Db(0.0), kInf},
      {"DIV_LREAL", Sig::L_LL, Db(-1.0), Db(0.0), kInf | 0x8000000000000000ull},
      {"DIV_LREAL", Sig::L_LL, Db(0.0), Db(0.0), 0, Want::NaN},
      {"DIV_LREAL", Sig::L_LL, Db(1.0), Db(3.0), 0x3FD5555555555555ull},
  };
  for (const NumCase& c : cases) Check(c);
}

// The six comparisons of one pair: GT, GE, EQ, LT, LE, NE.
struct ComparisonCase {
  // Written as doubles for both precisions; the values in the table survive the cast to float
  // unchanged.
  double a;
  double b;
  uint32_t gt, ge, eq, lt, le, ne;
};

// With a NaN on either side NE alone answers 1. LE can therefore not be built as the opposite of
// GT, which would give 1 for such a pair. The two zeros count as equal.
TEST(IecNumeric, ComparisonsAreOrderedAndNaNComparesUnequal) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const ComparisonCase cases[] = {
      {1.0, 2.0, 0, 0, 0, 1, 1, 1},  {2.0, 1.0, 1, 1, 0, 0, 0, 1},  {2.0, 2.0, 0, 1, 1, 0, 1, 0},
      {-0.0, 0.0, 0, 1, 1, 0, 1, 0}, {-inf, inf, 0, 0, 0, 1, 1, 1}, {nan, 1.0, 0, 0, 0, 0, 0, 1},
      {1.0, nan, 0, 0, 0, 0, 0, 1},  {nan, nan, 0, 0, 0, 0, 0, 1},  {inf, inf, 0, 1, 1, 0, 1, 0},
  };
  // Row 0 holds the REAL names and row 1 the LREAL names. The column order has to match the want
  // array below.
  const char* names[2][6] = {{"GT_REAL", "GE_REAL", "EQ_REAL", "LT_REAL", "LE_REAL", "NE_REAL"},
                             {"GT_LREAL", "GE_LREAL", "EQ_LREAL", "LT_LREAL", "LE_LREAL", "NE_LREAL"}};
  for (const ComparisonCase& c : cases) {
    // For the pair 1.0 and 2.0 this is 0, 0, 0, 1, 1, 1: the first three relations fail and LT, LE
    // and NE hold.
    const uint32_t want[6] = {c.gt, c.ge, c.eq, c.lt, c.le, c.ne};
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE(::testing::Message() << c.a << " " << names[0][k] << " " << c.b);
      // The signature differs between the two calls because REAL operands are 32 bits wide and
      // LREAL operands 64, while the answer is a 32-bit 0 or 1 in both.
      EXPECT_EQ(CallIec(names[0][k], Sig::W_WW, {Fb(static_cast<float>(c.a)), Fb(static_cast<float>(c.b))}), want[k]);
      EXPECT_EQ(CallIec(names[1][k], Sig::W_LL, {Db(c.a), Db(c.b)}), want[k]);
    }
  }
}

// Special values, exact mathematical cases and square roots are compared bit for bit. Results that
// a C library approximates may be one unit off, since libraries differ in the last bit.
TEST(IecNumeric, MathFunctionsGiveTheCLibraryResultsAndSpecialValues) {
  // Pi and half of it, rounded to each precision. Setting the sign bit gives the negative angle,
  // as in ATAN2(-0.0, -1.0), which must be -pi although +0.0 gives +pi.
  const uint32_t piHalfF = 0x3FC90FDBu;
  const uint32_t piF = 0x40490FDBu;
  const uint64_t piHalf = 0x3FF921FB54442D18ull;
  const uint64_t pi = 0x400921FB54442D18ull;
  // Signs of zero count here: CEIL of -0.5 must be -0.0, and ABS_REAL must clear the sign even of
  // a zero or a NaN. POW of a NaN with exponent 0 is 1, while a negative base with a fractional
  // exponent gives a NaN. EXP(100) exceeds the largest REAL and becomes infinity.
  const NumCase cases[] = {
      {"ABS_REAL", Sig::W_W, Fb(-0.0f), 0, 0},
      {"ABS_REAL", Sig::W_W, kInfF | 0x80000000u, 0, kInfF},
      {"ABS_REAL", Sig::W_W, kMinusNaNf, 0, kNaNf},
      {"ABS_LREAL", Sig::L_L, Db(-0.0), 0, 0},
      {"ABS_LREAL", Sig::L_L, Db(-3.25), 0, Db(3.25)},
      {"SQRT", Sig::W_W, Fb(-1.0f), 0, 0, Want::NaN},
      {"SQRT", Sig::W_W, Fb(2.0f), 0, 0x3FB504F3u},
      {"SQRT", Sig::W_W, Fb(-0.0f), 0, Fb(-0.0f)},
      {"SQRT", Sig::W_W, kInfF, 0, kInfF},
      {"SQRT", Sig::W_W, kNaNf, 0, 0, Want::NaN},
      {"SQRT_LREAL", Sig::L_L, Db(-1.0), 0, 0, Want::NaN},
      {"SQRT_LREAL", Sig::L_L, Db(2.0), 0, 0x3FF6A09E667F3BCDull},
      {"LN", Sig::W_W, Fb(0.0f), 0, kInfF | 0x80000000u},
      {"LN", Sig::W_W, Fb(-1.0f), 0, 0, Want::NaN},
      {"LN", Sig::W_W, Fb(2.0f), 0, Fb(0.693147182f), Want::Near, 1},
      {"LN_LREAL", Sig::L_L, Db(0.0), 0, kInf | 0x8000000000000000ull},
      {"LN_LREAL", Sig::L_L, Db(2.0), 0, Db(0.69314718055994531), Want::Near, 1},
      {"LOG", Sig::W_W, Fb(1000.0f), 0, Fb(3.0f), Want::Near, 1},
      {"LOG", Sig::W_W, Fb(-0.0f), 0, kInfF | 0x80000000u},
      {"LOG_LREAL", Sig::L_L, Db(1e-5), 0, Db(-5.0), Want::Near, 1},
      {"EXP", Sig::W_W, Fb(100.0f), 0, kInfF},
      {"EXP", Sig::W_W, kInfF | 0x80000000u, 0, 0},
      {"EXP", Sig::W_W, Fb(1.0f), 0, Fb(2.71828183f), Want::Near, 1},
      {"EXP_LREAL", Sig::L_L, Db(1000.0), 0, kInf},
      {"EXP_LREAL", Sig::L_L, Db(1.0), 0, Db(2.7182818284590452), Want::Near, 1},
      {"POW", Sig::W_WW, Fb(-8.0f), Fb(1.0f / 3.0f), 0, Want::NaN},
      {"POW", Sig::W_WW, Fb(0.0f), Fb(-1.0f), kInfF},
      {"POW", Sig::W_WW, kNaNf, Fb(0.0f), Fb(1.0f)},
      {"POW", Sig::W_WW, Fb(2.0f), Fb(0.5f), 0x3FB504F3u, Want::Near, 1},
      {"POW_LREAL", Sig::L_LL, Db(-0.0), Db(-3.0), kInf | 0x8000000000000000ull},
      {"POW_LREAL", Sig::L_LL, Db(10.0), Db(-2.0), Db(0.01), Want::Near, 1},
      {"SIN", Sig::W_W, kInfF, 0, 0, Want::NaN},
      {"SIN", Sig::W_W, Fb(1.0f), 0, Fb(0.841470985f), Want::Near, 1},
      {"SIN_LREAL", Sig::L_L, Db(1.0), 0, Db(0.8414709848078965), Want::Near, 1},
      {"COS", Sig::W_W, Fb(1.0f), 0, Fb(0.540302306f), Want::Near, 1},
      {"COS_LREAL", Sig::L_L, kInf, 0, 0, Want::NaN},
      {"COS_LREAL", Sig::L_L, Db(1.0), 0, Db(0.54030230586813972), Want::Near, 1},
      {"TAN", Sig::W_W, Fb(1.0f), 0, Fb(1.55740772f), Want::Near, 1},
      {"TAN_LREAL", Sig::L_L, Db(1.0), 0, Db(1.5574077246549023), Want::Near, 1},
      {"ASIN", Sig::W_W, Fb(2.0f), 0, 0, Want::NaN},
      {"ASIN", Sig::W_W, Fb(1.0f), 0, piHalfF},
      {"ASIN_LREAL", Sig::L_L, Db(1.0), 0, piHalf},
      {"ACOS", Sig::W_W, Fb(-1.0f), 0, piF},
      {"ACOS_LREAL", Sig::L_L, Db(-1.0), 0, pi},
      {"ACOS_LREAL", Sig::L_L, Db(1.5), 0, 0, Want::NaN},
      {"ATAN", Sig::W_W, kInfF, 0, piHalfF},
      {"ATAN_LREAL", Sig::L_L, kInf | 0x8000000000000000ull, 0, piHalf | 0x8000000000000000ull},
      {"ATAN2", Sig::W_WW, Fb(1.0f), Fb(0.0f), piHalfF},
      {"ATAN2", Sig::W_WW, Fb(0.0f), Fb(-1.0f), piF},
      {"ATAN2", Sig::W_WW, Fb(-0.0f), Fb(-1.0f), piF | 0x80000000u},
      {"ATAN2", Sig::W_WW, Fb(-1.0f), Fb(-1.0f), Fb(-2.35619449f), Want::Near, 1},
      {"ATAN2_LREAL", Sig::L_LL, Db(1.0), Db(0.0), piHalf},
      {"ATAN2_LREAL", Sig::L_LL, Db(0.0), Db(-1.0), pi},
      {"SINH", Sig::W_W, Fb(100.0f), 0, kInfF},
      {"SINH", Sig::W_W, Fb(1.0f), 0, Fb(1.17520119f), Want::Near, 1},
      {"SINH_LREAL", Sig::L_L, Db(-1.0), 0, Db(-1.1752011936438014), Want::Near, 1},
      {"COSH", Sig::W_W, kInfF | 0x80000000u, 0, kInfF},
      {"COSH_LREAL", Sig::L_L, Db(1.0), 0, Db(1.5430806348152437), Want::Near, 1},
      {"TANH", Sig::W_W, kInfF, 0, Fb(1.0f)},
      {"TANH_LREAL", Sig::L_L, kInf | 0x8000000000000000ull, 0, Db(-1.0)},
      {"TANH_LREAL", Sig::L_L, Db(0.5), 0, Db(0.46211715726000974), Want::Near, 1},
      {"CEIL", Sig::W_W, Fb(-0.5f), 0, Fb(-0.0f)},
      {"CEIL", Sig::W_W, Fb(1.000001f), 0, Fb(2.0f)},
      {"CEIL_LREAL", Sig::L_L, Db(-1.5), 0, Db(-1.0)},
      {"CEIL_LREAL", Sig::L_L, kNaN, 0, 0, Want::NaN},
      {"FLOOR", Sig::W_W, Fb(-0.5f), 0, Fb(-1.0f)},
      {"FLOOR", Sig::W_W, kInfF, 0, kInfF},
      {"FLOOR_LREAL", Sig::L_L, Db(2.999999), 0, Db(2.0)},
  };
  for (const NumCase& c : cases) Check(c);
}

}  // namespace
