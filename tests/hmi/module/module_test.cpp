// The HMI's plug-in face: parameter text, data blocks, the function table,
// and the window's opening and closing on a memory framebuffer and a fake
// console, with the messages of every failed step.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeConsole.h"
#include "FakeExecApi.h"
#include "HeapInUse.h"
#include "HmiBorders.h"
#include "HmiButtons.h"
#include "HmiCursor.h"
#include "HmiDispatch.h"
#include "HmiDisplayControls.h"
#include "HmiDraw.h"
#include "HmiDrawLock.h"
#include "HmiEditBox.h"
#include "HmiEvents.h"
#include "HmiFont.h"
#include "HmiFontFile.h"
#include "HmiInput.h"
#include "HmiKeyboard.h"
#include "HmiModule.h"
#include "HmiPage.h"
#include "HmiPageServices.h"
#include "HmiPageStack.h"
#include "HmiParams.h"
#include "HmiPrint.h"
#include "HmiResources.h"
#include "HmiSaveStack.h"
#include "HmiScreenSaver.h"
#include "HmiTouchBlock.h"
#include "HmiWindow.h"
#include "KwHmiKeyboard.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "KwRuntimeData.h"
#include "MemoryFramebuffer.h"
#include "TempDir.h"
#include "hmi/FontBuilder.h"
#include "kw_paths.h"

namespace {

// Both names are handed to the code through KwPathSet and come back in the recorded console calls,
// in the framebuffer's opened path and in one error message.
constexpr const char* kConsolePath = "/test/tty1";
constexpr const char* kFramebufferPath = "/test/fb0";

// The run-time module's functions as the table and the window's close name
// them.
uint32_t g_reloadResult = 1;
// Points at the running fixture's list and is null between tests, so the callbacks below check it
// before they record.
std::vector<std::string>* g_calls = nullptr;
// HMICloseWindow returns this function's result, which lets a test set g_reloadResult and
// recognise it in the return value.
uint32_t Reload() {
  if (g_calls != nullptr) g_calls->push_back("reload");
  return g_reloadResult;
}
uint32_t Restart() { return 1; }
uint32_t ReloadFrom(const char*) { return 1; }
void ControlPass() {}
// The first three appear as rows 69 to 71 of the function table. The fourth is the one run by the
// window's close.
const HmiRuntimeFunctions kRuntime = {Restart, ReloadFrom, ControlPass, Reload};

class HmiModuleTest : public ::testing::Test {
 protected:
  // The data block, paths and services are in place before the plug-in is initialised and before a
  // test opens the window. Tests that need other parameters call InitializePlugin again.
  void SetUp() override {
    g_calls = &calls;
    core.AddDataBlock(0, 60003, hmiBlock, sizeof(hmiBlock[0]));
    KwPathSet(KwPath::Console, kConsolePath);
    KwPathSet(KwPath::Framebuffer, kFramebufferPath);
    HmiSetWindowServices(&services);
    HmiSetRuntimeFunctions(&kRuntime);
    ASSERT_EQ(InitializePlugin(&core.api, nullptr), 1u);
  }
  // The close comes first because it still needs the console, the framebuffer, the run-time
  // functions and the call list. Afterwards the global pointers into this fixture are cleared and
  // colours and rotation go back to 0 for the next test.
  void TearDown() override {
    HMICloseWindow();
    HmiSetWindowServices(nullptr);
    HmiSetRuntimeFunctions(nullptr);
    HmiSetDrawColors(0, 0);
    HmiSetRotation(0);
    KwPathSet(KwPath::Console, nullptr);
    KwPathSet(KwPath::Framebuffer, nullptr);
    KwModSetApi(nullptr);
    g_calls = nullptr;
  }
  // Logs from the given line on, as the fake core keeps them.
  std::vector<std::string> Logs() const { return core.Logs(); }

