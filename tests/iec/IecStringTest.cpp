// Slot 2: STRING and WSTRING functions, called through their descriptor rows
// with addresses as integers. Text-function cases run for STRING and, widened,
// for WSTRING.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "IecTestSupport.h"

namespace {

// Counts characters without the terminator. Both capacities need the same room, 2047 + 1 bytes
// here and (1023 + 1) * 2 bytes for WSTRING, that is 2048.
constexpr uint32_t kCap = 2047;   // STRING result capacity
constexpr uint32_t kWCap = 1023;  // WSTRING result capacity

// Markers in the tables for "the task's buffer" (the previous result) and
// positions inside it.
const char kBuf0[] = "<buf>";
// The markers are told apart by address, not by content, so the tables have to name these arrays.
// The offset counts characters: one byte for STRING, two for WSTRING.
const char kBuf1[] = "<buf+1>";
const char kBuf2[] = "<buf+2>";

// Repeats the alphabet, so neighbours differ and a result shifted by one place is noticed. It
// holds no '#', which lets the searches plant a needle that occurs nowhere else.
std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Calls one of the text functions by its STRING name, as STRING or WSTRING.
// Arguments are addresses already.
uint64_t CallText(const std::string& fn, bool wide, uint32_t in1, uint32_t in2, uint32_t l, uint32_t p) {
  // The wide forms have the same names with a W in front, so "LEFT" becomes "WLEFT".
  const std::string name = (wide ? "W" : "") + fn;
  // Callers pass one fixed set of arguments, and these lines pick those the function takes, in its
  // own order: MID gets the text, L and P, and INSERT gets both texts and P without L. Values the
  // function has no use for are dropped.
  if (fn == "LEFT" || fn == "RIGHT") return CallIec(name.c_str(), Sig::W_WW, {in1, l});
  if (fn == "MID" || fn == "DELETE") return CallIec(name.c_str(), Sig::W_WWW, {in1, l, p});
  if (fn == "CONCAT" || fn == "FIND") return CallIec(name.c_str(), Sig::W_WW, {in1, in2});
  if (fn == "INSERT") return CallIec(name.c_str(), Sig::W_WWW, {in1, in2, p});
  if (fn == "REPLACE") return CallIec(name.c_str(), Sig::W_WWWW, {in1, in2, l, p});
  // Marks the test as failed but goes on, and the 0 returned then looks like a missing buffer to
  // the caller.
  ADD_FAILURE() << "unknown function " << fn;
  return 0;
}

// A text argument of a case: kept as STRING and as WSTRING so that both
// forms can be called.
struct Arg {
  // A null text is remembered in a flag, because a std::string cannot be built from a null
  // pointer; the two strings are then left empty.
  explicit Arg(const char* s) : null(s == nullptr), narrow(s ? s : ""), wide(Widen(narrow)) {}
  // Points into the strings of this object, so the Arg has to outlive the call and must not be
  // changed before it.
  uint32_t Address(bool w) const { return null ? 0 : (w ? Addr(wide.c_str()) : Addr(narrow.c_str())); }
  bool null;
  // Has to stay ahead of wide: members are initialised in the order of their declaration, and wide
  // is made from this one.
  std::string narrow;
  std::u16string wide;
};

// Reads the text at a result address in the width that was called. Wide texts are narrowed so that
// one expected string serves both forms.
std::string Result(uint64_t r, bool wide) { return wide ? Narrow(WStr(r)) : Str(r); }

class IecString : public IecTaskTest {};

struct TextCase {
  const char* fn;
  // A null pointer here or in in2 is passed to the function as address 0.
  const char* in1;
  const char* in2;
  // Cases for functions that take no length or no position put 0 here and in p.
  uint32_t l;
  uint32_t p;
  const char* want;
};

// Names the call in failure messages. Null pointers are replaced by a word, because a null char
// pointer must not be streamed.
std::string Describe(const TextCase& c, bool wide) {
  std::ostringstream o;
  o << (wide ? "W" : "") << c.fn << "(" << (c.in1 ? c.in1 : "NULL") << ", " << (c.in2 ? c.in2 : "NULL") << ", L=" << c.l
    << ", P=" << c.p << ")";
  return o.str();
}

// Positions count from 1. MID with P = 0 gives the whole text, and P behind the end gives an empty
// one. INSERT puts the text after P characters, so 0 means in front. DELETE and REPLACE leave the
// text alone when L or P is 0 or P lies behind the end.
TEST_F(IecString, TextFunctionsFollowTheIecRulesForLengthsAndPositions) {
  // Numbers are cut to 16 bits before use: 0x10002 counts as 2 and 0x10001 as 1. REPLACE("ABCDE",
  // "xy", 2, 2) keeps "A", drops "BC" and gives "AxyDE". A null text is not treated alike
  // everywhere: CONCAT answers with an empty text, INSERT returns its first text unchanged and
  // REPLACE merely deletes.
  const TextCase cases[] = {
      {"LEFT", "ABCDE", nullptr, 2, 0, "AB"},
      {"LEFT", "ABCDE", nullptr, 0, 0, ""},
      {"LEFT", "ABCDE", nullptr, 5, 0, "ABCDE"},
      {"LEFT", "ABCDE", nullptr, 9, 0, "ABCDE"},
      {"LEFT", "ABCDE", nullptr, 0x10002, 0, "AB"},  // lengths are 16-bit
      {"LEFT", "ABCDE", nullptr, 0xFFFFFFFF, 0, "ABCDE"},
      {"LEFT", "", nullptr, 3, 0, ""},
      {"LEFT", nullptr, nullptr, 3, 0, ""},
      {"RIGHT", "ABCDE", nullptr, 2, 0, "DE"},
      {"RIGHT", "ABCDE", nullptr, 0, 0, ""},
      {"RIGHT", "ABCDE", nullptr, 9, 0, "ABCDE"},
      {"RIGHT", "", nullptr, 1, 0, ""},
      {"RIGHT", nullptr, nullptr, 1, 0, ""},
      {"MID", "ABCDE", nullptr, 2, 2, "BC"},
      {"MID", "ABCDE", nullptr, 2, 0, "ABCDE"},
      {"MID", "ABCDE", nullptr, 0, 0, "ABCDE"},
      {"MID", "ABCDE", nullptr, 2, 9, ""},
      {"MID", "ABCDE", nullptr, 2, 6, ""},
      {"MID", "ABCDE", nullptr, 2, 5, "E"},
      {"MID", "ABCDE", nullptr, 9, 4, "DE"},
      {"MID", "ABCDE", nullptr, 0, 1, ""},
      {"MID", "ABCDE", nullptr, 3, 0x10001, "ABC"},
      {"MID", "", nullptr, 1, 1, ""},
      {"MID", nullptr, nullptr, 1, 1, ""},
      {"CONCAT", "AB", "CD", 0, 0, "ABCD"},
      {"CONCAT", "", "CD", 0, 0, "CD"},
      {"CONCAT", "AB", "", 0, 0, "AB"},
      {"CONCAT", nullptr, "CD", 0, 0, ""},
      {"CONCAT", "AB", nullptr, 0, 0, ""},
      {"INSERT", "ABCDE", "xy", 0, 2, "ABxyCDE"},
      {"INSERT", "ABC", "xy", 0, 0, "xyABC"},
      {"INSERT", "ABC", "xy", 0, 3, "ABCxy"},
      {"INSERT", "ABC", "xy", 0, 4, "ABC"},
      {"INSERT", "ABC", "", 0, 1, "ABC"},
      {"INSERT", "ABC", nullptr, 0, 1, "ABC"},
      {"INSERT", "", "xy", 0, 0, "xy"},
      {"INSERT", "", "xy", 0, 1, ""},
      {"DELETE", "ABCDE", nullptr, 2, 2, "ADE"},
      {"DELETE", "ABCDE", nullptr, 9, 4, "ABC"},
      {"DELETE", "ABCDE", nullptr, 2, 4, "ABC"},
      {"DELETE", "ABCDE", nullptr, 1, 5, "ABCD"},
      {"DELETE", "ABCDE", nullptr, 5, 1, ""},
      {"DELETE", "ABCDE", nullptr, 0, 2, "ABCDE"},
      {"DELETE", "ABCDE", nullptr, 2, 0, "ABCDE"},
      {"DELETE", "ABCDE", nullptr, 1, 6, "ABCDE"},
      {"DELETE", "", nullptr, 1, 1, ""},
      {"REPLACE", "ABCDE", "xy", 2, 2, "AxyDE"},
      {"REPLACE", "ABCDE", "xy", 0, 2, "ABCDE"},
      {"REPLACE", "ABCDE", "xy", 2, 0, "ABCDE"},
      {"REPLACE", "ABCDE", "xy", 2, 6, "ABCDE"},
      {"REPLACE", "ABCDE", "xy", 9, 4, "ABCxy"},
      {"REPLACE", "ABCDE", "xy", 1, 5, "ABCDxy"},
      {"REPLACE", "ABCDE", "", 2, 2, "ADE"},
      {"REPLACE", "ABCDE", nullptr, 2, 2, "ADE"},
      {"REPLACE", "ABCDE", "wxyz", 1, 1, "wxyzBCDE"},
  };
  for (bool wide : {false, true}) {
    for (const TextCase& c : cases) {
      SCOPED_TRACE(Describe(c, wide));
      // Named objects, so that the strings behind the addresses live until the result has been
      // compared.
      const Arg in1(c.in1), in2(c.in2);
      const uint64_t r = CallText(c.fn, wide, in1.Address(wide), in2.Address(wide), c.l, c.p);
      // An empty result is still a text in the buffer, also for null input; address 0 would mean
      // that no buffer was given. The next line reads from r, so the test must stop here.
      ASSERT_NE(r, 0u);
      EXPECT_EQ(Result(r, wide), c.want);
    }
  }
}

// The comparison is exact in case, and 0 means not found. "AAB" in "AAAB" shows why the search
// must step back: the try at place 1 fails on its third letter, yet the match starts at place 2,
// inside the letters already read.
TEST_F(IecString, FindGivesTheOneBasedPositionOfTheFirstOccurrence) {
  struct FindCase {
    const char* in1;
    const char* in2;
    uint32_t want;
  };
  const FindCase cases[] = {
      {"ABCBC", "BC", 2}, {"ABC", "", 0},  {"", "A", 0},      {nullptr, "A", 0},  {"ABC", nullptr, 0},
      {"ABC", "ABCD", 0}, {"ABC", "C", 3}, {"ABC", "abc", 0}, {"AAAB", "AAB", 2}, {"ABC", "ABC", 1},
  };
  for (bool wide : {false, true}) {
    for (const FindCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << (c.in1 ? c.in1 : "NULL") << " / " << (c.in2 ? c.in2 : "NULL"));
      const Arg in1(c.in1), in2(c.in2);
      EXPECT_EQ(CallText("FIND", wide, in1.Address(wide), in2.Address(wide), 0, 0), c.want);
    }
  }
  // The needle lies beyond the 2047 characters a result may have. FIND returns a number, so the
  // buffer's capacity does not limit it.
  const std::string hay = Pattern(3000) + "#needle#";
  EXPECT_EQ(CallIec("FIND", Sig::W_WW, {Addr(hay.c_str()), Addr("#needle#")}), 3001u);
}

