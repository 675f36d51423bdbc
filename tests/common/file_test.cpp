// Opening regular files without blocking: every stream mode works on a
// regular file as fopen's does, and a FIFO is refused at once in each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kw_file.h"
#include "support/FifoFile.h"
#include "support/TempDir.h"

namespace {

using kwtest::ReadText;

struct ModeCase {
  const char* mode;
  const char* writes;  // what is written after the open ("" reads)
  const char* read;    // what the open reads from the start ("" writes only)
  const char* after;   // the file's text afterwards
};

TEST(RegularFile, EveryStreamModeOnARegularFileAndOnAFifo) {
  const ModeCase cases[] = {
      {"r", "", "old", "old"},    {"rb", "", "old", "old"}, {"re", "", "old", "old"},   {"r+", "N", "old", "Nld"},
      {"rb+", "N", "old", "Nld"}, {"w", "new", "", "new"},  {"wb", "new", "", "new"},   {"w+", "new", "", "new"},
      {"a", "+", "", "old+"},     {"ab", "+", "", "old+"},  {"a+", "+", "old", "old+"}, {"abe", "+", "", "old+"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    kwtest::TempDir dir;
    const std::string file = dir.Write("file", "old");
    FILE* f = KwFopenRegularFile(file.c_str(), c.mode);
    ASSERT_NE(f, nullptr) << strerror(errno);
    if (c.read[0] != '\0') {
      char text[8] = {};
      EXPECT_EQ(fread(text, 1, sizeof(text) - 1, f), strlen(c.read));
      EXPECT_STREQ(text, c.read);
      if (c.writes[0] != '\0') fseek(f, 0, SEEK_SET);
    }
    if (c.writes[0] != '\0') {
      EXPECT_GE(fputs(c.writes, f), 0);
    }
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(ReadText(file), c.after);

    // A FIFO of that name, with nobody at its other end, is refused.
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_TRUE(kwtest::MakeFifo(fifo));
    FILE* refused = reinterpret_cast<FILE*>(1);
    EXPECT_TRUE(kwtest::ReturnsDespiteFifo(fifo, [&] { refused = KwFopenRegularFile(fifo.c_str(), c.mode); }));
    EXPECT_EQ(refused, nullptr);
    if (refused != nullptr && refused != reinterpret_cast<FILE*>(1)) fclose(refused);
  }
}

TEST(RegularFile, AFifoWithAReaderIsRefusedAsWell) {
  kwtest::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_TRUE(kwtest::MakeFifo(fifo));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  errno = 0;
  EXPECT_EQ(KwFopenRegularFile(fifo.c_str(), "w"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(KwOpenRegularFile(fifo.c_str(), O_WRONLY | O_CREAT | O_TRUNC), -1);
  close(reader);
  EXPECT_EQ(KwFopenRegularFile("/dev/null", "r"), nullptr) << "a device is no regular file either";
  EXPECT_EQ(KwFopenRegularFile(dir.path().c_str(), "r"), nullptr) << "nor is a directory";
}

}  // namespace