  FakeExecApi core;
  FakeConsole console;
  // Held by pointer so that a test can exchange it for one with another colour depth or a failing
  // step.
  std::unique_ptr<MemoryFramebuffer> fb = std::make_unique<MemoryFramebuffer>(40, 30);
  // The pattern shows whether an open wrote a cell: the second one holds the screen saver timeout,
  // and the first must stay as it is.
  uint16_t hmiBlock[2] = {0xAAAA, 0xAAAA};
  HmiWindowServices services{};
  std::vector<std::string> calls;
};

// --- Plug-in face ------------------------------------------------------------

TEST_F(HmiModuleTest, ParameterText) {
  // Numbers may be hexadecimal or octal: 0x5A is 90, and 0416 is 4 * 64 + 8 + 6 = 270. Other
  // angles such as 45 or -90 become 0. Flags accept "yes", "true" and "1" but not "YES", names are
  // case-sensitive too, and of two equal names the last one wins.
  struct Case {
    const char* text;
    uint32_t rotation;
    bool mouseOff, keyboardOff, remote, vnc;
    const char* touch;
  } cases[] = {
      {"<params><param name=\"display_rotation\" value=\"0x5A\"/></params>", 90, false, false, false, false, ""},
      {"<params><param name=\"display_rotation\" value=\"45\"/></params>", 0, false, false, false, false, ""},
      {"<params><param name=\"display_rotation\" value=\"-90\"/></params>", 0, false, false, false, false, ""},
      {"<params><param name=\"display_rotation\" value=\"0416\"/></params>", 270, false, false, false, false, ""},
      {"<params/>", 0, false, false, false, false, ""},
      {"<params><param name=\"disable_mouse\"/><param value=\"yes\"/></params>", 0, false, false, false, false, ""},
      {"<params><param name=\"disable_mouse\" value=\"yes\"/><param name=\"disable_keyboard\" value=\"true\"/>"
       "<param name=\"remote_params\" value=\"1\"/><param name=\"vnc_enable\" value=\"YES\"/></params>",
       0, true, true, true, false, ""},
      {"<params><param name=\"touch_device\" value=\"/dev/a\"/><param name=\"touch_device\" value=\"/dev/b\"/>"
       "<param name=\"Touch_Device\" value=\"/dev/c\"/><param name=\"other\" value=\"x\"/></params>",
       0, false, false, false, false, "/dev/b"},
  };
  for (const Case& c : cases) {
    // A parse starts from the defaults and not from the previous result: the third from 90 degrees
    // back to 0 and the row after the switched-off mouse depend on that.
    ASSERT_EQ(InitializePlugin(&core.api, c.text), 1u) << c.text;
    const HmiParams& p = HmiGetParams();
    EXPECT_EQ(p.displayRotation, c.rotation) << c.text;
    EXPECT_EQ(p.disableMouse != 0, c.mouseOff) << c.text;
    EXPECT_EQ(p.disableKeyboard != 0, c.keyboardOff) << c.text;
    EXPECT_EQ(p.remoteParams != 0, c.remote) << c.text;
    EXPECT_EQ(p.vncEnable != 0, c.vnc) << c.text;
    EXPECT_STREQ(p.touchDevice, c.touch) << c.text;
  }
  // Texts are cut to 259 characters.
  const std::string longText =
      "<params><param name=\"vnc_auth_file\" value=\"" + std::string(300, 'v') + "\"/></params>";
  // The value has 300 characters, so 41 of them are dropped and the text is still accepted.
  ASSERT_EQ(InitializePlugin(&core.api, longText.c_str()), 1u);
  EXPECT_EQ(strlen(HmiGetParams().vncAuthFile), 259u);
  EXPECT_EQ(InitializePlugin(&core.api, ""), 1u);
}

TEST_F(HmiModuleTest, ParameterTextThatDoesNotParseRefusesThePlugin) {
  // The three texts fail in different ways: one breaks off inside a tag, one is well-formed but
  // has another root element, and one is no XML at all.
  for (const char* text : {"<params><param", "<config/>", "not xml"}) {
    core.ClearLogs();
    EXPECT_EQ(InitializePlugin(&core.api, text), 0u) << text;
    EXPECT_TRUE(
        core.Logged("Invalid plug-in configuration received from KwExec! Either fix the configuration or "
                    "disable this plug-in (if not needed)"))
        << text;
    EXPECT_EQ(core.LogLevels().back(), 0x20000u);
  }
}

// The first row asks the core for the memory, with address 0 and two 2-byte elements, the shape of
// hmiBlock in the fixture. The second brings its own memory, the ten bytes of the touch record.
TEST_F(HmiModuleTest, DataBlocks) {
  uint32_t count = 0;
  DataBlockDef* rows = nullptr;
  ASSERT_EQ(GetDataBlockDefs(&count, &rows), 1u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(rows[0].id, 60003);
  EXPECT_EQ(rows[0].type, 0x84);
  EXPECT_EQ(rows[0].address, 0u);
  EXPECT_EQ(rows[0].elems, 2u);
  EXPECT_EQ(rows[0].datasize, 2);
  EXPECT_EQ(rows[0].access, 3);
  EXPECT_EQ(rows[1].id, 60007);
  EXPECT_EQ(rows[1].type, 0);
  // Row addresses are 32 bits wide, so the pointer is narrowed in the same way before the
  // comparison.
  EXPECT_EQ(rows[1].address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(HmiTouchRecord())));
  EXPECT_EQ(rows[1].elems, 10u);
  EXPECT_EQ(rows[1].datasize, 1);
  EXPECT_EQ(rows[1].access, 3);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(rows[i].retainService, nullptr);
}

// The kinds decide who calls a row, and the init levels run in row order.
TEST_F(HmiModuleTest, FunctionTableKindsAndOwnRows) {
  uint32_t count = 0;
  FunctionDef* rows = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &rows), 1u);
  ASSERT_EQ(count, 85u);
  std::set<std::string> names;
  std::vector<std::string> initLevel, stop, control, byName;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = rows[i].name;
    // insert reports false for a name already in the set, so this line catches two rows with the
    // same name.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_NE(rows[i].function, nullptr) << name;
    // Rows are sorted by kind in table order. Program functions are not collected, and a kind
    // outside these five fails the test.
    switch (rows[i].kind) {
      case KWFUNCT_PLC: break;
      case KWFUNCT_INIT_LEVEL0: initLevel.push_back(name); break;
      case KWFUNCT_SHUTDOWN: stop.push_back(name); break;
      case KWFUNCT_CONTROL: control.push_back(name); break;
      case KWFUNCT_SERVICE: byName.push_back(name); break;
      default: ADD_FAILURE() << name << " has kind " << rows[i].kind;
    }
  }
  // Comparing lists and not sets makes the order part of the check: the window has to be open
  // before the keyboard, touch and path steps run.
  EXPECT_EQ(initLevel, (std::vector<std::string>{"HMIOpenWindow", "HMIInitCustomKeyboard", "HMIInitTouch",
                                                 "LoadBitmapPath", "LoadFontsPath"}));
  EXPECT_EQ(stop, std::vector<std::string>{"HMICloseWindow"});
  EXPECT_EQ(control, std::vector<std::string>{"HMIControlFunc"});
  EXPECT_EQ(byName, std::vector<std::string>{"sysHMI_GetFramebufferHandle"});
  EXPECT_EQ(std::string(rows[0].name), "sysHMI_GetFramebufferHandle");
  EXPECT_EQ(std::string(rows[84].name), "Video_SetUseBitmapsColorDepth");

  // Pairs of row number and expected function, grouped by topic and not sorted. Inserting a row in
  // the table shifts the numbers after it, so they must be changed together. Rows left out here,
  // such as 46 and 47, are checked above for name, kind and a non-null function.
  const std::pair<uint32_t, void*> own[] = {
      {0, reinterpret_cast<void*>(&sysHMI_GetFramebufferHandle)},
      {9, reinterpret_cast<void*>(&Video_SaveRect)},
      {10, reinterpret_cast<void*>(&Video_WriteFromBuff)},
      {65, reinterpret_cast<void*>(&HMIOpenWindow)},
      {68, reinterpret_cast<void*>(&HMICloseWindow)},
      {69, reinterpret_cast<void*>(&Restart)},
      {70, reinterpret_cast<void*>(&ReloadFrom)},
      {71, reinterpret_cast<void*>(&ControlPass)},
      {13, reinterpret_cast<void*>(&Video_SetEditKey)},
      {14, reinterpret_cast<void*>(&Video_AddFont)},
      {15, reinterpret_cast<void*>(&Video_AddFontUnicode)},
      {16, reinterpret_cast<void*>(&Video_SetFont)},
      {22, reinterpret_cast<void*>(&Video_CalcStringWidthWithFont)},
      {80, reinterpret_cast<void*>(&Video_LoadExternalFont)},
      {81, reinterpret_cast<void*>(&LoadFontsPath)},
      {20, reinterpret_cast<void*>(&Video_PrintStr)},
      {21, reinterpret_cast<void*>(&Video_PrintResStr)},
      {23, reinterpret_cast<void*>(&Video_PrintResStrByName)},
      {24, reinterpret_cast<void*>(&Video_PrintNChar)},
      {2, reinterpret_cast<void*>(&Video_Switch)},
      {29, reinterpret_cast<void*>(&Video_SendEvent)},
      {30, reinterpret_cast<void*>(&Video_GetEvent)},
      {31, reinterpret_cast<void*>(&Video_EnterEdit)},
      {32, reinterpret_cast<void*>(&Video_EnterEditSel)},
      {33, reinterpret_cast<void*>(&Video_NextEdit)},
      {34, reinterpret_cast<void*>(&Video_FirstLastEdit)},
      {35, reinterpret_cast<void*>(&Video_PrevEdit)},
      {36, reinterpret_cast<void*>(&Video_PushButton)},
      {37, reinterpret_cast<void*>(&Video_Lock)},
      {38, reinterpret_cast<void*>(&Video_Unlock)},
      {39, reinterpret_cast<void*>(&Video_Sleep)},
      {52, reinterpret_cast<void*>(&Button05)},
      {53, reinterpret_cast<void*>(&CheckBox01)},
      {55, reinterpret_cast<void*>(&Video_IsInEdit)},
      {60, reinterpret_cast<void*>(&Video_SSaver_IsActive)},
      {61, reinterpret_cast<void*>(&Video_SSaver_SetTimeout)},
      {62, reinterpret_cast<void*>(&Video_SSaver_GetTimeout)},
      {63, reinterpret_cast<void*>(&Video_SSaver_GetRemTime)},
      {67, reinterpret_cast<void*>(&HMIInitTouch)},
      {82, reinterpret_cast<void*>(&HMIClickOnScreen)},
      {66, reinterpret_cast<void*>(&HMIInitCustomKeyboard)},
      {83, reinterpret_cast<void*>(&Video_IsTouchpadOn)},
      {1, reinterpret_cast<void*>(&Video_LCDContrast)},
      {3, reinterpret_cast<void*>(&Video_InitHMI)},
      {4, reinterpret_cast<void*>(&Video_InitHMI_ScreenSize)},
      {5, reinterpret_cast<void*>(&Video_DrawFrames)},
      {6, reinterpret_cast<void*>(&Video_InitPage)},
      {7, reinterpret_cast<void*>(&Video_ClrScreen)},
      {8, reinterpret_cast<void*>(&Video_ClrRect)},
      {11, reinterpret_cast<void*>(&Video_SetPageColors)},
      {12, reinterpret_cast<void*>(&Video_SetWndSysProps)},
      {17, reinterpret_cast<void*>(&Video_SetColors)},
      {18, reinterpret_cast<void*>(&Video_Line)},
      {19, reinterpret_cast<void*>(&Video_Rectangle)},
      {27, reinterpret_cast<void*>(&Video_DrawBorder)},
      {28, reinterpret_cast<void*>(&Video_DelBorder)},
      {40, reinterpret_cast<void*>(&Video_ResetMaps)},
      {42, reinterpret_cast<void*>(&Video_InitBmpTreeRefresh)},
      {43, reinterpret_cast<void*>(&Video_EndBmpTreeRefresh)},
      {44, reinterpret_cast<void*>(&Video_DrawStaticControls)},
      {45, reinterpret_cast<void*>(&Video_EvNotify)},
      {48, reinterpret_cast<void*>(&Video_GetPageColors)},
      {25, reinterpret_cast<void*>(&Video_PrintBitmap)},
      {26, reinterpret_cast<void*>(&Video_DelBitmap)},
      {41, reinterpret_cast<void*>(&Video_LoadLanguage)},
      {72, reinterpret_cast<void*>(&GetResourceString)},
      {74, reinterpret_cast<void*>(&GetResourceStringByName)},
      {75, reinterpret_cast<void*>(&Video_SetStrAndEnumsOnTgt)},
      {76, reinterpret_cast<void*>(&SetTgtLangFile)},
      {77, reinterpret_cast<void*>(&Video_SetBitmapsOnTgt)},
      {78, reinterpret_cast<void*>(&Video_AddExternalBmp)},
      {79, reinterpret_cast<void*>(&LoadBitmapPath)},
      {84, reinterpret_cast<void*>(&Video_SetUseBitmapsColorDepth)},
      {49, reinterpret_cast<void*>(&Static02)},
      {50, reinterpret_cast<void*>(&Image02)},
      {51, reinterpret_cast<void*>(&Animation02)},
      {57, reinterpret_cast<void*>(&Progress)},
      {54, reinterpret_cast<void*>(&EditBox03)},
      {64, reinterpret_cast<void*>(&Video_ForceRefresh)},
      {73, reinterpret_cast<void*>(&GetEditValue)},
  };
  for (const auto& [row, function] : own) EXPECT_EQ(rows[row].function, function) << rows[row].name;
}