// Long texts: an occurrence is found wherever it lies, also across the
// stretches in which the search measures the text; one that does not end
// within the first 65535 characters is not found, and MID's range ends there.
TEST_F(IecString, LongTextsAreWorkedOnUpToTheLengthLimit) {
  const std::string needle = "#needle#";
  const struct {
    size_t length;
    // A needle of 8 characters at 65527 ends exactly with character 65535 and is found as 65528;
    // one place further its last character falls outside and the answer is 0.
    size_t at;  // 0-based place of the needle
    uint32_t want;
  } finds[] = {
      {8000, 0, 1},       {8000, 2041, 2042}, {8000, 2044, 2045},    {8000, 2047, 2048}, {8000, 2048, 2049},
      {8000, 6137, 6138}, {8000, 6140, 6141}, {8000, 6144, 6145},    {8000, 7992, 7993}, {70000, 65527, 65528},
      {70000, 65528, 0},  {70000, 66000, 0},  {65535, 65527, 65528},
  };
  const struct {
    uint32_t l;
    uint32_t p;
    // From position 65530 up to the limit 65535 there are six characters, so six come back
    // although ten were asked for.
    size_t want;  // characters taken from P on
  } mids[] = {{10, 65530, 6}, {10, 65535, 1}, {1, 65535, 1}};
  for (bool wide : {false, true}) {
    for (const auto& c : finds) {
      SCOPED_TRACE(::testing::Message() << (wide ? "W" : "") << "FIND length " << c.length << " at " << c.at);
      std::string hay = Pattern(c.length);
      // Overwrites as many characters as it puts in, so the text keeps the length given in the
      // case.
      hay.replace(c.at, needle.size(), needle);
      const Arg in1(hay.c_str()), in2(needle.c_str());
      EXPECT_EQ(CallText("FIND", wide, in1.Address(wide), in2.Address(wide), 0, 0), c.want);
    }
    // Longer than 65535 characters, so that it is the limit and not the terminator that ends the
    // range.
    const Arg text(Pattern(70000).c_str());
    for (const auto& c : mids) {
      SCOPED_TRACE(::testing::Message() << (wide ? "W" : "") << "MID L=" << c.l << " P=" << c.p);
      const uint64_t r = CallText("MID", wide, text.Address(wide), 0, c.l, c.p);
      // substr counts from 0, hence P - 1.
      EXPECT_EQ(Result(r, wide), text.narrow.substr(c.p - 1, c.want));
    }
  }
}

// A text is read only as far as the result needs: an early occurrence is
// found in a text whose terminator lies beyond readable memory, and MID takes
// its range from such a text.
TEST_F(IecString, FindAndMidReadNoFurtherThanTheResultNeeds) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Two neighbouring pages. The second is made unreadable below, so a read of even one byte beyond
  // the first ends the test with a memory fault.
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(map) + page, page, PROT_NONE), 0);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "WSTRING" : "STRING");
    // The page is filled to its end with text and no terminator.
    const size_t units = wide ? page / 2 : page;
    // Replaces three letters by three, so the text still fills the page. The needle starts at
    // index 10, which is position 11 for FIND.
    const std::string text = Pattern(units).replace(10, 3, "#n#");
    if (wide) {
      const std::u16string w = Widen(text);
      // The number of units was halved for the wide form, so the copy is one page of bytes in both
      // branches.
      std::memcpy(map, w.data(), page);
    } else {
      std::memcpy(map, text.data(), page);
    }
    const Arg needle("#n#");
    EXPECT_EQ(CallText("FIND", wide, Addr(map), needle.Address(wide), 0, 0), 11u);
    // Characters 9 to 13 are "ij#n#". A MID that measured the whole text first would run into the
    // unreadable page.
    EXPECT_EQ(Result(CallText("MID", wide, Addr(map), 0, 5, 9), wide), text.substr(8, 5));
  }
  munmap(map, 2 * page);
}

