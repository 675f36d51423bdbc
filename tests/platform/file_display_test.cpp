// The framebuffer and the console on regular files, as a PC without a
// display runs the HMI: the screen information comes from the geometry in
// force, the mapping is the file's bytes (grown to the screen), and the VT
// calls of the console change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/kd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kw_dev_console.h"
#include "kw_dev_framebuffer.h"

namespace {

class FileDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kw_filefb_XXXXXX";
    fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    path = tmpl;
    unsetenv(kKwFramebufferGeometryEnv);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    unsetenv(kKwFramebufferGeometryEnv);
  }
  off_t Size() const {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : -1;
  }
  int fd = -1;
  std::string path;
};

TEST_F(FileDisplay, GeometryComesFromTheEnvironmentOrTheDefault) {
  struct Case {
    const char* geometry;  // nullptr: unset
    bool ok;
    uint32_t width, height;
  };
  // clang-format off
  const Case cases[] = {
      {nullptr,      true,  800,  480},
      {"",           true,  800,  480},
      {"320x240",    true,  320,  240},
      {"4096x1",     true, 4096,    1},
      {"4097x10",    false,   0,    0},
      {"0x10",       false,   0,    0},
      {"800",        false,   0,    0},
      {"800x",       false,   0,    0},
      {"800x480x32", false,   0,    0},
      {"x480",       false,   0,    0},
  };
  // clang-format on
  for (const Case& c : cases) {
    if (c.geometry != nullptr)
      setenv(kKwFramebufferGeometryEnv, c.geometry, 1);
    else
      unsetenv(kKwFramebufferGeometryEnv);
    fb_var_screeninfo info{};
    const int rc = KwFramebuffer().getVarInfo(fd, &info);
    EXPECT_EQ(rc == 0, c.ok) << (c.geometry ? c.geometry : "unset");
    if (!c.ok) continue;
    EXPECT_EQ(info.xres, c.width);
    EXPECT_EQ(info.yres, c.height);
    EXPECT_EQ(info.bits_per_pixel, 32u);
    EXPECT_EQ(info.red.offset, 0u);
    EXPECT_EQ(info.green.offset, 8u);
    EXPECT_EQ(info.blue.offset, 16u);
  }
}

TEST_F(FileDisplay, MappingGrowsTheFileAndWritesThrough) {
  const size_t bytes = 800 * 480 * 4;
  void* p = KwFramebuffer().map(fd, bytes);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Size(), static_cast<off_t>(bytes));
  static_cast<uint32_t*>(p)[800 * 479 + 799] = 0x00ABCDEF;  // the last pixel
  ASSERT_EQ(KwFramebuffer().unmap(p, bytes), 0);
  uint32_t last = 0;
  ASSERT_EQ(pread(fd, &last, sizeof(last), bytes - 4), 4);
  EXPECT_EQ(last, 0x00ABCDEFu);
  // A file that holds more keeps its size.
  ASSERT_EQ(ftruncate(fd, bytes * 2), 0);
  p = KwFramebuffer().map(fd, bytes);
  ASSERT_NE(p, nullptr);
  KwFramebuffer().unmap(p, bytes);
  EXPECT_EQ(Size(), static_cast<off_t>(bytes * 2));
}

TEST_F(FileDisplay, ConsoleCallsOnAFileSucceedAndChangeNothing) {
  const KwConsoleOps& ops = KwConsole();
  const int console = ops.open(path.c_str());
  ASSERT_GE(console, 0);
  vt_mode mode{};
  mode.mode = 7;
  EXPECT_EQ(ops.getMode(console, &mode), 0);
  EXPECT_EQ(mode.mode, 0);
  mode.mode = VT_PROCESS;
  EXPECT_EQ(ops.setMode(console, &mode), 0);
  EXPECT_EQ(ops.setDisplayMode(console, KD_GRAPHICS), 0);
  EXPECT_EQ(ops.activate(console, 1), 0);
  EXPECT_EQ(ops.waitActive(console, 1), 0);
  EXPECT_EQ(ops.releaseDisplay(console, 1), 0);
  EXPECT_EQ(Size(), 0);
  EXPECT_EQ(ops.close(console), 0);
}

TEST(DeviceDisplay, VtCallsOnAPipeStillFail) {
  // Not a console and not a file: the kernel's answer stands.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  vt_mode mode{};
  EXPECT_EQ(KwConsole().getMode(p[0], &mode), -1);
  EXPECT_EQ(KwConsole().setDisplayMode(p[0], KD_GRAPHICS), -1);
  fb_var_screeninfo info{};
  EXPECT_EQ(KwFramebuffer().getVarInfo(p[0], &info), -1);
  close(p[0]);
  close(p[1]);
}

}  // namespace