// The run-time module's rows without a run-time module say so once and keep
// a system start going.
TEST_F(HmiModuleTest, MissingFunctionsLogOnce) {
  uint32_t count = 0;
  FunctionDef* rows = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &rows), 1u);
  // The cast fits rows that take no argument and return a uint32_t, so use this helper for no
  // others. Row 69 is such a row.
  auto call = [&](uint32_t row) { return reinterpret_cast<uint32_t (*)()>(rows[row].function)(); };
  // Without the run-time module its rows are missing: a row that stays a
  // placeholder whatever the HMI builds.
  HmiSetRuntimeFunctions(nullptr);
  // The table is fetched again because its rows depend on the run-time functions set at that
  // moment.
  ASSERT_EQ(GetFunctionDefs(&count, &rows), 1u);
  EXPECT_EQ(call(69), 0u);
  EXPECT_EQ(call(69), 0u);
  const std::vector<std::string> logs = core.Logs();
  // Two calls and a single log line: the message is not repeated each time the row is called.
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "!! HMI: HMIRestart is not available"), 1);
}

// --- Opening the window ------------------------------------------------------

TEST_F(HmiModuleTest, OpenWithoutTheHmiBlockFails) {
  // Removes the block that SetUp registered. The open then has to give up with 0 before it touches
  // the console, which the empty call list shows.
  core.blocks.clear();
  EXPECT_EQ(HMIOpenWindow(), 0u);
  EXPECT_TRUE(core.Logged("Impossible to find KWDBLK_HMI datablock !!"));
  EXPECT_EQ(core.LogLevels().back(), 0x10000u);
  EXPECT_TRUE(console.calls.empty());
}