// Results are cut to the buffer's capacity, whatever lengths and positions
// PLC code passes; the expected values are the uncut results cut.
TEST_F(IecString, ResultsAreCutToTheCapacityOfTheBuffer) {
  for (bool wide : {false, true}) {
    // The lengths of several arguments and positions follow from the capacity, which is why the
    // table is built anew for each form.
    const size_t cap = wide ? kWCap : kCap;
    SCOPED_TRACE(wide ? "WSTRING" : "STRING");
    const Arg s3000(Pattern(3000).c_str());
    // 3994 characters, or 1946 in the wide form. The first argument of CONCAT alone overfills the
    // buffer, and nothing of the second may show.
    const Arg s2000(Pattern(2 * cap - 100).c_str());
    // Seven characters short of full, so of the ten digits appended to it "0123456" still fits and
    // "789" is lost.
    const Arg nearFull(Pattern(cap - 7).c_str());
    const Arg digits("0123456789");
    const std::string& s = s3000.narrow;
    struct {
      const char* fn;
      const Arg& in1;
      const Arg& in2;
      uint32_t l;
      uint32_t p;
      // What the function would give without a limit, put together with std::string. The cut is
      // applied in the comparison, so the cases need not know the capacity.
      std::string uncut;
    } cases[] = {
        {"LEFT", s3000, digits, 3000, 0, s},
        {"RIGHT", s3000, digits, 2100, 0, s.substr(900)},
        {"MID", s3000, digits, 2500, 100, s.substr(99, 2500)},
        {"MID", s3000, digits, 50, 2990, s.substr(2989, 11)},
        {"MID", s3000, digits, 5, 0, s},
        {"CONCAT", s2000, s2000, 0, 0, s2000.narrow + s2000.narrow},
        {"CONCAT", nearFull, digits, 0, 0, nearFull.narrow + "0123456789"},
        {"INSERT", nearFull, digits, 0, static_cast<uint32_t>(cap - 7), nearFull.narrow + "0123456789"},
        {"INSERT", nearFull, digits, 0, 0, "0123456789" + nearFull.narrow},
        {"DELETE", s3000, digits, 100, 1, s.substr(100)},
        {"DELETE", s3000, digits, 1, 2999, s.substr(0, 2998) + s.substr(2999)},
        {"REPLACE", s3000, digits, 1, 1, "0123456789" + s.substr(1)},
        {"REPLACE", s3000, digits, 10, 2991, s.substr(0, 2990) + "0123456789"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.fn << " L=" << c.l << " P=" << c.p);
      const uint64_t r = CallText(c.fn, wide, c.in1.Address(wide), c.in2.Address(wide), c.l, c.p);
      // Where the change lies behind the capacity, as with DELETE at position 2999, the result
      // equals the start of the untouched text.
      EXPECT_EQ(Result(r, wide), c.uncut.substr(0, cap));
    }
  }
}

// LEN and WLEN count the whole text and give its length as a 16-bit number.
TEST_F(IecString, LengthsAreTakenAs16BitNumbers) {
  // Address 0 counts as length 0, which cannot be told from an empty text.
  EXPECT_EQ(CallIec("LEN", Sig::W_W, {0}), 0u);
  EXPECT_EQ(CallIec("WLEN", Sig::W_W, {0}), 0u);
  // An accented letter is one UTF-16 unit, so the three letters count as 3.
  EXPECT_EQ(CallIec("WLEN", Sig::W_W, {Addr(u"\u00E9t\u00E9")}), 3u);
  // The count is taken modulo 65536: 65535 is the largest length reported, 65536 characters give 0
  // and 70000 give 4464. The texts are built from std::string, so no result buffer is involved.
  const struct {
    size_t length;
    uint32_t expected;
  } cases[] = {{0, 0}, {3, 3}, {65535, 65535}, {65536, 0}, {70000, 70000 - 65536}};
  for (const auto& c : cases) {
    const std::string text(c.length, 'x');
    const std::u16string wide(c.length, u'x');
    EXPECT_EQ(CallIec("LEN", Sig::W_W, {Addr(text.c_str())}), c.expected) << c.length;
    EXPECT_EQ(CallIec("WLEN", Sig::W_W, {Addr(wide.c_str())}), c.expected) << c.length;
  }
}

// In-place work: the first text argument is the buffer itself (the previous
// result "ABCDE"), or another argument points into it.
TEST_F(IecString, ArgumentsInsideTheTaskBufferAreReadBeforeTheyAreOverwritten) {
  // The expected texts are those that would come out if the arguments had been copied beforehand.
  // INSERT at 0 has to move "ABCDE" up before "xy" goes to the front, and in CONCAT of the buffer
  // with itself the appended letters overwrite the terminator that marks the end of the second
  // text.
  const TextCase cases[] = {
      {"LEFT", kBuf0, nullptr, 2, 0, "AB"},
      {"LEFT", kBuf0, nullptr, 9, 0, "ABCDE"},
      {"RIGHT", kBuf0, nullptr, 2, 0, "DE"},
      {"MID", kBuf0, nullptr, 2, 2, "BC"},
      {"MID", kBuf0, nullptr, 2, 9, ""},
      {"CONCAT", kBuf0, "xy", 0, 0, "ABCDExy"},
      {"INSERT", kBuf0, "xy", 0, 2, "ABxyCDE"},
      {"INSERT", kBuf0, "xy", 0, 0, "xyABCDE"},
      {"DELETE", kBuf0, nullptr, 2, 2, "ADE"},
      {"DELETE", kBuf0, nullptr, 9, 2, "A"},
      {"REPLACE", kBuf0, "xy", 2, 2, "AxyDE"},
      {"REPLACE", kBuf0, "wxyz", 1, 2, "AwxyzCDE"},
      {"REPLACE", kBuf0, "w", 3, 1, "wDE"},
      // Later arguments in the buffer.
      {"CONCAT", "ab", kBuf0, 0, 0, "abABCDE"},
      {"INSERT", "abc", kBuf0, 0, 1, "aABCDEbc"},
      {"REPLACE", "abc", kBuf0, 1, 2, "aABCDEc"},
      {"CONCAT", kBuf0, kBuf0, 0, 0, "ABCDEABCDE"},
      {"INSERT", kBuf0, kBuf0, 0, 2, "ABABCDECDE"},
      {"REPLACE", kBuf0, kBuf0, 2, 2, "AABCDEDE"},
      {"REPLACE", kBuf0, kBuf2, 1, 1, "CDEBCDE"},
      // The first argument inside the buffer but not at its start.
      {"MID", kBuf1, nullptr, 2, 2, "CD"},
      {"LEFT", kBuf1, nullptr, 3, 0, "BCD"},
      {"CONCAT", kBuf2, kBuf0, 0, 0, "CDEABCDE"},
      {"INSERT", kBuf1, "xy", 0, 1, "BxyCDE"},
      {"DELETE", kBuf2, nullptr, 1, 1, "DE"},
  };
  for (bool wide : {false, true}) {
    for (const TextCase& c : cases) {
      SCOPED_TRACE(Describe(c, wide));
      // Two letters longer than what is taken, so the buffer holds "ABCDE" and no more because
      // LEFT ended the text there. The buffer is filled again for each case, since the previous
      // case changed it.
      const Arg source("ABCDEFG");
      const uint32_t buf = static_cast<uint32_t>(CallText("LEFT", wide, source.Address(wide), 0, 5, 0));
      ASSERT_NE(buf, 0u);
      // Bytes per character, needed to turn the marker offsets into addresses.
      const uint32_t unit = wide ? 2 : 1;
      // Compares pointers, so an ordinary text that happens to read "<buf>" would still be passed
      // as text. Whatever is not a marker falls through to the Arg made from it.
      auto resolve = [&](const char* a, const Arg& arg) -> uint32_t {
        if (a == kBuf0) return buf;
        if (a == kBuf1) return buf + unit;
        if (a == kBuf2) return buf + 2 * unit;
        return arg.Address(wide);
      };
      const Arg in1(c.in1), in2(c.in2);
      const uint64_t r = CallText(c.fn, wide, resolve(c.in1, in1), resolve(c.in2, in2), c.l, c.p);
      // The result lies at the start of the buffer, also when the first argument began one or two
      // characters into it.
      EXPECT_EQ(r, buf);
      EXPECT_EQ(Result(r, wide), c.want);
    }
  }
}

// Starts with no room left, so moving the tail up for INSERT or REPLACE must drop what falls off
// the end. INSERT at the capacity has no place for "xy" and changes nothing; one position earlier
// just the "x" fits.
TEST_F(IecString, InPlaceWorkOnAFullBufferStaysInsideIt) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "WSTRING" : "STRING");
    const size_t cap = wide ? kWCap : kCap;
    const Arg long3000(Pattern(3000).c_str());
    const std::string full = Pattern(cap);
    const Arg xy("xy");
    struct {
      const char* fn;
      uint32_t l;
      uint32_t p;
      std::string want;
    } cases[] = {
        {"CONCAT", 0, 0, full},
        {"INSERT", 0, 0, ("xy" + full).substr(0, cap)},
        {"INSERT", 0, static_cast<uint32_t>(cap), full},
        {"INSERT", 0, static_cast<uint32_t>(cap - 1), full.substr(0, cap - 1) + "x"},
        {"REPLACE", 1, 1, ("xy" + full.substr(1)).substr(0, cap)},
        {"DELETE", 1, 1, full.substr(1)},
        {"RIGHT", 3, 0, full.substr(cap - 3)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.fn << " L=" << c.l << " P=" << c.p);
      // Refilled for each case. Asking for 5000 of 3000 characters gives a text cut to exactly the
      // capacity, which the next line confirms before it is worked on.
      const uint32_t buf = static_cast<uint32_t>(CallText("LEFT", wide, long3000.Address(wide), 0, 5000, 0));
      ASSERT_EQ(Result(buf, wide), full);
      const uint64_t r = CallText(c.fn, wide, buf, xy.Address(wide), c.l, c.p);
      EXPECT_EQ(Result(r, wide), c.want);
    }
  }
}

