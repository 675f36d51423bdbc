// The video overlay through the plug-in's functions as the core and PLC code
// call them, on the recording video device and a framebuffer in memory that
// a stand-in HMI hands out by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeExecApi.h"
#include "FakeV4l2.h"
#include "KwModule.h"
#include "KwParameters.h"
#include "MemoryFramebuffer.h"
#include "VideoOverlay.h"
#include "kw_dev_framebuffer.h"
#include "kw_paths.h"

extern "C" {
uint32_t InitializePlugin(KwExecAPI* api, const char* params);
void DestroyPlugin();
uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);
uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table);
ParEntry* GetPluginParDatabase();
}

namespace {

constexpr const char* kVideoPath = "/nonexistent/kw-test/video-overlay0";
constexpr uint32_t kScreenWidth = 800;
constexpr uint32_t kScreenHeight = 480;
constexpr uint32_t kLineLength = 3328;  // rows padded beyond 800 x 4 bytes
constexpr unsigned long kFramebufferStart = 0x3E000000;

// The HMI's framebuffer descriptor as sysHMI_GetFramebufferHandle gives it.
int g_hmiFd = 0;
int HmiFramebufferHandle() { return g_hmiFd; }

class VideoOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    KwPathSet(KwPath::Video, kVideoPath);
    device.fbFix.smem_start = kFramebufferStart;
    device.fbFix.line_length = kLineLength;
    device.fbFix.smem_len = kLineLength * kScreenHeight * 2;  // room for two screens
  }
  void TearDown() override {
    Video_shutdown();
    if (g_hmiFd > 0) KwFramebuffer().close(g_hmiFd);
    g_hmiFd = 0;
    KwPathSet(KwPath::Video, nullptr);
  }

  // The plug-in loaded with `params` and started (init level 1); with an HMI
  // that hands out a framebuffer of `bpp` bits per pixel unless `hmi` is off.
  void Start(const char* params, bool hmi = true, uint32_t bpp = 32) {
    if (hmi) {
      framebuffer = std::make_unique<MemoryFramebuffer>(kScreenWidth, kScreenHeight, bpp);
      g_hmiFd = KwFramebuffer().open("/nonexistent/kw-test/fb0");
      ASSERT_GT(g_hmiFd, 0);
      fake.AddFunction("sysHMI_GetFramebufferHandle", reinterpret_cast<void*>(HmiFramebufferHandle));
    }
    ASSERT_EQ(InitializePlugin(&fake.api, params), 1u);
    ASSERT_EQ(Video_init(), 1u);
  }

  FakeExecApi fake;
  FakeV4l2 device;
  std::unique_ptr<MemoryFramebuffer> framebuffer;
};

void ExpectWindow(const v4l2_format& f, int32_t left, int32_t top, uint32_t width, uint32_t height) {
  EXPECT_EQ(f.type, V4L2_BUF_TYPE_VIDEO_OVERLAY);
  EXPECT_EQ(f.fmt.win.w.left, left);
  EXPECT_EQ(f.fmt.win.w.top, top);
  EXPECT_EQ(f.fmt.win.w.width, width);
  EXPECT_EQ(f.fmt.win.w.height, height);
  EXPECT_EQ(f.fmt.win.global_alpha, 255u);
}

// The bytes of a pixel in memory, first to last, as a V4L2 format lays them
// out (R, G, B, X for unused).
std::string FormatBytes(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_RGBX32: return "RGBX";
    case V4L2_PIX_FMT_XBGR32: return "BGRX";
    case V4L2_PIX_FMT_XRGB32: return "XRGB";
    case V4L2_PIX_FMT_BGRX32: return "XBGR";
  }
  return "not a 32-bit RGB format";
}