uint32_t Rotation270() { return 270; }
uint32_t Rotation45() { return 45; }
uint16_t Timeout() { return 321; }
// Collects the states passed to the lamp hook, in order of the calls.
std::vector<uint32_t> g_lamp;
void Lamp(uint32_t state) { g_lamp.push_back(state); }

TEST_F(HmiModuleTest, OpenFindsTheHooksOrSaysTheyAreMissing) {
  // Without hooks the open succeeds and logs both messages. The timeout cell keeps its pattern,
  // since no default was supplied, but the screen saver already points at it.
  ASSERT_EQ(HMIOpenWindow(), 1u);
  EXPECT_TRUE(core.Logged(" ** Screensaver enabled but not exists functions for get default timeout."));
  EXPECT_TRUE(core.Logged(" ** Screensaver enabled but not exists functions for change lamp status."));
  EXPECT_EQ(hmiBlock[1], 0xAAAA);
  EXPECT_EQ(HmiScreenSaverCell(), &hmiBlock[1]);
  HmiSetLamp(1);  // no hook: nothing

  // The hooks are looked up at the open, so registering them now takes effect at the next
  // HMIOpenWindow. The window is still open then, which the open handles itself.
  core.AddFunction("HMIGetFBRotation", reinterpret_cast<void*>(&Rotation270));
  core.AddFunction("HMIDefSSaverTimeout", reinterpret_cast<void*>(&Timeout));
  core.AddFunction("HMIChangeLamp", reinterpret_cast<void*>(&Lamp));
  core.ClearLogs();
  g_lamp.clear();
  ASSERT_EQ(HMIOpenWindow(), 1u);
  EXPECT_FALSE(core.LoggedContaining("Screensaver"));
  EXPECT_EQ(hmiBlock[1], 321);
  EXPECT_EQ(hmiBlock[0], 0xAAAA);
  EXPECT_EQ(HmiGetRotation(), 270u);
  // A quarter turn swaps the sides: the 40 x 30 framebuffer becomes a screen 30 wide and 40 high.
  EXPECT_EQ(HmiScreenWidth(), 30);
  EXPECT_EQ(HmiScreenHeight(), 40);
  HmiSetLamp(0);
  HmiSetLamp(1);
  EXPECT_EQ(g_lamp, (std::vector<uint32_t>{0, 1}));

  // A hook's rotation other than 90, 180 or 270 counts as 0, whatever the
  // parameter says.
  ASSERT_EQ(InitializePlugin(&core.api, "<params><param name=\"display_rotation\" value=\"90\"/></params>"), 1u);
  core.AddFunction("HMIGetFBRotation", reinterpret_cast<void*>(&Rotation45));
  ASSERT_EQ(HMIOpenWindow(), 1u);
  EXPECT_EQ(HmiGetRotation(), 0u);
  // With the hook gone the same parameter counts again, so 90 returns without a new
  // InitializePlugin.
  core.functions.erase("HMIGetFBRotation");
  ASSERT_EQ(HMIOpenWindow(), 1u);
  EXPECT_EQ(HmiGetRotation(), 90u);
}