// ST_STRING copies up to size characters and pads with zeros, so a text as long as the size is
// left without a terminator. ST_STRING_SAFE gives up the last place for one: "abcdef" into 3 bytes
// becomes "abc" with the first and "ab" plus a zero with the second.
TEST_F(IecString, AssignmentCopiesPadsAndOptionallyTerminates) {
  struct AssignCase {
    const char* fn;
    const char* src;
    uint32_t size;
    // Expected values with zeros in them are built with an explicit length, because a plain
    // literal would end at the first zero.
    std::string want;  // the 8 destination bytes afterwards; '*' = untouched
  };
  const AssignCase cases[] = {
      {"ST_STRING", "abc", 8, std::string("abc\0\0\0\0\0", 8)},
      {"ST_STRING", "abcdef", 3, "abc*****"},
      {"ST_STRING", "abc", 0, "********"},
      {"ST_STRING", nullptr, 4, "********"},
      {"ST_STRING", "", 2, std::string("\0\0******", 8)},
      {"ST_STRING_SAFE", "abcdef", 3, std::string("ab\0*****", 8)},
      {"ST_STRING_SAFE", "abc", 8, std::string("abc\0\0\0\0\0", 8)},
      {"ST_STRING_SAFE", "abc", 1, std::string("\0*******", 8)},
      {"ST_STRING_SAFE", "abc", 0, "********"},
  };
  for (const AssignCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fn << "(" << (c.src ? c.src : "NULL") << ", " << c.size << ")");
    char dst[8];
    // Filled with a character that the sources do not contain, so a write beyond the given size
    // shows up in the comparison.
    std::memset(dst, '*', sizeof dst);
    // The source address comes back whatever was copied, also for a null source or size 0.
    EXPECT_EQ(CallIec(c.fn, Sig::W_WWW, {Addr(c.src), Addr(dst), c.size}), Addr(c.src));
    EXPECT_EQ(std::string(dst, sizeof dst), c.want);
  }
  const char* src = "abc";
  // With no destination nothing is copied, yet the result is still the source address.
  EXPECT_EQ(CallIec("ST_STRING", Sig::W_WWW, {Addr(src), 0, 4}), Addr(src));

  // Source and destination overlapping.
  char both[8] = "abcd";
  // The destination starts one byte behind the source. A simple forward copy would read back the
  // "a" it has just written and fill the text with it; the original "abcd" and its zero must
  // arrive.
  CallIec("ST_STRING", Sig::W_WWW, {Addr(both), Addr(both + 1), 5});
  EXPECT_EQ(std::string(both, 6), std::string("aabcd\0", 6));

  char16_t w[6];
  std::fill(std::begin(w), std::end(w), u'*');
  // The size counts units: two letters and the zero fill three of them, and the other three stay
  // as they were.
  EXPECT_EQ(CallIec("ST_WSTRING_SAFE", Sig::W_WWW, {Addr(u"abcdef"), Addr(w), 3}), Addr(u"abcdef"));
  EXPECT_EQ(std::u16string(w, 6), std::u16string(u"ab\0***", 6));
  std::fill(std::begin(w), std::end(w), u'*');
  // A unit above the ASCII range is copied as it is, without the question mark that the
  // conversions put in.
  CallIec("ST_WSTRING_SAFE", Sig::W_WWW, {Addr(u"\u00E9"), Addr(w), 4});
  EXPECT_EQ(std::u16string(w, 6), std::u16string(u"\u00E9\0\0\0**", 6));
}

TEST_F(IecString, ComparisonsAreUnsignedAndFlagNullWith255) {
  struct CompareCase {
    const char16_t* a;  // NULL for a NULL argument; the STRING form narrows units below 256
    const char16_t* b;
    // Order of a against b, as -1, 0 or 1. The six expected answers are worked out from it.
    int sign;
    bool narrowToo;
  };
  const CompareCase cases[] = {
      {u"abc", u"abc", 0, true},
      {u"ab", u"abc", -1, true},
      {u"abc", u"ab", 1, true},
      {u"", u"", 0, true},
      {u"", u"a", -1, true},
      {u"\u00E9", u"z", 1, true},
      {u"a\u00E9", u"a\u0001", 1, true},
      {u"\uFFFF", u"\u7FFF", 1, false},
      {u"\u0100", u"\u00FF", 1, false},
  };
  const char* ops[] = {"EQ", "NE", "LE", "LT", "GE", "GT"};
  for (const CompareCase& c : cases) {
    // In the order of ops. For sign -1 the answers are 0, 1, 1, 1, 0, 0.
    const uint32_t want[6] = {c.sign == 0, c.sign != 0, c.sign <= 0, c.sign<0, c.sign >= 0, c.sign> 0};
    std::string na, nb;
    for (const char16_t* p = c.a; *p; ++p) na += static_cast<char>(*p);
    for (const char16_t* p = c.b; *p; ++p) nb += static_cast<char>(*p);
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE(::testing::Message() << ops[k] << " (" << Narrow(c.a) << ", " << Narrow(c.b) << ")");
      EXPECT_EQ(CallIec((std::string(ops[k]) + "_WSTRING").c_str(), Sig::W_WW, {Addr(c.a), Addr(c.b)}), want[k]);
      if (c.narrowToo) {
        EXPECT_EQ(CallIec((std::string(ops[k]) + "_STRING").c_str(), Sig::W_WW, {Addr(na.c_str()), Addr(nb.c_str())}),
                  want[k]);
      }
    }
  }
  for (const char* op : ops) {
    for (const char* form : {"_STRING", "_WSTRING"}) {
      const std::string name = std::string(op) + form;
      // 255 is neither of the regular answers 0 and 1. It is given by all six operators, even by
      // EQ and NE and when both sides are null.
      EXPECT_EQ(CallIec(name.c_str(), Sig::W_WW, {0, Addr(u"a")}), 255u) << name;
      EXPECT_EQ(CallIec(name.c_str(), Sig::W_WW, {Addr(u"a"), 0}), 255u) << name;
      EXPECT_EQ(CallIec(name.c_str(), Sig::W_WW, {0, 0}), 255u) << name;
    }
  }
}

struct ToTextCase {
  const char* fn;
  Sig sig;
  // Raw bits in every case: an integer, or the bit pattern of a REAL or LREAL.
  uint64_t value;
  // With a null format this picks the notation; LREAL_TO_STRING takes no such argument, and its
  // cases leave it 0.
  uint32_t type;
  const char* format;  // NULL: no format argument
  std::string want;
};

