// The run-time module's reload functions reach PLC code through the HMI's
// function table: a program linked against the table's PLC rows calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "HmiModule.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "fake_core.h"

namespace {

class HmiTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeCore::MapFixedAreas()) GTEST_SKIP() << "the fixed PLC memory areas cannot be mapped in this process";
    core_ = std::make_unique<FakeCore>(true);
    dir_ = std::filesystem::temp_directory_path() / ("kw_rt_hmi_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    snprintf(core_->host.workingDir, sizeof(core_->host.workingDir), "%s/", dir_.c_str());
  }
  void TearDown() override {
    core_.reset();
    KwModSetApi(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<FakeCore> core_;
  std::filesystem::path dir_;
};

TEST_F(HmiTableTest, LinkedProgramRequestsReloadsThroughTheTable) {
  FakeCore& c = *core_;
  ASSERT_EQ(InitializePlugin(&c.api, nullptr), 1u);
  uint32_t count = 0;
  FunctionDef* rows = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &rows), 1u);
  // The core hands the run-time module the registry's PLC functions.
  std::vector<FunctionDescriptor> functions;
  for (uint32_t i = 0; i < count; ++i) {
    if (rows[i].kind != KWFUNCT_PLC) continue;
    FunctionDescriptor d{};
    memcpy(d.name, rows[i].name, sizeof(d.name));
    LePut32(d.address, AddressOf(rows[i].function));
    functions.push_back(d);
  }
  c.rd->functions = functions.data();
  c.rd->functionCount = static_cast<uint32_t>(functions.size());

  const std::vector<uint8_t> image = ReadFileBytes(ImagePath("hmi.bin"));
  ASSERT_GT(image.size(), 64u);
  c.files[c.codeFile] = image;
  c.rd->Init();
  ASSERT_EQ(c.rd->Load(), 1u) << "error " << c.rd->error;
  EXPECT_EQ(c.Data()[0], 0xC0u);

  // HMIRestart: a reload of the configured code at the next control pass.
  reinterpret_cast<TaskBody>(c.tcb[0].mainBody)(0);
  EXPECT_EQ(c.Data()[1], 1u);
  c.endLoads.clear();
  HMIControlFunc();
  ASSERT_EQ(c.endLoads.size(), 1u);
  EXPECT_EQ(c.endLoads[0].ok, 1u);

  // ReloadHMIFromFile: refused while the file is missing from the working
  // directory, then a reload from it.
  reinterpret_cast<TaskBody>(c.tcb[1].mainBody)(0);
  EXPECT_EQ(c.Data()[2], 0u);
  fclose(fopen((dir_ / "Other.bin").c_str(), "wb"));
  c.files["Other.bin"] = image;
  reinterpret_cast<TaskBody>(c.tcb[1].mainBody)(0);
  EXPECT_EQ(c.Data()[2], 1u);
  c.endLoads.clear();
  HMIControlFunc();
  ASSERT_EQ(c.endLoads.size(), 1u);
  EXPECT_EQ(c.endLoads[0].ok, 1u);
  EXPECT_STREQ(c.rd->codeFile, c.codeFile);
}

}  // namespace