TEST_F(HmiModuleTest, OpenSetsUpConsoleFramebufferAndScreen) {
  EXPECT_EQ(sysHMI_GetFramebufferHandle(), 0);
  // Values that the console reports for VT_GETMODE. They must come back unchanged in the mode
  // written, which shows that the open alters the mode it read and does not build a new one.
  console.modeRead.waitv = 1;
  console.modeRead.relsig = 10;
  console.modeRead.acqsig = 11;
  HmiSetDrawColors(0x123456, 0x654321);
  ASSERT_EQ(HMIOpenWindow(), 1u);
  // The order matters: the old mode is read before it is replaced, and the console is in graphics
  // mode before it is activated and waited for.
  EXPECT_EQ(console.calls, (std::vector<std::string>{"open /test/tty1", "VT_GETMODE", "VT_SETMODE VT_PROCESS",
                                                     "KDSETMODE KD_GRAPHICS", "VT_ACTIVATE 1", "VT_WAITACTIVE 1"}));
  EXPECT_EQ(console.modeWritten.waitv, 1);
  EXPECT_EQ(console.modeWritten.relsig, 10);
  EXPECT_EQ(console.modeWritten.acqsig, 11);
  EXPECT_EQ(fb->openedPath, kFramebufferPath);
  // 40 x 30 pixels of 4 bytes make 4800 bytes.
  EXPECT_EQ(fb->mappedBytes, 40u * 30u * 4u);
  EXPECT_TRUE(core.Logged("Framebuffer mode detected: 40 x 30 , 32 BPP"));
  EXPECT_FALSE(core.LoggedContaining("Error"));
  EXPECT_GT(sysHMI_GetFramebufferHandle(), 0);
  EXPECT_EQ(HmiGetTarget(), HmiScreenSurface());
  EXPECT_EQ(HmiScreenSurface()->width, 40);
  // Opening resets the pixels used for drawing, while the two colours that were set before are
  // still reported by the getters below.
  EXPECT_EQ(HmiGetForegroundPixel(), 0x0000FFFFu);
  EXPECT_EQ(HmiGetBackgroundPixel(), 0u);
  EXPECT_EQ(HmiGetForeground(), 0x123456u);  // the colours as read back stay
  EXPECT_EQ(HmiGetBackground(), 0x654321u);
  // One-pixel shapes in opposite corners: the fill uses the background pixel and the line the
  // foreground pixel. Coordinates are inclusive, so (39, 29) is the last pixel of the screen.
  HmiFillRect(39, 29, 39, 29);
  EXPECT_EQ(fb->Pixel(39, 29), 0u);
  HmiDrawLine(0, 0, 0, 0);
  EXPECT_EQ(fb->Pixel(0, 0), 0x0000FFFFu);
}

// The plug-in wires the controls into the layers below: the page's close
// box runs the push button, which registers itself where Video_PushButton
// finds it, and Video_ResetMaps forgets it.
TEST_F(HmiModuleTest, PagesAndInputReachTheControls) {
  ASSERT_EQ(HMIOpenWindow(), 1u);
  // The record is filled by byte offset in little-endian form. Everything not set stays 0, and the
  // alignment allows its 32-bit fields to be read as words.
  alignas(4) uint8_t record[kHmiButtonRecordSize] = {};
  LePut16(record + 20, 9);  // identifier
  LePut16(record + 22, 2);  // x1, y1, x2, y2
  LePut16(record + 24, 2);
  LePut16(record + 26, 12);
  LePut16(record + 28, 8);
  LePut32(record + 56, 0xFFFFFF);  // released face
  LePut32(record + 76, 1);         // visible
  record[72] = 1;
  // InitializePlugin must have filled this entry. The ASSERT stops the test before a null function
  // would be called.
  ASSERT_NE(HmiGetPageServices().runButton, nullptr);
  HmiGetPageServices().runButton(record);
  EXPECT_EQ(record[0], 1);  // drawn visible
  // (5, 5) lies inside the button from (2, 2) to (12, 8), so the released face colour is expected
  // there.
  EXPECT_EQ(fb->Pixel(5, 5), 0x00FFFFFFu);
  record[72] = 2;
  EXPECT_EQ(Video_PushButton(9), 1u);
  Video_ResetMaps(0);
  // The record still exists and is unchanged, so the push fails because the button's registration
  // is gone.
  EXPECT_EQ(Video_PushButton(9), 0u);
}

// Each failed step logs its own message and then the general one, leaves
// nothing open and a screen that draws nothing; the start goes on.
TEST_F(HmiModuleTest, FailedSetUpSteps) {
  // The first two fields name the step at which the console or the framebuffer fails. The 16-bit
  // row has no failing step, because there the depth itself is the reason. Messages are compared
  // whole, so the line ends that some of them carry belong to the text.
  struct Case {
    const char* consoleStep;
    const char* framebufferStep;
    uint32_t bitsPerPixel;
    std::string message;
  } cases[] = {
      {"open", "", 32, "Error on opening console /test/tty1"},
      {"VT_GETMODE", "", 32, "Error on get VT mode\n"},
      {"VT_SETMODE", "", 32, "Error on set VT mode\n"},
      {"KDSETMODE", "", 32, "Error on change console mode\n"},
      {"VT_ACTIVATE", "", 32, "Error on activating console\n"},
      {"VT_WAITACTIVE", "", 32, "Error on waiting the activation of console"},
      {"", "open", 32, "Error on opening FrameBuffer"},
      {"", "info", 32, "Error on obtaining FrameBuffer info"},
      {"", "", 16, "Wrong framebuffer color mode: must be 32 BPP !"},
      {"", "map", 32, "Unable to map FrameBuffer memory"},
  };
  for (const Case& c : cases) {
    // Destroys the old framebuffer before the new one is built. A plain assignment would construct
    // the new one first and have both alive for a moment.
    fb.reset();
    fb = std::make_unique<MemoryFramebuffer>(40, 30, c.bitsPerPixel);
    fb->failAt = c.framebufferStep;
    console.failAt = c.consoleStep;
    console.calls.clear();
    core.ClearLogs();
    EXPECT_EQ(HMIOpenWindow(), 1u) << c.message;
    const std::vector<std::string> logs = core.Logs();
    const auto at = std::find(logs.begin(), logs.end(), c.message);
    ASSERT_NE(at, logs.end()) << c.message;
    // Makes sure that a line follows the message before it is read below.
    ASSERT_NE(at + 1, logs.end()) << c.message;
    EXPECT_EQ(*(at + 1), "Error in initializing framebuffer") << c.message;
    const std::vector<uint32_t> levels = core.LogLevels();
    // Log lines and levels are parallel lists, so the position of the message in one is its index
    // in the other.
    EXPECT_EQ(levels[at - logs.begin()], 1u) << c.message;
    EXPECT_EQ(levels[at - logs.begin() + 1], 1u) << c.message;
    // Whatever was opened or mapped before the failing step must have been released again.
    // Comparing the counts works for every row, whether the step was reached or not.
    EXPECT_EQ(console.OpenDescriptors(), 0) << c.message;
    EXPECT_EQ(fb->opens, fb->closes) << c.message;
    EXPECT_EQ(fb->maps, fb->unmaps) << c.message;
    EXPECT_EQ(sysHMI_GetFramebufferHandle(), 0) << c.message;
    // No display: drawing does nothing.
    EXPECT_EQ(HmiGetTarget()->width, 0) << c.message;
    // Drawing aims at a surface of width 0 now and must return without touching memory. Saving and
    // writing back still report 1, so a program does not see the missing display as an error.
    HmiSetBackground(0xFFFFFF);
    HmiFillRect(0, 0, 39, 29);
    HmiDrawLine(0, 0, 39, 29);
    EXPECT_EQ(Video_SaveRect(0, 0, 9, 9), 1u) << c.message;
    EXPECT_EQ(Video_WriteFromBuff(), 1u) << c.message;
  }
  // The 16-bit mode is named as the device reports it.
  EXPECT_TRUE(core.Logged("Framebuffer mode detected: 40 x 30 , 32 BPP"));
}

