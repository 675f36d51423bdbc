/*
 * Checks the operations that touch the file system: loading a configuration from a path, building
 * runtime file names and deleting directory trees. The tests that need files create them under a
 * TempDir, whose destructor clears them away even when an assertion ends the test early. Loading
 * is tried on good, broken, empty and missing files as well as on a directory, a device and a
 * FIFO. The deletion tests place links and a read-only directory in the tree, then look at what is
 * left on disk.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ConfigFixture.h"
#include "support/FifoFile.h"

namespace {

// A temporary directory of the test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kw_xmlconfig_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    // FailureKeepsWhatCouldNotBeRemoved makes this directory read-only, and a failed assertion
    // there can leave it so. Without write permission its entries could not be unlinked by
    // remove_all. In tests without such a directory the call fails and changes nothing.
    chmod((path_ + "/tree/locked").c_str(), 0700);
    // The error_code overload reports failure through its argument, so a failed removal does not
    // throw a filesystem_error out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, before a
  // test reads the file.
  std::ofstream(path, std::ios::binary) << content;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link still counts as existing; stat would report
  // it as missing.
  return lstat(path.c_str(), &st) == 0;
}

TEST_F(ConfigTest, LoadFileReadsTheDocument) {
  TempDir dir;
  WriteFile(dir / "good.xml", Doc("gdbBufLen='max'"));
  WriteFile(dir / "bad.xml", "<config");
  WriteFile(dir / "empty.xml", "");
  // KwConfigLoadFile is called directly here, not through Parse, so nothing clears the log between
  // the calls. The LoggedStart checks below therefore search the lines of all the loads so far.
  CapturedLog().clear();
  EXPECT_EQ(KwConfigLoadFile((dir / "good.xml").c_str(), &block_), KW_CONFIG_OK) << LogText();
  EXPECT_EQ(KwConfigGetSettings().gdbBufLen, 65532u);
  EXPECT_EQ(KwConfigLoadFile((dir / "bad.xml").c_str(), &block_), KW_CONFIG_XML_SYNTAX);
  EXPECT_EQ(KwConfigLoadFile((dir / "empty.xml").c_str(), &block_), KW_CONFIG_UNREADABLE);
  EXPECT_EQ(KwConfigLoadFile((dir / "missing.xml").c_str(), &block_), KW_CONFIG_UNREADABLE);
  EXPECT_EQ(KwConfigLoadFile(dir.path().c_str(), &block_), KW_CONFIG_UNREADABLE);
  EXPECT_EQ(KwConfigLoadFile("/dev/null", &block_), KW_CONFIG_UNREADABLE);
  EXPECT_TRUE(LoggedStart("XML: cannot open ")) << LogText();
  // A FIFO as the document is not waited for.
  ASSERT_TRUE(kwtest::MakeFifo(dir / "fifo.xml"));
  // Starting from the success code means the later check fails if the callback never stores a
  // result.
  int32_t result = KW_CONFIG_OK;
  EXPECT_TRUE(kwtest::ReturnsDespiteFifo(dir / "fifo.xml",
                                         [&] { result = KwConfigLoadFile((dir / "fifo.xml").c_str(), &block_); }));
  EXPECT_EQ(result, KW_CONFIG_UNREADABLE);
  EXPECT_TRUE(LoggedStart("XML: " + (dir / "fifo.xml") + " is empty or not a regular file")) << LogText();
}

TEST(KwMakeRuntimeFileName, PatternIndexAndPrefix) {
  struct Case {
    const char* pattern;
    int32_t index;
    const char* prefix;
    std::string expected;
  } cases[] = {
      {"PlcCode%d.bin", 0, nullptr, "PlcCode0.bin"},
      {"PlcCode%d.bin", 12, "", "PlcCode12.bin"},
      {"PlcCode%d.flt", 1, "Line1", "Line1_PlcCode1.flt"},
      {"RetainMemoryImage%d.bin", 0, "Line1", "Line1_RetainMemoryImage0.bin"},
      {"PlcSource%d.bin", 3, "A", "A_PlcSource3.bin"},
      {"PlcDebug%d.bin", -1, nullptr, "PlcDebug-1.bin"},
  };
  for (const Case& c : cases) {
    // The name is allocated for the caller, who releases it with free. A null prefix and an empty
    // one both leave the name bare; any other is joined to it with an underscore.
    char* name = KwMakeRuntimeFileName(c.pattern, c.index, c.prefix);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name, c.expected);
    free(name);
  }
  // Cut to 259 characters in all.
  std::string prefix(259, 'p');
  // The prefix alone fills the 259 characters, so not even the underscore fits.
  char* name = KwMakeRuntimeFileName("PlcCode%d.bin", 0, prefix.c_str());
  EXPECT_EQ(std::string(name), prefix);
  free(name);
  prefix.resize(252);
  name = KwMakeRuntimeFileName("PlcCode%d.bin", 0, prefix.c_str());
  // 252 characters of prefix, the underscore and the first 6 of PlcCode0.bin make 259.
  EXPECT_EQ(std::string(name), prefix + "_PlcCod");
  free(name);
}

TEST(RemoveDirRecursive, RemovesTheTreeButNothingBehindLinks) {
  TempDir dir;
  const std::string outside = dir / "outside";
  const std::string tree = dir / "tree";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  WriteFile(outside + "/keep.txt", "keep");
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tree + "/empty").c_str(), 0700), 0);
  WriteFile(tree + "/a.txt", "a");
  WriteFile(tree + "/sub/b.txt", "b");
  WriteFile(tree + "/sub/deeper/c.txt", "c");
  // The tree holds a link to a directory, one to a file and one to nothing. Each must go as an
  // entry of its own, while keep.txt, which two of them lead to, has to survive.
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/linkdir").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/sub/linkfile").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/target", (tree + "/dangling").c_str()), 0);
  // Opening a FIFO for reading can block until a writer appears, so the removal has to unlink it
  // without waiting on it.
  ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0600), 0);

  EXPECT_EQ(RemoveDirRecursive(tree.c_str()), 1);
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(Exists(outside + "/keep.txt"));

  // A link given as the directory itself is not followed.
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  EXPECT_EQ(RemoveDirRecursive(link.c_str()), 0);
  EXPECT_TRUE(Exists(outside + "/keep.txt"));

  // A missing path and a plain file are both answered with 0, and the file is left in place.
  EXPECT_EQ(RemoveDirRecursive((dir / "missing").c_str()), 0);
  EXPECT_EQ(RemoveDirRecursive((outside + "/keep.txt").c_str()), 0);
  EXPECT_TRUE(Exists(outside + "/keep.txt"));
}

TEST(RemoveDirRecursive, FailureKeepsWhatCouldNotBeRemoved) {
  if (geteuid() == 0) GTEST_SKIP() << "root may remove entries of a read-only directory";
  TempDir dir;
  const std::string tree = dir / "tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tree + "/locked").c_str(), 0700), 0);
  WriteFile(tree + "/locked/f.txt", "f");
  // Mode 0500 still lets the directory be listed, but unlinking f.txt needs write permission on
  // the directory that holds it.
  ASSERT_EQ(chmod((tree + "/locked").c_str(), 0500), 0);
  EXPECT_EQ(RemoveDirRecursive(tree.c_str()), 0);
  EXPECT_TRUE(Exists(tree + "/locked/f.txt"));
  // With the permission back, a second call finishes the job, so a failed removal can be repeated
  // on whatever it left behind.
  ASSERT_EQ(chmod((tree + "/locked").c_str(), 0700), 0);
  EXPECT_EQ(RemoveDirRecursive(tree.c_str()), 1);
}

}  // namespace
