// The conventions that every control follows: typed reads and writes of the
// program's variables for every type and at the edges of saturation, BOOL
// words, text and bitmap references, and the registries.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "FakeExecApi.h"
#include "HmiBitmap.h"
#include "HmiControl.h"
#include "HmiLanguage.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"

namespace {

// Checks helpers that take 32-bit words which may hold a value, an address or an index, so local
// buffers are turned into such words before each call. Typed reads and writes run from tables over
// buffers filled with 0xEE, where a wrong offset or width shows up as a changed result or a
// damaged neighbour. Reference tests share process-wide language and bitmap settings, which their
// fixture resets after each test. Registry tests cover order, capacity and clearing, then let one
// thread read while another adds.
uint32_t Addr(const void* p) { return AddressOf(p); }

// --- Typed reads -------------------------------------------------------------

struct ReadCase {
  uint32_t type;
  uint8_t bytes[4];  // element 1 of the array (element 0 is all 0xEE)
  // Compared exactly, so it must be the nearest float: 0xFFFFFFFF does not fit a float's 24-bit
  // significand and becomes 4294967296.
  float expected;
};

TEST(TypedValueRead, EveryTypeReadsItsWidthAndSignFromTheIndexedElement) {
  // clang-format off
  const ReadCase cases[] = {
      {kHmiTypeBool,  {0x01, 0xEE, 0xEE, 0xEE}, 1.0f},
      {kHmiTypeSint,  {0xFE, 0xEE, 0xEE, 0xEE}, -2.0f},
      {kHmiTypeUsint, {0xFE, 0xEE, 0xEE, 0xEE}, 254.0f},
      {kHmiTypeByte,  {0x80, 0xEE, 0xEE, 0xEE}, 128.0f},
      {kHmiTypeInt,   {0x18, 0xFC, 0xEE, 0xEE}, -1000.0f},
      {kHmiTypeUint,  {0x18, 0xFC, 0xEE, 0xEE}, 64536.0f},
      {kHmiTypeWord,  {0xFF, 0xFF, 0xEE, 0xEE}, 65535.0f},
      {kHmiTypeDint,  {0x60, 0x79, 0xFE, 0xFF}, -100000.0f},
      {kHmiTypeUdint, {0xA0, 0x86, 0x01, 0x00}, 100000.0f},
      {kHmiTypeDword, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967296.0f},
      {kHmiTypeReal,  {0x00, 0x00, 0xC0, 0xBF}, -1.5f},
  };
  // clang-format on
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.type);
    // Relies on the numeric order of the type codes: up to kHmiTypeByte one byte, up to
    // kHmiTypeWord two, and the rest of the table four. A new row must fit that order.
    const uint32_t width = c.type <= kHmiTypeByte ? 1 : c.type <= kHmiTypeWord ? 2 : 4;
    // Two elements, the second at an odd address: reads must not assume
    // alignment.
    alignas(4) uint8_t memory[1 + 8];
    memset(memory, 0xEE, sizeof memory);
    // Element 1 starts one width past the odd base, at offset 3 for INT and 5 for DINT. The widest
    // case ends at byte 9, exactly the buffer's size.
    memcpy(memory + 1 + width, c.bytes, width);
    EXPECT_EQ(HmiReadTypedValue(c.type, Addr(memory + 1), 1, 0), c.expected);
  }
}

TEST(TypedValueRead, LiteralsAddressZeroAndUnhandledCodes) {
  uint8_t byte = 7;
  // The last argument selects signedness for literals: the same word 0xFFFFFFFF reads as -1 when
  // it is 1 and as 4294967296 when it is 0.
  EXPECT_EQ(HmiReadTypedValue(kHmiTypeLiteral, 0xFFFFFFFFu, 0, 1), -1.0f);
  EXPECT_EQ(HmiReadTypedValue(kHmiTypeLiteral, 0xFFFFFFFFu, 0, 0), 4294967296.0f);
  EXPECT_EQ(HmiReadTypedValue(kHmiTypeLiteral, 42, 5, 0), 42.0f);  // the index is not used
  EXPECT_EQ(HmiReadTypedValue(kHmiTypeUsint, 0, 0, 0), 0.0f);
  // The byte at the address holds 7, so a result of 0 shows that its content did not leak through
  // for these codes.
  for (uint32_t type : {0u, 8u, 12u, 13u, 14u, 16u, 17u, 18u, 20u, 255u}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(HmiReadTypedValue(type, Addr(&byte), 0, 0), 0.0f);
  }
}

// --- Typed writes ------------------------------------------------------------

struct WriteCase {
  uint32_t type;
  float value;
  uint32_t stored;  // the low bytes by the type's width
};

