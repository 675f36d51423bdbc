// The file-backed service keeps a RETAIN area over a restart of the process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "retain/Retain.h"
#include "support/FifoFile.h"

namespace {

class FileRetainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kw_retain_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Runs `body` in a child process as a fresh run of the core would: register
  // the service, bind the area, then whatever body does. The child's exit
  // code is body's result.
  template <typename Body>
  int InChild(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
      KwRetainShutdown();
      KwRetainRegisterService(KwFileRetainService());
      KwRetainSetDefault("file");
      int rc = body();
      _exit(rc);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
  }

  std::string Path() const { return dir_ + "/DataBlockM7"; }
  std::string dir_;
};

struct Block {
  uint32_t counter;
  char text[12];
};

TEST_F(FileRetainTest, ValueSurvivesARestart) {
  const std::string dir = dir_;
  // First run: the area starts empty, is changed and kept at the stop.
  EXPECT_EQ(InChild([&] {
              static Block block;
              RetainConfig cfg{nullptr, dir.c_str()};  // the default service, its directory
              if (KwRetainBind(&block, sizeof(block), "DataBlockM7", &cfg) != &block) return 10;
              if (block.counter != 0) return 11;
              KwRetainStart();
              block.counter = 0xC0FFEE;
              strcpy(block.text, "kept");
              KwRetainStop();
              return 0;
            }),
            0);
  // Second run: bound again, the value is back.
  EXPECT_EQ(InChild([&] {
              static Block block;
              RetainConfig cfg{"file", dir.c_str()};
              if (KwRetainBind(&block, sizeof(block), "DataBlockM7", &cfg) != &block) return 10;
              if (block.counter != 0xC0FFEE) return 12;
              if (strcmp(block.text, "kept") != 0) return 13;
              // An explicit flush keeps a new value without a stop.
              block.counter = 7;
              if (KwRetainFlush("DataBlockM7") != 1) return 14;
              return 0;
            }),
            0);
  EXPECT_EQ(InChild([&] {
              static Block block;
              RetainConfig cfg{"file", dir.c_str()};
              KwRetainBind(&block, sizeof(block), "DataBlockM7", &cfg);
              if (block.counter != 7) return 15;
              // Reset clears the area and the kept image.
              if (KwRetainReset("DataBlockM7") != 1) return 16;
              if (block.counter != 0) return 17;
              return 0;
            }),
            0);
  struct stat st;
  EXPECT_NE(stat(Path().c_str(), &st), 0);
}

TEST_F(FileRetainTest, DamagedOrResizedImageIsNotRestored) {
  const std::string dir = dir_;
  ASSERT_EQ(InChild([&] {
              static Block block;
              RetainConfig cfg{"file", dir.c_str()};
              KwRetainBind(&block, sizeof(block), "DataBlockM7", &cfg);
              block.counter = 99;
              return KwRetainFlush("DataBlockM7") == 1 ? 0 : 1;
            }),
            0);
  // A different size: the area stays as the caller had it.
  EXPECT_EQ(InChild([&] {
              static uint32_t small[2] = {5, 5};
              RetainConfig cfg{"file", dir.c_str()};
              KwRetainBind(small, sizeof(small), "DataBlockM7", &cfg);
              return small[0] == 5 && small[1] == 5 ? 0 : 1;
            }),
            0);
  // One flipped byte in the data: not restored.
  {
    std::fstream f(Path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(12);
    f.put('\x55');
  }
  EXPECT_EQ(InChild([&] {
              static Block block;
              RetainConfig cfg{"file", dir.c_str()};
              KwRetainBind(&block, sizeof(block), "DataBlockM7", &cfg);
              return block.counter == 0 ? 0 : 1;
            }),
            0);
}

// A FIFO in the place of the image or of its temporary is not waited for:
// the area is bound without a restore, and a save fails.
TEST_F(FileRetainTest, AFifoAsTheImageOrItsTemporaryIsNotWaitedFor) {
  const std::string dir = dir_;
  struct {
    std::string fifo;
    bool save;
  } cases[] = {{Path(), false}, {Path() + ".tmp", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fifo);
    ASSERT_TRUE(kwtest::MakeFifo(c.fifo));
    int result = -1;
    EXPECT_TRUE(kwtest::ReturnsDespiteFifo(c.fifo, [&] {
      result = InChild([&] {
        static Block block;
        RetainConfig cfg{"file", dir.c_str()};
        if (KwRetainBind(&block, sizeof(block), "DataBlockM7", &cfg) != &block) return 1;
        if (c.save && KwRetainFlush("DataBlockM7") != 0) return 2;
        return 0;
      });
    }));
    EXPECT_EQ(result, 0);
    unlink(c.fifo.c_str());
  }
}

// The files lie below the host's working directory, whatever the process's
// current directory is: an area without a configuration text in the working
// directory itself, a relative directory below it, an absolute one as named.
TEST_F(FileRetainTest, FilesLieBelowTheWorkingDirectoryNotTheCurrentOne) {
  const std::string work = dir_ + "/work/";
  const std::string elsewhere = dir_ + "/elsewhere";
  for (const std::string& d : {work, work + "sub", dir_ + "/abs", elsewhere}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  struct Case {
    const char* service;
    std::string configuration;  // "-": none
    std::string expected;
  } cases[] = {
      {nullptr, "-", work + "DataBlockM7"},
      {"file", "", work + "DataBlockM7"},
      {"file", "sub", work + "sub/DataBlockM7"},
      {"file", dir_ + "/abs", dir_ + "/abs/DataBlockM7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(InChild([&] {
                if (chdir(elsewhere.c_str()) != 0) return 1;
                KwFileRetainSetWorkingDir(work.c_str());
                static Block block;
                RetainConfig cfg{c.service, c.configuration == "-" ? nullptr : c.configuration.c_str()};
                if (KwRetainBind(&block, sizeof(block), "DataBlockM7", &cfg) != &block) return 2;
                block.counter = 5;
                return KwRetainFlush("DataBlockM7") == 1 ? 0 : 3;
              }),
              0);
    struct stat st;
    EXPECT_EQ(stat(c.expected.c_str(), &st), 0);
    EXPECT_EQ(unlink(c.expected.c_str()), 0);
    EXPECT_EQ(system(("test -z \"$(ls -A '" + elsewhere + "')\"").c_str()), 0) << "a file in the current directory";
  }
}

TEST_F(FileRetainTest, AreaIdMustNameAFileInTheDirectory) {
  const std::string dir = dir_;
  EXPECT_EQ(InChild([&] {
              static Block block;
              RetainConfig cfg{"file", dir.c_str()};
              if (KwRetainBind(&block, sizeof(block), "../escape", &cfg) != nullptr) return 1;
              if (KwRetainBind(&block, sizeof(block), "..", &cfg) != nullptr) return 2;
              return 0;
            }),
            0);
}

}  // namespace