TEST_F(HmiModuleTest, SixteenBitFramebufferIsRefused) {
  fb.reset();
  fb = std::make_unique<MemoryFramebuffer>(40, 30, 16);
  EXPECT_EQ(HMIOpenWindow(), 1u);
  const std::vector<std::string> logs = core.Logs();
  // The last three lines are compared in order: the detected mode, the reason and the general
  // message.
  const std::vector<std::string> tail(logs.end() - 3, logs.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Framebuffer mode detected: 40 x 30 , 16 BPP",
                                            "Wrong framebuffer color mode: must be 32 BPP !",
                                            "Error in initializing framebuffer"}));
  const std::vector<uint32_t> levels = core.LogLevels();
  for (auto level = levels.end() - 3; level != levels.end(); ++level) EXPECT_EQ(*level, 1u);
  // The depth is checked before the memory is mapped, so there is nothing to unmap.
  EXPECT_EQ(fb->maps, 0);
}

// Runtime 1 with its code loaded starts on a black screen, unless an error
// notification hook is registered. A configuration of one runtime has no
// runtime 1: its record is not asked for (the core logs such a number as
// invalid at every start).
RuntimeData g_runtime0{};
RuntimeData g_runtime1{};
// The records by runtime number. The length of the list is the runtime count, and a null entry is
// a runtime that is counted but has no record.
std::vector<RuntimeData*> g_records;
std::vector<uint32_t> g_asked;
// The number is noted before the range check, so a request beyond the count is recorded as well
// and can be reported by the test.
RuntimeData* AskedRuntime(uint32_t rt) {
  g_asked.push_back(rt);
  return rt < g_records.size() ? g_records[rt] : nullptr;
}
uint32_t RecordCount() { return uint32_t(g_records.size()); }
// Its registration is what counts for the open, so the body is empty.
void Notify(uint32_t, uint16_t, const char*, void*) {}

TEST_F(HmiModuleTest, LoadedRuntimeOneStartsOnABlackScreen) {
  // In the last row the count is 1 and runtime 0 is loaded, yet the screen must stay as it was: a
  // loaded runtime 0 alone does not make it black.
  struct Case {
    const char* what;
    std::vector<RuntimeData*> records;
    uint8_t loaded;
    bool notifyHook;
    bool black;
  } cases[] = {
      {"loaded", {&g_runtime0, &g_runtime1}, 1, false, true},
      {"not loaded", {&g_runtime0, &g_runtime1}, 0, false, false},
      {"error hook", {&g_runtime0, &g_runtime1}, 1, true, false},
      {"runtime 1 without a record", {&g_runtime0, nullptr}, 1, false, false},
      {"one runtime", {&g_runtime0}, 1, false, false},
  };
  for (const Case& c : cases) {
    g_records = c.records;
    g_asked.clear();
    // The two core functions are replaced before InitializePlugin, and the answers then follow
    // g_records, which changes with each case.
    core.api.KwGetRuntimeData = AskedRuntime;
    core.api.KwGetRuntimeCount = RecordCount;
    g_runtime0.loaded = c.loaded;
    g_runtime1.loaded = c.loaded;
    // A hook registered by an earlier case would keep the screen from turning black in the later
    // ones and hide their own reason.
    core.functions.erase("CustomErrorNotify");
    if (c.notifyHook) core.AddFunction("CustomErrorNotify", reinterpret_cast<void*>(&Notify));
    ASSERT_EQ(InitializePlugin(&core.api, nullptr), 1u);
    // Fills the 4800 bytes so that an untouched pixel reads 0x77777777. It is repeated per case
    // because an earlier open may have blackened the memory.
    memset(const_cast<uint32_t*>(fb->memory()), 0x77, 40 * 30 * 4);
    HmiSetBackground(0x445566);
    ASSERT_EQ(HMIOpenWindow(), 1u);
    EXPECT_EQ(fb->Pixel(0, 0), c.black ? 0u : 0x77777777u) << c.what;
    EXPECT_EQ(fb->Pixel(39, 29), c.black ? 0u : 0x77777777u) << c.what;
    // The black start also sets the background colour to 0. Otherwise the colour set before the
    // open remains.
    EXPECT_EQ(HmiGetBackground(), c.black ? 0u : 0x445566u) << c.what;
    for (uint32_t rt : g_asked) EXPECT_LT(rt, c.records.size()) << c.what << ": asked for runtime " << rt;
  }
}