// The bytes of a 32-bit pixel in memory as the framebuffer's bit fields place
// them (little-endian: the field at bit offset o is byte o / 8).
std::string ScreenBytes(const MemoryFramebuffer& fb) {
  std::string bytes = "XXXX";
  bytes[fb.red.offset / 8] = 'R';
  bytes[fb.green.offset / 8] = 'G';
  bytes[fb.blue.offset / 8] = 'B';
  return bytes;
}

TEST_F(VideoOverlay, FramebufferOverlayDescribesTheHmiScreenAndKeepsTheRectangle) {
  // The screen's colour order as its framebuffer gives it: red, green and
  // blue offsets.
  struct Order {
    uint32_t red, green, blue;
  };
  const Order orders[] = {{0, 8, 16}, {16, 8, 0}, {8, 16, 24}, {24, 16, 8}};
  for (const Order& order : orders) {
    SCOPED_TRACE("red " + std::to_string(order.red) + ", blue " + std::to_string(order.blue));
    Start("640,360,10,20");
    framebuffer->red.offset = order.red;
    framebuffer->green.offset = order.green;
    framebuffer->blue.offset = order.blue;
    device.calls.clear();
    fake.ClearLogs();
    void* handle = sysVideoOverlay_Open(nullptr, 100, 50, 320, 240);
    ASSERT_NE(handle, nullptr);
    const std::string fbfix = "fbfix " + std::to_string(g_hmiFd);
    EXPECT_EQ(device.calls, (std::vector<std::string>{std::string("open ") + kVideoPath, "querycap", fbfix, "g_fbuf",
                                                      "s_fbuf", "g_fbuf", "s_fmt"}));

    // The screen as the HMI draws on it: 32-bit pixels in the framebuffer's
    // colour order, its visible size and its real line length.
    const v4l2_framebuffer& fb = device.setFbuf;
    EXPECT_EQ(FormatBytes(fb.fmt.pixelformat), ScreenBytes(*framebuffer));
    EXPECT_EQ(fb.capability, 0u);
    EXPECT_EQ(fb.flags, static_cast<uint32_t>(V4L2_FBUF_FLAG_OVERLAY));
    EXPECT_EQ(fb.base, reinterpret_cast<void*>(kFramebufferStart));
    EXPECT_EQ(fb.fmt.width, kScreenWidth);
    EXPECT_EQ(fb.fmt.height, kScreenHeight);
    EXPECT_EQ(fb.fmt.field, static_cast<uint32_t>(V4L2_FIELD_ANY));
    EXPECT_EQ(fb.fmt.bytesperline, kLineLength);
    EXPECT_EQ(fb.fmt.sizeimage, kLineLength * kScreenHeight);
    EXPECT_EQ(fb.fmt.colorspace, static_cast<uint32_t>(V4L2_COLORSPACE_SRGB));
    ExpectWindow(device.format, 100, 50, 320, 240);
    EXPECT_TRUE(fake.Logged("** V4L2: sysVideoOverlay_Open succesfully set FB overlay"));
    EXPECT_TRUE(fake.Logged("** V4L2: sysVideoOverlay_Open succesfully initialized"));
    EXPECT_EQ(sysVideoOverlay_Close(handle), 1u);
    Video_shutdown();
    KwFramebuffer().close(g_hmiFd);
    g_hmiFd = 0;
    framebuffer.reset();
    fake.functions.clear();
  }
}