// Limits apply at 32 bits, not at the target's width, and narrowing then just drops high bits.
// USINT 300 is 0x12C and stores 0x2C, which is 44, while 5.0e9 first becomes 0xFFFFFFFF and stores
// 0xFF. Negative values for unsigned types become 0, and so does NaN.
TEST(TypedValueWrite, ConvertsTowardZeroSaturatesAndStoresTheLowBitsByWidth) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // clang-format off
  const WriteCase cases[] = {
      {kHmiTypeUsint, -3.7f,   0},
      {kHmiTypeInt,   -3.7f,   0xFFFD},
      {kHmiTypeUsint, 300.0f,  44},
      {kHmiTypeSint,  -128.9f, 0x80},
      {kHmiTypeSint,  200.0f,  0xC8},
      {kHmiTypeBool,  1.0f,    1},
      {kHmiTypeByte,  255.99f, 255},
      {kHmiTypeUint,  65536.0f, 0},
      {kHmiTypeWord,  -1.0f,   0},
      {kHmiTypeDint,  -2147483648.0f, 0x80000000u},
      {kHmiTypeDint,  3.0e9f,  0x7FFFFFFFu},   // saturates at the signed limit
      {kHmiTypeDint,  -3.0e9f, 0x80000000u},
      {kHmiTypeDint,  inf,     0x7FFFFFFFu},
      {kHmiTypeDint,  -inf,    0x80000000u},
      {kHmiTypeUdint, 5.0e9f,  0xFFFFFFFFu},   // saturates at the unsigned limit
      {kHmiTypeUdint, 4294967040.0f, 0xFFFFFF00u},
      {kHmiTypeDword, -5.0e9f, 0},
      {kHmiTypeUsint, 5.0e9f,  0xFF},          // the low byte of 0xFFFFFFFF
      {kHmiTypeInt,   3.0e9f,  0xFFFF},        // the low half of 0x7FFFFFFF
      {kHmiTypeDint,  nan,     0},
      {kHmiTypeUdint, nan,     0},
      {kHmiTypeUsint, nan,     0},
  };
  // clang-format on
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " value " << c.value);
    const uint32_t width = c.type <= kHmiTypeByte ? 1 : c.type <= kHmiTypeWord ? 2 : 4;
    // Leaves one guard byte before a four-byte value and one after it; the whole-buffer comparison
    // catches a write that strays into either.
    uint8_t memory[6];
    memset(memory, 0xEE, sizeof memory);
    HmiWriteTypedValue(c.type, Addr(memory + 1), c.value);
    uint8_t expected[6];
    memset(expected, 0xEE, sizeof expected);
    // Lays the value out low byte first: INT -3.7 has stored 0xFFFD, giving 0xFD at index 1 and
    // 0xFF at index 2.
    for (uint32_t i = 0; i < width; ++i) expected[1 + i] = static_cast<uint8_t>(c.stored >> (8 * i));
    EXPECT_EQ(0, memcmp(memory, expected, sizeof memory));
  }
}

TEST(TypedValueWrite, RealStoresTheFloatAndOtherCodesStoreNothing) {
  uint8_t memory[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  HmiWriteTypedValue(kHmiTypeReal, Addr(memory), -1.5f);
  EXPECT_EQ(LeGet32(memory), 0xBFC00000u);
  for (uint32_t type : {0u, 8u, 12u, 13u, 14u, 16u, 17u, 19u, 20u}) {
    SCOPED_TRACE(type);
    memset(memory, 0xEE, sizeof memory);
    HmiWriteTypedValue(type, Addr(memory), 1.0f);
    EXPECT_EQ(LeGet32(memory), 0xEEEEEEEEu);
  }
  HmiWriteTypedValue(kHmiTypeDint, 0, 1.0f);  // address 0: nothing, no crash
}

// --- BOOL words and references ----------------------------------------------

TEST(BoolWord, ZeroAndOneAreLiteralsLargerWordsAreAddresses) {
  uint8_t flag = 0;
  EXPECT_EQ(HmiReadBoolWord(0), 0);
  EXPECT_EQ(HmiReadBoolWord(1), 1);
  EXPECT_EQ(HmiReadBoolWord(Addr(&flag)), 0);
  flag = 1;
  EXPECT_TRUE(HmiBoolWordTrue(Addr(&flag)));
  flag = 0x80;  // any nonzero byte is TRUE
  EXPECT_TRUE(HmiBoolWordTrue(Addr(&flag)));
}

class References : public ::testing::Test {
 protected:
  void SetUp() override { KwModSetApi(&core.api); }
  // The language, the two flags and the bitmap lists outlive a test object, so they are reset
  // here. The API pointer is cleared last, keeping the fake installed during the cleanup and
  // leaving no pointer to core once the fixture is destroyed.
  void TearDown() override {
    HmiFreeLanguage();
    Video_SetStrAndEnumsOnTgt(0);
    Video_SetBitmapsOnTgt(0);
    HmiFreeBitmapLists(1);
    KwModSetApi(nullptr);
  }
  FakeExecApi core;
};

TEST_F(References, TextIsTheLanguageStringOnlyWhenFlagged) {
  static const char strings[] = "zero\0one\0";
  HmiLoadLanguageBlocks(strings, sizeof strings, nullptr, 0);
  const char* literal = "literal";
  EXPECT_EQ(HmiResolveText(Addr(literal), false), Addr(literal));
  // The result is a 32-bit word, so it is widened to pointer size before the cast.
  EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(HmiResolveText(1, true))), "one");
  EXPECT_EQ(HmiResolveText(7, true), 0u);  // past the strings
}