// A start that failed after the window opened has no stop: the next start
// releases the old window before it opens a new one.
TEST_F(HmiModuleTest, OpeningAgainReleasesTheOpenWindow) {
  ASSERT_EQ(HMIOpenWindow(), 1u);
  // Leaves the calls of the second open alone in the list, so its first two entries must be the
  // release of the old console.
  console.calls.clear();
  ASSERT_EQ(HMIOpenWindow(), 1u);
  EXPECT_EQ(console.calls.front(), "VT_RELDISP 1");
  EXPECT_EQ(console.calls[1], "close");
  EXPECT_EQ(console.OpenDescriptors(), 1);
  // Opens minus closes is 1 after two opens, so exactly the new window is held and the old one was
  // given back. The mapping is counted the same way.
  EXPECT_EQ(fb->opens - fb->closes, 1);
  EXPECT_EQ(fb->maps - fb->unmaps, 1);
}

// --- Closing the window ------------------------------------------------------

// A cursor thread keeps moving the cursor until the input is stopped; the
// close must stop it before it frees the save-under buffer and unmaps the
// screen (with the wrong order the thread writes into freed and unmapped
// memory, which ASan and the kernel catch).
std::atomic<bool> g_stopCursor{false};
std::thread* g_cursorThread = nullptr;
// This flag and the unmap count below are taken at the moment the input is stopped, since after
// the close they could no longer show what came first.
bool g_shownAtStop = false;
size_t g_unmapsAtStop = 0;
MemoryFramebuffer* g_fb = nullptr;

// Takes its notes first, then ends the cursor thread and waits for it. That thread takes the draw
// lock in its loop, so a close that held the lock during this call could wait here forever.
void StopInput() {
  g_shownAtStop = HmiCursorShown();
  g_unmapsAtStop = static_cast<size_t>(g_fb->unmaps);
  g_stopCursor.store(true);
  if (g_cursorThread != nullptr && g_cursorThread->joinable()) g_cursorThread->join();
  if (g_calls != nullptr) g_calls->push_back("stopInput");
}
// Records its turn, so that the test can place it between the stop of the input and the reload.
void FreeResources() {
  if (g_calls != nullptr) g_calls->push_back("freeResources");
}

TEST_F(HmiModuleTest, CloseStopsTheInputThreadsBeforeItFreesAndUnmaps) {
  services.stopInput = StopInput;
  services.freeResources = FreeResources;
  HmiSetWindowServices(&services);
  g_fb = fb.get();
  ASSERT_EQ(HMIOpenWindow(), 1u);
  ASSERT_TRUE(HmiCursorShow());
  // Must be false before the thread starts. If it were still true, the loop would end at once, the
  // count would not reach 20 and the wait below would not finish.
  g_stopCursor.store(false);
  std::atomic<int> moves{0};
  std::thread cursor([&] {
    for (int32_t step = 0; !g_stopCursor.load(); ++step) {
      HmiDrawLock();
      // The position stays within x 0 to 19 and y 0 to 7, and the move is made under the draw
      // lock, as it runs beside the main thread.
      HmiCursorMoveTo(step % 20, step % 8);
      HmiDrawUnlock();
      moves.fetch_add(1);
    }
  });
  // From here on StopInput can join the thread. The wait on the next line makes sure that the
  // cursor is really moving when the close begins.
  g_cursorThread = &cursor;
  while (moves.load() < 20) std::this_thread::yield();
  console.calls.clear();
  // A value other than the usual 1 shows that the close passes on the result of the reload.
  g_reloadResult = 7;
  // The join happens inside this call. Without it the local std::thread would still be joinable at
  // the end of the test, and its destructor would end the program.
  EXPECT_EQ(HMICloseWindow(), 7u);
  // TearDown closes the window once more when the local thread object is gone, so the pointer to
  // it must not remain.
  g_cursorThread = nullptr;
  g_reloadResult = 1;
  // The cursor was still shown and nothing was unmapped when the input stopped, so both of these
  // came after it.
  EXPECT_TRUE(g_shownAtStop);
  EXPECT_EQ(g_unmapsAtStop, 0u);
  // Input first, then the resources, and the reload last, when nothing uses them any more.
  EXPECT_EQ(calls, (std::vector<std::string>{"stopInput", "freeResources", "reload"}));
  EXPECT_FALSE(HmiCursorShown());
  EXPECT_EQ(fb->unmaps, 1);
  EXPECT_EQ(fb->opens, fb->closes);
  EXPECT_EQ(console.calls, (std::vector<std::string>{"VT_RELDISP 1", "close"}));  // stays in graphics mode
  EXPECT_EQ(sysHMI_GetFramebufferHandle(), 0);
  EXPECT_EQ(HmiGetTarget()->width, 0);  // a late drawing call does nothing
  // Comes after the unmap, so a target that still pointed at the old screen memory would fault
  // here.
  HmiFillRect(0, 0, 10, 10);
}

// --- Repeated starts ---------------------------------------------------------

