/*
 * Checks that KwIsTrueText accepts three exact spellings and rejects near misses in case, spacing
 * or length.
 */
#include <gtest/gtest.h>

#include "kw_text.h"

TEST(KwIsTrueText, OnlyThreeExactTextsAreTrue) {
  for (const char* t : {"yes", "true", "1"}) EXPECT_EQ(KwIsTrueText(t), 1) << t;
  for (const char* t : {"", "no", "false", "0", "YES", "True", "TRUE", "yes ", " 1", "11", "y", "on", "2"})
    EXPECT_EQ(KwIsTrueText(t), 0) << '"' << t << '"';
}
