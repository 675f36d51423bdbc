// The caret: where it is placed for left- and right-aligned text, and the
// pixels it covers come back when it moves or hides.
#include <gtest/gtest.h>

#include "HmiCaret.h"
#include "HmiFont.h"
#include "KeyboardFixture.h"

namespace {

using namespace kbdtest;

class CaretTest : public KeyboardTest {
 protected:
  void SetUp() override {
    KeyboardTest::SetUp();
    ASSERT_EQ(Video_AddFontUnicode(keyboard.font.data(), 0, 0), 1u);
    ASSERT_EQ(Video_SetFont(AddressOf(keyboard.font.data())), 1u);
    HmiCaretSetColour(0xFF0000);
    HmiCaretSetSize(6, 8);
  }
  void TearDown() override {
    HmiCaretRemove();
    KeyboardTest::TearDown();
  }
};

TEST_F(CaretTest, PlacedUnderTheCharacter) {
  struct Case {
    int32_t x0;
    uint32_t position;
    const char* text;
    uint32_t mode;
    int32_t x;
  };
  const Case cases[] = {
      {20, 0, "abab", 32, 20},  // left-aligned, first cell
      {20, 2, "abab", 32, 32},  // two cells of 6 further
      {20, 4, "abab", 32, 44},  // behind the text
      {80, 3, "abab", 8, 75},   // right-aligned, last character: x0 + 1 - 6
      {80, 0, "abab", 8, 57},   // x0 + 1 - 24
      {80, 9, "abab", 8, 75},   // limited to the last character
  };
  HmiCaretMove(0, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " " << c.position << " mode " << c.mode);
    HmiCaretPlace(c.x0, c.position, c.text, c.mode);
    int32_t x = 0, y = 0;
    uint32_t w = 0;
    HmiCaretState(&x, &y, &w, nullptr);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, 30 + 8 - 2);
    EXPECT_EQ(w, 6u);
  }
}

TEST_F(CaretTest, MovingAndHidingPutThePixelsBack) {
  const std::vector<uint32_t> before = Pixels();
  HmiCaretMove(10, 10);
  HmiCaretShow(1);
  const std::vector<uint32_t> shown = Pixels();
  EXPECT_NE(shown, before);
  EXPECT_EQ(HmiColorOfPixel(screen.screen().pixels[(10 + 6) * kW + 10]), 0xFF0000u);
  HmiCaretMove(40, 10);
  HmiCaretShow(1);
  EXPECT_EQ(HmiColorOfPixel(screen.screen().pixels[(10 + 6) * kW + 10]), kPageColor);
  HmiCaretPlace(40, 1, "ab", 32);
  HmiCaretShow(1);
  HmiCaretShow(0);
  EXPECT_EQ(Pixels(), before);
  // The transparent colour draws nothing.
  HmiCaretSetColour(kHmiTransparent);
  HmiCaretShow(1);
  EXPECT_EQ(Pixels(), before);
  HmiCaretShow(0);
}

}  // namespace