// Every system start opens the window and the PLC program initialises its
// HMI (Video_InitHMI, which forgets the fonts and the language tables, and
// after which the HMI adds the keyboard font), loads its language, draws a
// bitmap, registers its fonts again and builds a page with a close box;
// every stop closes the window. Nothing of it may stay
// allocated: a code map is 128 KB, the page image and the refresh surface
// are the screen's size.
TEST_F(HmiModuleTest, RepeatedStartsAndStopsKeepMemoryFlat) {
  HmiSetWindowServices(nullptr);
  kwtest::TempDir dir;
  // The files below are found by name in this directory. The core expects the path with its
  // closing slash.
  snprintf(core.host.workingDir, sizeof(core.host.workingDir), "%s/", dir.path().c_str());
  const std::vector<uint8_t> file = FontFile(UnicodeFont(0xFF, 6, 8, 1, SmallGlyphs()));
  // Built from iterators, so zero bytes in the font data do not end the string.
  dir.Write("small.vrk", std::string(file.begin(), file.end()));
  const std::vector<uint8_t> keyboardFont = UnicodeFont(0, 5, 8, 1, SmallGlyphs());
  // The keyboard definition of a module: a keypad without picture or keys.
  static HmiKeyboardDef keyboard{};
  keyboard.keypadDefined = 1;
  keyboard.keypadWidth = keyboard.keypadHeight = 20;
  keyboard.keypadDisplayLength = 3;
  keyboard.font = AddressOf(keyboardFont.data());
  // A lambda without captures can use this pointer because it is static, and the plus sign turns
  // the lambda into the plain function pointer that the hook table takes.
  static HmiKeyboardDef* provided = &keyboard;
  core.AddFunction(kKwKeyboardHookName, reinterpret_cast<void*>(+[] { return provided; }));
  const std::vector<uint8_t> plcFont = UnicodeFont(0xFD, 6, 8, 1, SmallGlyphs());
  // A language file and a bitmap file, loaded by name at every start.
  dir.Write("BaseLanguage.lexres",
            "<res><strings><string id=\"hello\">AB</string></strings>"
            "<enums><enum id=\"e\"><elem val=\"1\">hello</elem></enum></enums></res>");
  // 12 header bytes and 64 pixels of 4 bytes make 268 bytes. The header text is given with its
  // length, because it contains zero bytes at which the string would otherwise end.
  std::string bitmap(12 + 4 * 64, '\x7F');
  bitmap.replace(0, 12, std::string("\x08\0\0\0\x08\0\0\0\0\0\0\0", 12));
  dir.Write("logo.vrk", bitmap);
  Video_SetStrAndEnumsOnTgt(1);
  Video_SetBitmapsOnTgt(1);
  // One system start and stop. An ASSERT in here leaves the lambda and not the test, so a failed
  // step also skips the close of that round.
  auto cycle = [&] {
    ASSERT_EQ(HMIOpenWindow(), 1u);
    ASSERT_EQ(HMIInitCustomKeyboard(), 1u);
    ASSERT_EQ(LoadFontsPath(), 1u);
    ASSERT_EQ(LoadBitmapPath(), 1u);
    ASSERT_EQ(Video_InitHMI(), 1u);
    ASSERT_EQ(Video_LoadLanguage(nullptr, nullptr), 1u);
    // Loaded a second time on purpose: the new tables have to replace the first ones and not be
    // added to them.
    ASSERT_EQ(Video_LoadLanguage(nullptr, nullptr), 1u);
    ASSERT_NE(HmiFindEnum(reinterpret_cast<uintptr_t>("e")), nullptr);
    ASSERT_EQ(Video_PrintBitmap("logo", 0, 0), 1u);
    ASSERT_NE(HmiGetBitmapByName("logo"), nullptr);
    ASSERT_NE(HmiFindFont(AddressOf(keyboardFont.data())), nullptr);  // the HMI start added it
    // Follows Video_InitHMI, which forgets the fonts. Registered earlier, this one would be lost
    // again.
    ASSERT_EQ(Video_AddFontUnicode(plcFont.data(), 0, 0), 1u);
    // A keypad left open: the stop closes it.
    HmiSetKeyboardType(4);
    ASSERT_EQ(HmiKeyboardOpen(4, 5, 5, 2, 0, nullptr), 1u);
    // The name is given without its ending, and the returned id, 0 on failure, selects the font in
    // the calls that follow.
    const uint32_t id = Video_LoadExternalFont("small");
    ASSERT_NE(id, 0u);
    ASSERT_EQ(Video_SetFont(id), 1u);
    HmiDrawText("AB", 0, 0, 2, 1);
    ASSERT_EQ(Video_SetWndSysProps(id, 0xFFFFFF, 0x000080), 1u);
    // The page covers the whole 40 x 30 screen. Its title bar and close box make the next call
    // draw a button as well.
    ASSERT_EQ(Video_InitPage(0, 0, 39, 29, 0, 1 | kHmiPageTitleBar | kHmiPageCloseBox), 1u);
    ASSERT_EQ(Video_DrawStaticControls(1), 1u);
    // Text output finds the language strings through the top's wiring.
    ASSERT_EQ(Video_PrintResStrByName("hello", 0, 10), 2u);
    HMICloseWindow();
    // The core keeps its log lines in memory, so without this they would count as growth of the
    // heap.
    core.ClearLogs();
  };
  // The first round is not measured, since it may make allocations that happen once and stay.
  cycle();
  const size_t base = HeapInUse();
  for (int i = 0; i < 50; ++i) cycle();
  // 64 KB over 50 rounds allows about 1.3 KB each. A lost 40 x 30 image of 4800 bytes per round
  // would add 240000 bytes, and a single lost code map of 128 KB is already too much.
  EXPECT_LE(HeapInUse(), base + 64 * 1024);
  // After the last stop nothing of the round may be left: no font in the table or selected, no
  // language table and no open keypad.
  EXPECT_EQ(HmiFontCount(), 0u);
  EXPECT_EQ(HmiGetCurrentFont()->id, 0u);
  EXPECT_EQ(HmiFindEnum(reinterpret_cast<uintptr_t>("e")), nullptr);
  EXPECT_EQ(Video_IsTouchpadOn(), 0u);
  // The definition refers to a font in a vector of this test, so it is dropped before that vector
  // goes. The two settings after it are global and go back to 0 for other tests.
  HmiKeyboardReset();
  Video_SetStrAndEnumsOnTgt(0);
  Video_SetBitmapsOnTgt(0);
}

}  // namespace