// With a null format the type code decides, and a code that does not suit the function gives an
// empty text. A format counts for more than the code: code 99 with "%d" still gives "5". It must
// hold exactly one conversion that suits the value, since %s would take the number for an address,
// %n would write to it and '*' would fetch an argument that was not passed.
TEST_F(IecString, NumbersBecomeTextByTypeOrByOneSuitableConversion) {
  // Even a literal "%%" makes the text empty. Field widths may go up to 2047; "ab%2047d" is
  // accepted, but its 2049 characters are cut to 2047 and the digit is lost. The 64-bit functions
  // want a 64-bit length such as ll or j and refuse "%d" and "%ld". Type code 16 writes a REAL
  // with more digits than 15: 0.1f becomes 0.1000000014901.
  const ToTextCase cases[] = {
      {"INT_TO_STRING", Sig::W_WWW, 255, 7, nullptr, "FF"},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "V=%03d", "V=005"},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "100%% %d", ""},
      {"INT_TO_STRING", Sig::W_WWW, static_cast<uint32_t>(-5), 1, nullptr, "-5"},
      {"INT_TO_STRING", Sig::W_WWW, static_cast<uint32_t>(-5), 2, nullptr, "-5"},
      {"INT_TO_STRING", Sig::W_WWW, static_cast<uint32_t>(-1), 5, "", "-1"},
      {"INT_TO_STRING", Sig::W_WWW, 0xFFFFFFFF, 10, nullptr, "4294967295"},
      {"INT_TO_STRING", Sig::W_WWW, 0xFFFF, 6, nullptr, "65535"},
      {"INT_TO_STRING", Sig::W_WWW, 0xBEEF, 11, nullptr, "BEEF"},
      {"INT_TO_STRING", Sig::W_WWW, 9, 0x109, nullptr, "9"},  // the type code is one byte
      {"INT_TO_STRING", Sig::W_WWW, 7, 8, nullptr, ""},
      {"INT_TO_STRING", Sig::W_WWW, 7, 12, nullptr, ""},
      {"INT_TO_STRING", Sig::W_WWW, 7, 15, nullptr, ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 99, "%d", "5"},
      {"INT_TO_STRING", Sig::W_WWW, 255, 9, "%x", "ff"},
      {"INT_TO_STRING", Sig::W_WWW, 8, 9, "%#o", "010"},
      {"INT_TO_STRING", Sig::W_WWW, 65, 9, "[%c]", "[A]"},
      {"INT_TO_STRING", Sig::W_WWW, 257, 9, "%hhd", "1"},
      {"INT_TO_STRING", Sig::W_WWW, static_cast<uint32_t>(-3), 9, "%ld", "-3"},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%-4d|", "5   |"},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%+.3i", "+005"},
      {"INT_TO_STRING", Sig::W_WWW, static_cast<uint32_t>(-1), 9, "%u", "4294967295"},
      // Formats that are not exactly one suitable conversion give an empty text.
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%s", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%n", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%*d", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%.*d", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%1$d", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%lld", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%f", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%p", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%m", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%lc", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%Ld", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%d%d", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "no conversion", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%5", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%2048d", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%.99999999999d", ""},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "%2047d", std::string(2046, ' ') + "5"},
      {"INT_TO_STRING", Sig::W_WWW, 5, 9, "ab%2047d", "ab" + std::string(2045, ' ')},
      {"REAL_TO_STRING", Sig::W_WWW, Fb(1.5f), 15, nullptr, "1.5"},
      {"REAL_TO_STRING", Sig::W_WWW, Fb(0.1f), 16, nullptr, "0.1000000014901"},
      {"REAL_TO_STRING", Sig::W_WWW, Fb(1e20f), 15, nullptr, "1e+20"},
      {"REAL_TO_STRING", Sig::W_WWW, 0x7FC00000u, 15, nullptr, "nan"},
      {"REAL_TO_STRING", Sig::W_WWW, 0xFF800000u, 15, nullptr, "-inf"},
      {"REAL_TO_STRING", Sig::W_WWW, Fb(1.5f), 9, nullptr, ""},
      {"REAL_TO_STRING", Sig::W_WWW, Fb(2.5f), 15, "%.2f", "2.50"},
      {"REAL_TO_STRING", Sig::W_WWW, Fb(2.5f), 0, "x=%lE", "x=2.500000E+00"},
      {"REAL_TO_STRING", Sig::W_WWW, Fb(2.5f), 15, "%a", "0x1.4p+1"},
      {"REAL_TO_STRING", Sig::W_WWW, Fb(2.5f), 15, "%d", ""},
      {"REAL_TO_STRING", Sig::W_WWW, Fb(2.5f), 15, "%Lf", ""},
      {"REAL_TO_STRING", Sig::W_WWW, Fb(2.5f), 15, "%f%%", ""},
      {"LREAL_TO_STRING", Sig::W_L, Db(0.1), 0, nullptr, "0.1"},
      {"LREAL_TO_STRING", Sig::W_L, Db(1e300), 0, nullptr, "1e+300"},
      {"LREAL_TO_STRING", Sig::W_L, Db(123456789012345.0), 0, nullptr, "1.234567890123e+14"},
      {"LREAL_TO_STRING", Sig::W_L, 0xFFF0000000000000ull, 0, nullptr, "-inf"},
      {"INT64_TO_STRING", Sig::W_LWW, static_cast<uint64_t>(-1), 12, nullptr, "-1"},
      {"INT64_TO_STRING", Sig::W_LWW, ~0ull, 13, nullptr, "18446744073709551615"},
      {"INT64_TO_STRING", Sig::W_LWW, 0xABCDEF0123456789ull, 14, nullptr, "ABCDEF0123456789"},
      {"INT64_TO_STRING", Sig::W_LWW, 5, 9, nullptr, ""},
      {"INT64_TO_STRING", Sig::W_LWW, 0x1234ull << 32, 12, "%016llx", "0000123400000000"},
      {"INT64_TO_STRING", Sig::W_LWW, static_cast<uint64_t>(-7), 12, "%jd!", "-7!"},
      {"INT64_TO_STRING", Sig::W_LWW, 5, 12, "%d", ""},
      {"INT64_TO_STRING", Sig::W_LWW, 5, 12, "%ld", ""},
      {"INT64_TO_STRING", Sig::W_LWW, 5, 12, "%llf", ""},
      {"INT64_TO_STRING", Sig::W_LWW, 5, 12, "%lln", ""},
  };
  for (const ToTextCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fn << "(" << c.value << ", " << c.type << ", "
                                      << (c.format ? c.format : "NULL") << ")");
    // LREAL_TO_STRING takes the value alone, so its case is called without the type and the
    // format.
    const uint64_t r =
        c.sig == Sig::W_L ? CallIec(c.fn, c.sig, {c.value}) : CallIec(c.fn, c.sig, {c.value, c.type, Addr(c.format)});
    // A refused format or type still gives an address, that of an empty text; 0 is kept for a task
    // without a buffer.
    ASSERT_NE(r, 0u);
    EXPECT_EQ(Str(r), c.want);
  }
}

// The formats here go through a short copy: the first ten units of "%d and more text" are "%d and
// mor", which prints "5 and mor". "and more %d" loses its d, leaving a bare '%' that is refused.
TEST_F(IecString, WStringFormsNarrowTheFormatAndCutTheirText) {
  struct WideCase {
    const char* fn;
    Sig sig;
    uint64_t value;
    uint32_t type;
    const char16_t* format;
    std::string want;
  };
  // The text limits differ by function. "%020d" of 0x80000000 makes 20 characters and keeps 19, so
  // the last digit is missing. The REAL form keeps 39 of the 40 characters that "%40.30f" makes.
  const WideCase cases[] = {
      {"INT_TO_WSTRING", Sig::W_WWW, 255, 7, nullptr, "FF"},
      {"INT_TO_WSTRING", Sig::W_WWW, 5, 9, u"V=%03d", "V=005"},
      {"INT_TO_WSTRING", Sig::W_WWW, 5, 9, u"100%% %d", ""},
      {"INT_TO_WSTRING", Sig::W_WWW, 5, 9, u"%s", ""},
      {"INT_TO_WSTRING", Sig::W_WWW, 7, 12, nullptr, ""},
      {"INT_TO_WSTRING", Sig::W_WWW, static_cast<uint32_t>(-5), 1, nullptr, "-5"},
      // The format is narrowed to 10 characters, the text cut to 19.
      {"INT_TO_WSTRING", Sig::W_WWW, 5, 9, u"%d and more text", "5 and mor"},
      {"INT_TO_WSTRING", Sig::W_WWW, 5, 9, u"and more %d", ""},
      {"INT_TO_WSTRING", Sig::W_WWW, 0x80000000u, 9, u"%020d", "-000000000214748364"},
      {"INT_TO_WSTRING", Sig::W_WWW, 5, 9, u"\u00E9%d", "?5"},
      {"REAL_TO_WSTRING", Sig::W_WWW, Fb(1.5f), 15, nullptr, "1.5"},
      {"REAL_TO_WSTRING", Sig::W_WWW, Fb(0.1f), 16, nullptr, "0.1000000014901"},
      {"REAL_TO_WSTRING", Sig::W_WWW, Fb(1.5f), 15, u"%40.30f", std::string(8, ' ') + "1.5" + std::string(28, '0')},
      {"REAL_TO_WSTRING", Sig::W_WWW, Fb(1.5f), 15, u"%d", ""},
      {"REAL_TO_WSTRING", Sig::W_WWW, Fb(1.5f), 5, nullptr, ""},
      {"LREAL_TO_WSTRING", Sig::W_L, Db(0.1), 0, nullptr, "0.1"},
      {"INT64_TO_WSTRING", Sig::W_LWW, ~0ull, 13, nullptr, "18446744073709551615"},
      {"INT64_TO_WSTRING", Sig::W_LWW, 0xABCDEF0123456789ull, 14, nullptr, "ABCDEF0123456789"},
      {"INT64_TO_WSTRING", Sig::W_LWW, 5, 12, u"<%lld>", "<5>"},
      {"INT64_TO_WSTRING", Sig::W_LWW, 5, 12, u"%d", ""},
  };
  for (const WideCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fn << "(" << c.value << ", " << c.type << ", "
                                      << (c.format ? Narrow(c.format) : "NULL") << ")");
    const uint64_t r =
        c.sig == Sig::W_L ? CallIec(c.fn, c.sig, {c.value}) : CallIec(c.fn, c.sig, {c.value, c.type, Addr(c.format)});
    ASSERT_NE(r, 0u);
    EXPECT_EQ(Narrow(WStr(r)), c.want);
  }
}

