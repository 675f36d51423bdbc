// The tag exchange plug-in on a fake core and a fake symbol library: a
// working directory of its own for "KwSymbolsRemote.conf", the two status
// blocks, the server hook, three local variables and a remote target
// "127.0.0.1:7001" whose tags match them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FakeExecApi.h"
#include "FakeSymbols.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"
#include "Tagbridge.h"

namespace tagtest {

inline uint32_t ServerHandle() { return 0x5E5E0001; }

class TagbridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/kw_tags_XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    dir_ = path;
    snprintf(fake_.host.workingDir, sizeof(fake_.host.workingDir), "%s/", path);
    memset(status_, 0xEE, sizeof(status_));
    memset(entries_, 0xEE, sizeof(entries_));
    fake_.AddDataBlock(0, kTbStatusBlock, status_);
    fake_.AddDataBlock(0, kTbEndpointBlock, entries_);
    fake_.AddFunction("KwSymServerGetApi", reinterpret_cast<void*>(ServerHandle));
    fake_.api.KwRuntimeErrorMessage = RuntimeMessage;
    messages_ = 0;
    KwModSetApi(&fake_.api);
    ResetSymbols();
  }

  // The local variables and the remote target as at the start, no failures.
  void ResetSymbols() {
    sym_.failures.clear();
    sym_.local.clear();
    sym_.remote.clear();
    sym_.local["InA"] = {"DINT", std::vector<uint8_t>(4), false, &inA_};
    sym_.local["OutB"] = {"REAL", std::vector<uint8_t>(4), false, &outB_};
    sym_.local["Text"] = {"STRING[10]", std::vector<uint8_t>(11), false, text_};
    auto& target = sym_.remote["127.0.0.1:7001"];
    target["RemA"] = {"DINT", {0x11, 0x22, 0x33, 0x44}, false, nullptr};
    target["RemB"] = {"REAL", std::vector<uint8_t>(4), false, nullptr};
    target["RemText"] = {"STRING[10]", std::vector<uint8_t>(11, 'x'), false, nullptr};
    target["Fixed"] = {"REAL", std::vector<uint8_t>(4), true, nullptr};
  }

  void TearDown() override {
    SYMREM_shutdown();
    KwModSetApi(nullptr);
    std::filesystem::remove_all(dir_);
  }

  void WriteConfig(const std::string& text) { std::ofstream(dir_ + "/" + kTbConfigName, std::ios::binary) << text; }

  // A configuration of `endpoints` endpoints to the remote target, each with
  // the inputs and outputs given as mapping elements.
  static std::string Config(int endpoints, const std::string& inputs, const std::string& outputs,
                            const std::string& rootAttributes = " scanRateMs=\"20\"") {
    std::string text = "<KwSymRemote" + rootAttributes + ">\n";
    for (int i = 0; i < endpoints; ++i)
      text += "  <kwsymEndpoint caption=\"ep" + std::to_string(i) +
              "\" protocol=\"gdb\" params=\"127.0.0.1:7001\" plcArea=\"0\">\n    <inputs>" + inputs +
              "</inputs>\n    <outputs>" + outputs + "</outputs>\n  </kwsymEndpoint>\n";
    return text + "</KwSymRemote>\n";
  }

  // Block 60096 and one entry of block 60097.
  uint8_t Loaded() const { return status_[0]; }
  uint8_t AllConnected() const { return status_[1]; }
  uint16_t EndpointCount() const { return LeGet16(status_ + 2); }
  uint16_t ConnectedCount() const { return LeGet16(status_ + 4); }
  int32_t LoadError() const { return static_cast<int32_t>(LeGet32(status_ + 8)); }
  uint8_t Present(int i) const { return entries_[i * 12]; }
  int16_t First(int i) const { return static_cast<int16_t>(LeGet16(entries_ + i * 12 + 4)); }
  int16_t Second(int i) const { return static_cast<int16_t>(LeGet16(entries_ + i * 12 + 6)); }
  int32_t EndpointError(int i) const { return static_cast<int32_t>(LeGet32(entries_ + i * 12 + 8)); }

  static uint32_t RuntimeMessage(uint32_t a, uint32_t text, uint32_t, uint32_t, uint32_t, uint32_t) {
    if (a == 0 && text != 0) ++messages_;
    return 1;
  }

  FakeExecApi fake_;
  FakeSymbols sym_;
  std::string dir_;
  uint8_t status_[12];
  uint8_t entries_[1200];
  int32_t inA_ = 0;
  float outB_ = 0;
  char text_[11] = {};
  static inline std::atomic<int> messages_{0};
};

}  // namespace tagtest