TEST_F(VideoOverlay, FramebufferOverlayStartsStopsAndCloses) {
  Start("640,360,10,20");
  void* handle = sysVideoOverlay_Open(nullptr, 100, 50, 320, 240);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(fake.Logged("** V4L2: sysVideoOverlay_Open succesfully set FB overlay"));

  EXPECT_EQ(sysVideoOverlay_Set(handle, 1), 1u);
  EXPECT_EQ(device.overlayOn, 1);
  EXPECT_EQ(sysVideoOverlay_Set(handle, 0), 1u);
  EXPECT_EQ(device.overlayOn, 0);
  device.calls.clear();
  EXPECT_EQ(sysVideoOverlay_Close(handle), 1u);
  EXPECT_EQ(device.calls, (std::vector<std::string>{"overlay 0", "close"}));
  EXPECT_EQ(device.openDescriptors, 0);

  // The freed handle is refused by both functions.
  fake.ClearLogs();
  EXPECT_EQ(sysVideoOverlay_Set(handle, 1), 0u);
  EXPECT_TRUE(fake.Logged("!! V4L2: error sysVideoOverlay_Set invalid handle"));
  EXPECT_EQ(sysVideoOverlay_Close(handle), 0u);
  EXPECT_TRUE(fake.Logged("!! V4L2: error sysVideoOverlay_Close invalid handle"));
  int unknown = 0;
  EXPECT_EQ(sysVideoOverlay_Set(&unknown, 1), 0u);
  EXPECT_EQ(sysVideoOverlay_Close(nullptr), 0u);
  EXPECT_EQ(device.calls, (std::vector<std::string>{"overlay 0", "close"}));
}

struct ExternalCase {
  const char* name;
  const char* params;
  bool hmi;            // an HMI hands out its framebuffer
  uint32_t bpp;        // of that framebuffer
  const char* failAt;  // the device step that fails
  bool failVarInfo;    // the framebuffer's screen information cannot be read
  const char* screen;  // "no address": the framebuffer gives no memory start;
                       // "G, R, B": its colour order has no format
  const char* logged;  // why the overlay is external
  int32_t left, top;   // the window expected for the rectangle 100, 50, 320 x 240
  uint32_t width, height;
};

// With the HMI screen known (800 x 480) the rectangle is scaled to the
// 640 x 360 output window; without it, it is only moved to the origin.
// clang-format off
const ExternalCase kExternalCases[] = {
    {"no HMI",              "640,360,10,20", false, 32, "",       false, "",
     "** V4L2: sysVideoOverlay_Open FBIOGET_FSCREENINFO failed, try external overlay", 110, 70, 320, 240},
    {"fixed info fails",    "640,360,10,20", true,  32, "fbfix",  false, "",
     "** V4L2: sysVideoOverlay_Open FBIOGET_FSCREENINFO failed, try external overlay", 110, 70, 320, 240},
    {"variable info fails", "640,360,10,20", true,  32, "",       true,  "",
     "** V4L2: sysVideoOverlay_Open FBIOGET_VSCREENINFO failed, try external overlay", 110, 70, 320, 240},
    {"16-bit framebuffer",  "640,360,10,20", true,  16, "",       false, "",
     "** V4L2: sysVideoOverlay_Open framebuffer is not 32 BPP, try external overlay",  110, 70, 320, 240},
    {"no memory address",   "640,360,10,20", true,  32, "",       false, "no address",
     "** V4L2: sysVideoOverlay_Open framebuffer gives no memory address, try external overlay", 90, 57, 256, 180},
    {"unknown colour order", "640,360,10,20", true, 32, "",       false, "G, R, B",
     "** V4L2: sysVideoOverlay_Open framebuffer colour order unknown, try external overlay", 90, 57, 256, 180},
    {"G_FBUF fails",        "640,360,10,20", true,  32, "g_fbuf", false, "",
     "** V4L2: sysVideoOverlay_Open VIDIOC_G_FBUF failed, try external overlay",       90,  57, 256, 180},
    {"S_FBUF fails",        "640,360,10,20", true,  32, "s_fbuf", false, "",
     "** V4L2: sysVideoOverlay_Open VIDIOC_S_FBUF failed, try external overlay",       90,  57, 256, 180},
    {"no output window",    nullptr,         true,  32, "s_fbuf", false, "",
     "** V4L2: sysVideoOverlay_Open VIDIOC_S_FBUF failed, try external overlay",       100, 50, 320, 240},
};
// clang-format on