// The result goes to the same buffer that holds the format, so the format must be read to its end
// before the first character is written; otherwise "V=%d units" would be destroyed while in use.
TEST_F(IecString, AFormatInsideTheTaskBufferIsReadBeforeTheResultIsWritten) {
  const uint32_t f = static_cast<uint32_t>(CallIec("CONCAT", Sig::W_WW, {Addr("V=%d"), Addr(" units")}));
  ASSERT_EQ(Str(f), "V=%d units");
  EXPECT_EQ(Str(CallIec("INT_TO_STRING", Sig::W_WWW, {42, 9, f})), "V=42 units");
  // LEFT drops the semicolon, so the buffer holds "%.1f".
  const uint32_t g = static_cast<uint32_t>(CallIec("LEFT", Sig::W_WW, {Addr("%.1f;"), 4}));
  // 2.25 is exact in binary and lies midway between 2.2 and 2.3; the tie goes to the even digit.
  EXPECT_EQ(Str(CallIec("REAL_TO_STRING", Sig::W_WWW, {Fb(2.25f), 15, g})), "2.2");
  const uint32_t w = static_cast<uint32_t>(CallIec("WLEFT", Sig::W_WW, {Addr(u"%x"), 2}));
  EXPECT_EQ(Narrow(WStr(CallIec("INT_TO_WSTRING", Sig::W_WWW, {255, 9, w}))), "ff");
}

// Text to number: each case also runs through the WSTRING form on the widened
// text (WSTRING_TO_LREAL with type code 16).
struct ToNumberCase {
  const char* fn;
  const char* text;
  // Passed to the functions that take a type code; the 64-bit integer cases leave it 0.
  uint32_t type;
  uint64_t want;
};

// A failed conversion gives 0, the same as the text "0". The text has to be used up: leading
// blanks are skipped, but "7 " and "7x" fail. A value outside the type's range is refused, not
// cut, so with type code 2 "128" gives 0 while "127" and "-128" are accepted.
TEST_F(IecString, TextBecomesANumberOnlyWhenWhollyReadAndInRange) {
  // Widens without the sign, as a 32-bit result arrives: -128 is expected as 0xFFFFFF80.
  const auto i32 = [](int32_t v) { return static_cast<uint64_t>(static_cast<uint32_t>(v)); };
  // The base prefixes 2#, 8#, 16# and 0x work for the unsigned functions and must stand at the
  // very start; the signed ones refuse them. STRING_TO_REAL depends on the type code: "3.5e38",
  // too large for a REAL, gives 0 with 15 and infinity with 16. The subnormal 1e-310 has to pass,
  // although a C library may report it as a range error.
  const ToNumberCase cases[] = {
      {"STRING_TO_INT", "-129", 2, 0},
      {"STRING_TO_INT", "-128", 2, i32(-128)},
      {"STRING_TO_INT", "127", 2, 127},
      {"STRING_TO_INT", "128", 2, 0},
      {"STRING_TO_INT", "32768", 5, 0},
      {"STRING_TO_INT", "-32768", 5, i32(-32768)},
      {"STRING_TO_INT", "2147483647", 9, 2147483647},
      {"STRING_TO_INT", "2147483648", 9, 0},
      {"STRING_TO_INT", "-2147483648", 9, i32(INT32_MIN)},
      {"STRING_TO_INT", "-2147483649", 9, 0},
      {"STRING_TO_INT", "99999999999999999999999", 9, 0},
      {"STRING_TO_INT", " \t+7", 9, 7},
      {"STRING_TO_INT", "7 ", 9, 0},
      {"STRING_TO_INT", "7x", 9, 0},
      {"STRING_TO_INT", "", 9, 0},
      {"STRING_TO_INT", " ", 9, 0},
      {"STRING_TO_INT", "0x10", 9, 0},
      {"STRING_TO_INT", "16#10", 9, 0},
      {"STRING_TO_INT", "12", 3, 0},
      {"STRING_TO_INT", "12", 10, 0},
      {"STRING_TO_INT", "12", 0x109, 12},
      {"STRING_TO_INT", nullptr, 9, 0},
      {"STRING_TO_UINT", "16#FF", 4, 255},
      {"STRING_TO_UINT", "16#100", 4, 0},
      {"STRING_TO_UINT", "-1", 10, 0},
      {"STRING_TO_UINT", "1-", 10, 0},
      {"STRING_TO_UINT", "12 ", 10, 0},
      {"STRING_TO_UINT", " 12", 10, 12},
      {"STRING_TO_UINT", "2#1010", 3, 10},
      {"STRING_TO_UINT", "2#102", 3, 0},
      {"STRING_TO_UINT", "8#777", 6, 511},
      {"STRING_TO_UINT", "0x1F", 11, 31},
      {"STRING_TO_UINT", "0X1F", 11, 0},
      {"STRING_TO_UINT", " 16#1F", 11, 0},
      {"STRING_TO_UINT", "16#", 11, 0},
      {"STRING_TO_UINT", "4294967295", 10, 4294967295u},
      {"STRING_TO_UINT", "4294967296", 10, 0},
      {"STRING_TO_UINT", "16#FFFFFFFF", 11, 4294967295u},
      {"STRING_TO_UINT", "65535", 6, 65535},
      {"STRING_TO_UINT", "65536", 7, 0},
      {"STRING_TO_UINT", "12", 9, 0},
      {"STRING_TO_UINT", "", 10, 0},
      {"STRING_TO_UINT", nullptr, 10, 0},
      {"STRING_TO_REAL", "1.5", 15, Fb(1.5f)},
      {"STRING_TO_REAL", "1.5", 16, Fb(1.5f)},
      {"STRING_TO_REAL", "-3.4028234663852886e38", 15, 0xFF7FFFFFu},
      {"STRING_TO_REAL", "3.5e38", 15, 0},
      {"STRING_TO_REAL", "3.5e38", 16, 0x7F800000u},
      {"STRING_TO_REAL", "inf", 15, 0},
      {"STRING_TO_REAL", "-infinity", 16, 0xFF800000u},
      {"STRING_TO_REAL", "1e999", 16, 0},
      {"STRING_TO_REAL", "0x1p3", 15, Fb(8.0f)},
      {"STRING_TO_REAL", "nan", 15, 0x7FC00000u},
      {"STRING_TO_REAL", "1.5 ", 15, 0},
      {"STRING_TO_REAL", "1,5", 15, 0},
      {"STRING_TO_REAL", "", 15, 0},
      {"STRING_TO_REAL", "1.5", 9, 0},
      {"STRING_TO_REAL", nullptr, 15, 0},
      {"STRING_TO_LREAL", "0.1", 16, Db(0.1)},
      {"STRING_TO_LREAL", " -2.5e-3", 16, Db(-2.5e-3)},
      {"STRING_TO_LREAL", "1e999", 16, 0},
      {"STRING_TO_LREAL", "-inf", 16, 0xFFF0000000000000ull},
      {"STRING_TO_LREAL", "abc", 16, 0},
      {"STRING_TO_LREAL", "1e-310", 16, Db(1e-310)},
      {"STRING_TO_LINT", "9223372036854775807", 0, 0x7FFFFFFFFFFFFFFFull},
      {"STRING_TO_LINT", "9223372036854775808", 0, 0},
      {"STRING_TO_LINT", "-9223372036854775808", 0, 0x8000000000000000ull},
      {"STRING_TO_LINT", "1 ", 0, 0},
      {"STRING_TO_LINT", "16#10", 0, 0},
      {"STRING_TO_ULINT", "18446744073709551615", 0, ~0ull},
      {"STRING_TO_ULINT", "18446744073709551616", 0, 0},
      {"STRING_TO_ULINT", "16#FFFFFFFFFFFFFFFF", 0, ~0ull},
      {"STRING_TO_ULINT", "2#11", 0, 3},
      {"STRING_TO_ULINT", "-0", 0, 0},
      {"STRING_TO_ULINT", "8#9", 0, 0},
  };
  // The wide functions take the same arguments, apart from WSTRING_TO_LREAL, which wants a type
  // code that its STRING counterpart lacks.
  const std::map<std::string, std::pair<const char*, Sig>> wideForm = {
      {"STRING_TO_INT", {"WSTRING_TO_INT", Sig::W_WW}},   {"STRING_TO_UINT", {"WSTRING_TO_UINT", Sig::W_WW}},
      {"STRING_TO_REAL", {"WSTRING_TO_REAL", Sig::W_WW}}, {"STRING_TO_LREAL", {"WSTRING_TO_LREAL", Sig::L_WW}},
      {"STRING_TO_LINT", {"WSTRING_TO_LINT", Sig::L_W}},  {"STRING_TO_ULINT", {"WSTRING_TO_ULINT", Sig::L_W}},
  };
  for (const ToNumberCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fn << "(\"" << (c.text ? c.text : "NULL") << "\", " << c.type << ")");
    const std::string fn = c.fn;
    // Separates the functions with a type code and a 32-bit result from those that take just the
    // text and return 64 bits.
    const bool typed = fn == "STRING_TO_INT" || fn == "STRING_TO_UINT" || fn == "STRING_TO_REAL";
    const uint64_t r =
        typed ? CallIec(c.fn, Sig::W_WW, {Addr(c.text), c.type}) : CallIec(c.fn, Sig::L_W, {Addr(c.text)});
    EXPECT_EQ(r, c.want) << std::hex << "0x" << r;

    const Arg text(c.text);
    const auto& [wname, wsig] = wideForm.at(fn);
    // The type is handed over for all of them; the signatures with one argument leave it out.
    const uint64_t w = CallIec(wname, wsig, {text.Address(true), c.type});
    EXPECT_EQ(w, c.want) << wname << std::hex << " 0x" << w;
  }
}

