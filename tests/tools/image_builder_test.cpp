// The image builder as the build rules call it: it writes its image into a
// directory that does not exist yet (not every build tool creates the output
// directories of a rule).
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

// Spawns the Python image builder as a child process over a sample program, turns the way it ended
// into one number, and checks that number and the image left on disk.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// argv[0] must be a path, as posix_spawn does not search PATH. The pointers lead into args, which
// is a copy and stays unchanged until the child has ended. Gives -1 when the child cannot be
// started or waited for, and 128 plus the signal when one ended it: SIGKILL gives 137.
int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ImageBuilder, CreatesTheDirectoryOfItsImage) {
  char tmpl[] = "/tmp/kw_builder_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  // Two missing levels, so creating just the last directory would not be enough.
  const fs::path out = dir / "not" / "yet" / "image.bin";
  const int rc = RunProgram({KW_PYTHON3,    KW_IMAGE_BUILDER,
                             "--cc",        KW_LANE_CC,
                             "--lane",      KW_LANE_NAME,
                             "--objcopy",   KW_LANE_OBJCOPY,
                             "--nm",        KW_LANE_NM,
                             "--source",    KW_SAMPLE_PROGRAM,
                             "--define",    "KW_DATA=0x31000000",
                             "--out",       out.string(),
                             "--code-size", "0x10000",
                             "--data-size", "0x1000",
                             "--task",      "1:Counter:0x38:10000",
                             "--entry",     "0:counter_main:-:-:counter_init",
                             "--cold-init", "cold_init"});
  EXPECT_EQ(rc, 0);
  // Stops here when there is no image, because file_size throws on a missing file.
  ASSERT_TRUE(fs::exists(out));
  EXPECT_GT(fs::file_size(out), 64u);
  fs::remove_all(dir);
}

}  // namespace
