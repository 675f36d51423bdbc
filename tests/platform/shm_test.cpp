// Shared memory through the platform layer: a segment's life from creation
// to removal, and the answers for keys and ids that name no segment. Keys are
// made from the process id, so parallel test programs do not meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "kw_dev_shm.h"

namespace {

int32_t TestKey(int n) { return static_cast<int32_t>(0x4B570000 ^ (static_cast<uint32_t>(getpid()) << 4) ^ n); }

TEST(PlatformShm, SegmentLivesUntilRemovedAndItsLastUserDetaches) {
  const int32_t key = TestKey(1);
  ASSERT_LT(KwShmFind(key), 0) << "a segment of the test key is left over";
  const int id = KwShmGet(key, 4096, 0600);
  ASSERT_GE(id, 0);
  EXPECT_EQ(KwShmGet(key, 4096, 0600), id) << "the existing segment";
  EXPECT_LT(KwShmGet(key, 8192, 0600), 0) << "an existing segment is never grown";
  EXPECT_EQ(KwShmFind(key), id);
  size_t size = 0;
  ASSERT_TRUE(KwShmSize(id, &size));
  EXPECT_EQ(size, 4096u);

  auto* writer = static_cast<char*>(KwShmAttach(id));
  ASSERT_NE(writer, nullptr);
  strcpy(writer, "through the segment");
  const auto* reader = static_cast<const char*>(KwShmAttach(id, true));
  ASSERT_NE(reader, nullptr);
  EXPECT_STREQ(reader, "through the segment");
  KwShmDetach(reader);

  EXPECT_FALSE(KwShmRemoved(id));
  EXPECT_TRUE(KwShmRemove(id));
  EXPECT_TRUE(KwShmRemoved(id)) << "marked while still attached";
  EXPECT_STREQ(writer, "through the segment") << "an attached user keeps its memory";
  KwShmDetach(writer);
  EXPECT_LT(KwShmFind(key), 0);
  EXPECT_TRUE(KwShmRemoved(id));
}

TEST(PlatformShm, NoSegmentGivesFailuresNotCrashes) {
  const int32_t key = TestKey(2);
  ASSERT_LT(KwShmFind(key), 0);
  const int id = KwShmGet(key, 256, 0600);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(KwShmRemove(id));  // gone at once: nobody is attached

  struct Case {
    const char* what;
    int id;
  };
  const Case cases[] = {{"a removed segment", id}, {"a negative id", -1}};
  for (const Case& c : cases) {
    size_t size = 12345;
    EXPECT_FALSE(KwShmSize(c.id, &size)) << c.what;
    EXPECT_EQ(size, 12345u) << c.what;
    EXPECT_EQ(KwShmAttach(c.id), nullptr) << c.what;
    EXPECT_FALSE(KwShmSetMode(c.id, 0600)) << c.what;
    EXPECT_FALSE(KwShmRemove(c.id)) << c.what;
    EXPECT_TRUE(KwShmRemoved(c.id)) << c.what;
  }
  EXPECT_LT(KwShmFind(key), 0);
  KwShmDetach(nullptr);
}

}  // namespace