TEST_F(IecString, WStringNumberParsingTestsUnitsAndUsesTheBuffer) {
  // The same text is read with type code 16 in the table above; with 15 the function refuses it
  // and gives 0.
  EXPECT_EQ(CallIec("WSTRING_TO_LREAL", Sig::L_WW, {Addr(u"0.1"), 15}), 0u);
  // Characters that count as digits elsewhere in Unicode do not count here.
  EXPECT_EQ(CallIec("WSTRING_TO_INT", Sig::W_WW, {Addr(u"1\u0661"), 9}), 0u);  // a non-ASCII digit
  EXPECT_EQ(CallIec("WSTRING_TO_UINT", Sig::W_WW, {Addr(u"\uFF11"), 10}), 0u);
  // The "-" test looks at every unit, also beyond the 2047 that are narrowed.
  std::u16string longText(2046, u'0');
  // 2046 zeros and a 7 make 2047 units, which just fits the narrowed copy, so the 7 is still read.
  longText += u"7";
  EXPECT_EQ(CallIec("WSTRING_TO_UINT", Sig::W_WW, {Addr(longText.c_str()), 10}), 7u);
  EXPECT_EQ(CallIec("WSTRING_TO_ULINT", Sig::L_W, {Addr(longText.c_str())}), 7u);
  // The minus sign now lies at index 3047. The narrowed part alone would still read as 7, so the 0
  // expected below can come only from the test over the whole text.
  longText += std::u16string(1000, u'0') + u"-";
  EXPECT_EQ(CallIec("WSTRING_TO_UINT", Sig::W_WW, {Addr(longText.c_str()), 10}), 0u);
  EXPECT_EQ(CallIec("WSTRING_TO_ULINT", Sig::L_W, {Addr(longText.c_str())}), 0u);
  // The text may be the task's buffer itself.
  const uint32_t buf = static_cast<uint32_t>(CallIec("WLEFT", Sig::W_WW, {Addr(u"-42x"), 3}));
  // The function narrows its text into the same buffer, which must not spoil the units it has yet
  // to read.
  EXPECT_EQ(CallIec("WSTRING_TO_INT", Sig::W_WW, {buf, 9}), static_cast<uint32_t>(-42));
  // Two blanks and "16#7F" are seven units. The call below skips the blanks by adding 4 bytes,
  // because a base prefix after a blank is refused.
  const uint32_t buf2 = static_cast<uint32_t>(CallIec("WLEFT", Sig::W_WW, {Addr(u"  16#7Fx"), 7}));
  EXPECT_EQ(CallIec("WSTRING_TO_UINT", Sig::W_WW, {buf2 + 4, 4}), 0x7Fu);
  // The call used the buffer as scratch space: the text there is narrowed now.
  EXPECT_EQ(Str(buf2), "16#7F");
}

// Both directions work unit by unit, and a unit above 0x7F becomes one '?', so the length is kept.
// 0x7F itself passes and 0x80 does not.
TEST_F(IecString, StringAndWStringConvertUnitByUnitWithQuestionMarks) {
  // The literal is split because a hex escape takes in the hex digits behind it, and 'b' is one.
  EXPECT_EQ(Narrow(WStr(CallIec("STRING_TO_WSTRING", Sig::W_W,
                                {Addr("a\xE9"
                                      "b\x7F")}))),
            "a?b\x7F");
  EXPECT_EQ(WStr(CallIec("STRING_TO_WSTRING", Sig::W_W, {Addr("a\xE9")})), u"a?");
  EXPECT_EQ(Str(CallIec("WSTRING_TO_STRING", Sig::W_W, {Addr(u"a\u00E9\u20ACb\u0080\u007F")})), "a??b?\x7F");
  EXPECT_EQ(WStr(CallIec("STRING_TO_WSTRING", Sig::W_W, {0})), u"");
  EXPECT_EQ(Str(CallIec("WSTRING_TO_STRING", Sig::W_W, {0})), "");

  const std::string s3000 = Pattern(3000);
  // Each direction is cut by the capacity of its target: 1023 units here, 2047 characters in the
  // opposite direction.
  EXPECT_EQ(Narrow(WStr(CallIec("STRING_TO_WSTRING", Sig::W_W, {Addr(s3000.c_str())}))), s3000.substr(0, kWCap));
  const std::u16string w3000 = Widen(s3000);
  EXPECT_EQ(Str(CallIec("WSTRING_TO_STRING", Sig::W_W, {Addr(w3000.c_str())})), s3000.substr(0, kCap));
  // 1500 lies between the two capacities, so it has to come through whole; a cut at the wide limit
  // would show here.
  const std::u16string w1500 = Widen(s3000.substr(0, 1500));
  EXPECT_EQ(Str(CallIec("WSTRING_TO_STRING", Sig::W_W, {Addr(w1500.c_str())})), s3000.substr(0, 1500));

  // In place, at the buffer's start and inside it.
  uint32_t buf = static_cast<uint32_t>(CallIec("LEFT", Sig::W_WW, {Addr("hello"), 5}));
  // In the buffer each byte grows to two. Writing from the front would overwrite letters not yet
  // read: the second unit covers the bytes of the first two "l".
  EXPECT_EQ(WStr(CallIec("STRING_TO_WSTRING", Sig::W_W, {buf})), u"hello");
  buf = static_cast<uint32_t>(CallIec("LEFT", Sig::W_WW, {Addr("hello"), 5}));
  // The source starts one byte into the buffer, an odd offset, while the result goes to its start.
  // The buffer is filled anew before each of these calls, since the last conversion changed it.
  EXPECT_EQ(WStr(CallIec("STRING_TO_WSTRING", Sig::W_W, {buf + 1})), u"ello");
  buf = static_cast<uint32_t>(CallIec("LEFT", Sig::W_WW, {Addr(s3000.c_str()), 3000}));
  // From offset 1000 the full buffer still holds 1047 characters, more than the 1023 that the
  // result takes.
  EXPECT_EQ(Narrow(WStr(CallIec("STRING_TO_WSTRING", Sig::W_W, {buf + 1000}))), s3000.substr(1000, kWCap));
  buf = static_cast<uint32_t>(CallIec("WLEFT", Sig::W_WW, {Addr(u"h\u00E9llo"), 5}));
  EXPECT_EQ(Str(CallIec("WSTRING_TO_STRING", Sig::W_W, {buf})), "h?llo");
  buf = static_cast<uint32_t>(CallIec("WLEFT", Sig::W_WW, {Addr(u"hello"), 5}));
  // Four bytes are two wide units, so the text starts at the first "l".
  EXPECT_EQ(Str(CallIec("WSTRING_TO_STRING", Sig::W_W, {buf + 4})), "llo");
}