TEST_F(VideoOverlay, ExternalOverlayWindowInTheOutputsCoordinates) {
  for (const ExternalCase& c : kExternalCases) {
    SCOPED_TRACE(c.name);
    Start(c.params, c.hmi, c.bpp);
    device.failAt = c.failAt;
    if (c.failVarInfo) framebuffer->failAt = "info";
    device.fbFix.smem_start = std::string(c.screen) == "no address" ? 0 : kFramebufferStart;
    if (std::string(c.screen) == "G, R, B") {
      framebuffer->green.offset = 0;
      framebuffer->red.offset = 8;
    }
    device.calls.clear();
    device.setFbuf = v4l2_framebuffer{};
    fake.ClearLogs();

    void* handle = sysVideoOverlay_Open(nullptr, 100, 50, 320, 240);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(fake.Logged(c.logged));
    EXPECT_FALSE(fake.Logged("** V4L2: sysVideoOverlay_Open succesfully set FB overlay"));
    ExpectWindow(device.format, c.left, c.top, c.width, c.height);
    device.failAt = "";
    EXPECT_EQ(sysVideoOverlay_Set(handle, 1), 1u);
    EXPECT_EQ(sysVideoOverlay_Close(handle), 1u);
    EXPECT_EQ(device.openDescriptors, 0);

    Video_shutdown();
    if (g_hmiFd > 0) KwFramebuffer().close(g_hmiFd);
    g_hmiFd = 0;
    framebuffer.reset();
    fake.functions.clear();
  }
}