TEST_F(References, BitmapIsAHandleUnlessBitmapsAreTakenByName) {
  // Static storage keeps the record alive until TearDown frees the bitmap lists, after the test
  // body's locals are gone.
  alignas(4) static uint8_t record[12 + 4];
  LePut32(record, 1);
  LePut32(record + 4, 1);
  ASSERT_EQ(Video_AddExternalBmp("lamp", record), 1u);
  // A separate array from the literal used at registration, so the lookup has to match the text
  // and not the pointer.
  static const char name[] = "lamp";
  EXPECT_EQ(HmiResolveBitmap(Addr(record)), Addr(record));
  Video_SetBitmapsOnTgt(1);
  EXPECT_EQ(HmiResolveBitmap(Addr(name)), Addr(record));
  EXPECT_EQ(HmiResolveBitmap(0), 0u);
}

// --- Registries ----------------------------------------------------------------

TEST(Registry, KeepsTheOrderRefusesWhenFullAndEmptiesOnClear) {
  HmiRegistry r(3);
  for (uint32_t a : {0x100u, 0x200u, 0x300u}) EXPECT_TRUE(r.add(a, 5));
  EXPECT_FALSE(r.add(0x400, 5));
  ASSERT_EQ(r.count(), 3u);
  HmiRegistry::Entry e{};
  ASSERT_TRUE(r.entry(2, &e));
  EXPECT_EQ(e.address, 0x300u);
  EXPECT_EQ(e.version, 5);
  // With three entries the last valid index is 2. Past it, entry() reports failure, while
  // address() returns 0.
  EXPECT_FALSE(r.entry(3, &e));
  EXPECT_EQ(r.address(3), 0u);
  r.clear();
  EXPECT_EQ(r.count(), 0u);
  EXPECT_TRUE(r.add(0x500, 1));
  EXPECT_EQ(r.address(0), 0x500u);
}

TEST(Registry, ForgettingTheControlsEmptiesEveryFamily) {
  HmiRegistry& buttons = HmiFamilyRegistry(HmiFamily::Button);
  HmiRegistry& boxes = HmiFamilyRegistry(HmiFamily::CheckBox);
  EXPECT_EQ(buttons.capacity(), 1000u);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_TRUE(buttons.add(0x1000 + i, 5));
  // Button is full at 1000 entries, yet CheckBox still accepts one, so capacity is counted per
  // family.
  EXPECT_FALSE(buttons.add(0x9999, 5));
  EXPECT_TRUE(boxes.add(0x2000, 1));
  HmiForgetControls();
  EXPECT_EQ(buttons.count(), 0u);
  EXPECT_EQ(boxes.count(), 0u);
}

// A reader on another thread (the touch dispatch) never sees an entry that
// is counted but not yet stored: every registry starts with zero words, and
// the reader follows the writer from one fresh registry to the next.
TEST(Registry, AReaderNeverSeesAHalfMadeEntry) {
  constexpr int kRounds = 20;
  std::vector<std::unique_ptr<HmiRegistry>> registries;
  // All registries exist before the reader starts, so the vector cannot reallocate while the other
  // thread indexes it.
  for (int i = 0; i < kRounds; ++i) registries.push_back(std::make_unique<HmiRegistry>());
  std::atomic<int> current{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> torn{false};
  std::thread reader([&] {
    while (!stop.load()) {
      // Loaded once per pass, so the count and the entries come from the same registry even if the
      // writer moves on.
      const HmiRegistry& r = *registries[current.load()];
      const uint32_t n = r.count();
      for (uint32_t i = 0; i < n; ++i) {
        HmiRegistry::Entry e{};
        // The writer stores addresses from 0x10000 up and version 5, so a zero in either field
        // means the entry was counted before it was filled.
        if (r.entry(i, &e) && (e.address == 0 || e.version == 0)) torn.store(true);
      }
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    // Published before filling, so the reader can watch the registry grow from empty.
    current.store(round);
    for (uint32_t i = 0; i < HmiRegistry::kMaxEntries; ++i) registries[round]->add(0x10000u + i, 5);
  }
  // Must precede join(), because the reader loops until it sees this flag.
  stop.store(true);
  reader.join();
  EXPECT_FALSE(torn.load());
}

}  // namespace