// ---- Result buffers ----

TEST_F(IecString, ATaskKeepsItsBufferAndEachResultReplacesTheLast) {
  // The two calls run under the same task, so the second reuses the buffer of the first.
  const uint64_t a = CallIec("LEFT", Sig::W_WW, {Addr("ABC"), 2});
  const uint64_t b = CallIec("LEFT", Sig::W_WW, {Addr("XYZ"), 1});
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a, b);
  // The first address now shows the second text. A caller who needs a result longer has to copy it
  // before the next call.
  EXPECT_EQ(Str(a), "X");
  // Number texts and wide texts go to the same address, so the task has one buffer for all forms
  // and not one for each.
  EXPECT_EQ(CallIec("INT_TO_STRING", Sig::W_WWW, {1, 9, 0}), a);
  EXPECT_EQ(CallIec("WCONCAT", Sig::W_WW, {Addr(u"a"), Addr(u"b")}), a);
}

// There are three buffers, and a task takes one with its first text result and keeps it. When they
// are gone a further task gets address 0 from the text functions until a release.
TEST_F(IecString, AFourthTaskGetsNoBufferUntilTheBuffersAreReleased) {
  std::set<uint64_t> seen;
  for (uint32_t task : {7u, 8u, 9u}) {
    SetCurrentTask(task);
    const uint64_t r = CallIec("CONCAT", Sig::W_WW, {Addr("a"), Addr("b")});
    ASSERT_NE(r, 0u);
    // insert reports false if an address was handed out before, so this proves that the tasks do
    // not share.
    EXPECT_TRUE(seen.insert(r).second);
  }
  SetCurrentTask(10);
  EXPECT_EQ(CallIec("LEFT", Sig::W_WW, {Addr("ABC"), 2}), 0u);
  EXPECT_EQ(CallIec("CONCAT", Sig::W_WW, {Addr("a"), Addr("b")}), 0u);
  EXPECT_EQ(CallIec("INT_TO_STRING", Sig::W_WWW, {1, 9, 0}), 0u);
  EXPECT_EQ(CallIec("INT64_TO_WSTRING", Sig::W_LWW, {1, 12, 0}), 0u);
  EXPECT_EQ(CallIec("STRING_TO_WSTRING", Sig::W_W, {Addr("a")}), 0u);
  EXPECT_EQ(CallIec("WSTRING_TO_STRING", Sig::W_W, {Addr(u"a")}), 0u);
  // The WSTRING-to-number functions need the buffer as scratch space; the
  // STRING ones and the functions without a text result do not.
  EXPECT_EQ(CallIec("WSTRING_TO_INT", Sig::W_WW, {Addr(u"12"), 9}), 0u);
  EXPECT_EQ(CallIec("WSTRING_TO_LREAL", Sig::L_WW, {Addr(u"1.5"), 16}), 0u);
  EXPECT_EQ(CallIec("STRING_TO_INT", Sig::W_WW, {Addr("12"), 9}), 12u);
  EXPECT_EQ(CallIec("FIND", Sig::W_WW, {Addr("abc"), Addr("c")}), 3u);
  EXPECT_EQ(CallIec("EQ_STRING", Sig::W_WW, {Addr("abc"), Addr("abc")}), 1u);

  SetCurrentTask(8);
  // A task that already owns a buffer is still served while the others are turned away.
  EXPECT_TRUE(seen.count(CallIec("LEFT", Sig::W_WW, {Addr("ABC"), 2})));

  // Ends the ownership of all three, so the task refused above now gets one.
  IecReleaseStringBuffers();
  SetCurrentTask(10);
  EXPECT_NE(CallIec("LEFT", Sig::W_WW, {Addr("ABC"), 2}), 0u);
}

TEST_F(IecString, CallersOutsideAPlcTaskGetNoBuffer) {
  // A caller that reports no task must not use up a buffer. Functions that need one for their work
  // answer 0, as the number parsing below shows.
  SetCurrentTask(kIecNoTask);
  EXPECT_EQ(CallIec("LEFT", Sig::W_WW, {Addr("ABC"), 2}), 0u);
  EXPECT_EQ(CallIec("WSTRING_TO_UINT", Sig::W_WW, {Addr(u"12"), 10}), 0u);
  // Back to a valid task, so the 0 that follows is due to the missing source and not to the task
  // number.
  SetCurrentTask(1);
  IecSetTaskIdSource(nullptr);
  EXPECT_EQ(CallIec("LEFT", Sig::W_WW, {Addr("ABC"), 2}), 0u);
  // Needs no buffer and therefore works without knowing the task.
  EXPECT_EQ(CallIec("LEN", Sig::W_W, {Addr("ABC")}), 3u);
}

// Tasks on their own threads race for the three buffers: no two tasks ever
// share one, and every result a task reads back is its own.
TEST_F(IecString, ConcurrentTasksNeverShareABuffer) {
  // More tasks than the three buffers, so they compete and five of them have to go without.
  constexpr int kTasks = 8;
  constexpr int kCalls = 2000;
  std::atomic<int> wrong{0};
  // Given its full size before the threads start, so no element moves. A thread writes to its own
  // element alone, which needs no lock.
  std::vector<uint64_t> owned(kTasks, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kTasks; ++t) {
    // t is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([t, &wrong, &owned] {
      SetCurrentTask(100 + t);
      for (int i = 0; i < kCalls; ++i) {
        // Calls stay below 1000000, so no two tasks ever write the same number, and a foreign text
        // is recognised as wrong.
        const uint32_t v = static_cast<uint32_t>(t * 1000000 + i);
        const uint64_t r = CallIec("INT_TO_STRING", Sig::W_WWW, {v, 10, 0});
        // This task came too late for a buffer. That is allowed and not counted as an error.
        if (r == 0) continue;
        // Read back after the call returned: if another task had the same buffer, its number could
        // be standing here.
        if (Str(r) != std::to_string(v)) wrong.fetch_add(1);
        // Once a task has a buffer, its address must not change from call to call.
        if (owned[t] != 0 && owned[t] != r) wrong.fetch_add(1);
        owned[t] = r;
      }
    });
  }
  // Joined before owned is read, so the writes of the threads are complete and visible.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  std::set<uint64_t> distinct;
  int withBuffer = 0;
  for (uint64_t r : owned) {
    if (r == 0) continue;
    ++withBuffer;
    distinct.insert(r);
  }
  // Nothing is released during the run, so exactly three tasks end up as owners. Fewer would mean
  // that a buffer was lost in the race.
  EXPECT_EQ(withBuffer, 3);
  // Three owners with three different addresses, so none was given out twice.
  EXPECT_EQ(distinct.size(), 3u);
}

}  // namespace