TEST_F(VideoOverlay, OpenRefusalsLeaveNothingOpen) {
  Start("640,360,10,20");
  struct Case {
    const char* name;
    const char* failAt;
    const char* logged;
  };
  const Case cases[] = {
      {"device missing", "open", "!! V4L2: error sysVideoOverlay_Open cannot open /nonexistent/kw-test/video-overlay0"},
      {"no capabilities", "querycap", "!! V4L2: error sysVideoOverlay_Open VIDIOC_QUERYCAP error"},
      {"format refused", "s_fmt", "!! V4L2: error sysVideoOverlay_Open VIDIOC_S_FMT error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.failAt = c.failAt;
    fake.ClearLogs();
    EXPECT_EQ(sysVideoOverlay_Open(nullptr, 0, 0, 10, 10), nullptr);
    EXPECT_TRUE(fake.Logged(c.logged));
    EXPECT_EQ(device.openDescriptors, 0);
  }
  device.failAt = "";

  int reserved = 0;
  device.calls.clear();
  EXPECT_EQ(sysVideoOverlay_Open(&reserved, 0, 0, 10, 10), nullptr);
  EXPECT_TRUE(device.calls.empty()) << "a non-NULL first argument opens nothing";

  // Only one overlay at a time; after a failed open the next one works.
  void* first = sysVideoOverlay_Open(nullptr, 0, 0, 10, 10);
  ASSERT_NE(first, nullptr);
  device.calls.clear();
  EXPECT_EQ(sysVideoOverlay_Open(nullptr, 0, 0, 10, 10), nullptr);
  EXPECT_TRUE(device.calls.empty());
  EXPECT_EQ(device.openDescriptors, 1);
}

TEST_F(VideoOverlay, SetFailureAndInterruptedCalls) {
  Start("640,360,10,20");
  device.interruptions = 2;  // every call is interrupted twice first
  void* handle = sysVideoOverlay_Open(nullptr, 1, 2, 30, 40);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(fake.Logged("** V4L2: sysVideoOverlay_Open succesfully set FB overlay"));
  ExpectWindow(device.format, 1, 2, 30, 40);
  EXPECT_EQ(sysVideoOverlay_Set(handle, 1), 1u);
  EXPECT_EQ(device.overlayOn, 1);

  device.interruptions = 0;
  device.failAt = "overlay";
  EXPECT_EQ(sysVideoOverlay_Set(handle, 0), 0u);
  EXPECT_TRUE(fake.Logged("!! V4L2: error sysVideoOverlay_Set ioctl error"));
  // Closing goes on when stopping the overlay fails.
  EXPECT_EQ(sysVideoOverlay_Close(handle), 1u);
  EXPECT_EQ(device.openDescriptors, 0);
}

TEST_F(VideoOverlay, InitTwiceFailsAndTheStopClosesTheOverlay) {
  Start("640,360,10,20");
  EXPECT_EQ(Video_init(), 0u);
  EXPECT_TRUE(fake.Logged("!! V4L2: error Video_init with already inizialized plugin"));

  void* handle = sysVideoOverlay_Open(nullptr, 0, 0, 10, 10);
  ASSERT_NE(handle, nullptr);
  device.calls.clear();
  Video_shutdown();
  EXPECT_EQ(device.calls, (std::vector<std::string>{"overlay 0", "close"}));
  EXPECT_EQ(device.openDescriptors, 0);
  EXPECT_EQ(sysVideoOverlay_Set(handle, 1), 0u);
  EXPECT_TRUE(fake.Logged("!! V4L2: error sysVideoOverlay_Set invalid handle"));

  Video_shutdown();
  EXPECT_TRUE(fake.Logged("!! V4L2: error Video_shutdown with not inizialized plugin"));
  EXPECT_EQ(Video_init(), 1u) << "the next system start";
}

TEST(VideoPlugin, ExportsAndOutputWindowParameters) {
  FakeExecApi fake;
  struct Case {
    const char* params;
    const char* logged;
  };
  const Case cases[] = {
      {"640,360,10,20", "Video_Linux_V4L2 plugin initialized 640,360,10,20"},
      {" 640, 360, -10, 20 and more", "Video_Linux_V4L2 plugin initialized 640,360,-10,20"},
      {nullptr, "Video_Linux_V4L2 plugin initialized 0,0,0,0"},
      {"", "Video_Linux_V4L2 plugin initialized 0,0,0,0"},
      {"640,360", "Video_Linux_V4L2 plugin initialized 0,0,0,0"},
      {"640;360;10;20", "Video_Linux_V4L2 plugin initialized 0,0,0,0"},
      {"w,h,x,y", "Video_Linux_V4L2 plugin initialized 0,0,0,0"},
      {"99999999999,360,10,20", "Video_Linux_V4L2 plugin initialized 0,0,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params != nullptr ? c.params : "(null)");
    fake.ClearLogs();
    EXPECT_EQ(InitializePlugin(&fake.api, c.params), 1u);
    EXPECT_EQ(fake.Logs(), std::vector<std::string>{c.logged});
    EXPECT_EQ(fake.LogLevels(), std::vector<uint32_t>{0x10000u});
  }

  uint32_t count = 0;
  FunctionDef* rows = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &rows), 1u);
  const std::vector<std::pair<std::string, uint32_t>> expected = {{"Video_init", 101},
                                                                  {"Video_shutdown", 4},
                                                                  {"sysVideoOverlay_Open", 0},
                                                                  {"sysVideoOverlay_Close", 0},
                                                                  {"sysVideoOverlay_Set", 0}};
  ASSERT_EQ(count, expected.size());
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(rows[i].name, expected[i].first);
    EXPECT_EQ(rows[i].kind, expected[i].second);
  }
  DataBlockDef* blocks = nullptr;
  ASSERT_EQ(GetDataBlockDefs(&count, &blocks), 1u);
  EXPECT_EQ(count, 0u);
  ASSERT_NE(GetPluginParDatabase(), nullptr);
  EXPECT_EQ(GetPluginParDatabase()[0].first, 0);

  fake.ClearLogs();
  DestroyPlugin();
  EXPECT_EQ(fake.Logs(), std::vector<std::string>{"Video_Linux_V4L2 plugin destroyed"});
}

}  // namespace
