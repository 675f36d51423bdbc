// The board plug-in initialised against the fake core, with its SPI device
// at a regular file of a temporary directory and the dhcpcd configuration
// beside it. The plug-in's state is static: every test starts from a zero
// state block and zero images.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Board.h"
#include "FakeExecApi.h"
#include "KwModule.h"
#include "kw_paths.h"
#include "support/TempDir.h"

extern "C" {
uint32_t InitializePlugin(KwExecAPI* api, const char* params);
uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table);
uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    spidevPath = dir.Write("spidev0.0", "");
    confPath = dir.path() + "/dhcpcd.conf";
    KwPathSet(KwPath::Spidev, spidevPath.c_str());
    KwPathSet(KwPath::DhcpcdConf, confPath.c_str());
    BoardState() = KwBoardState{};
    ASSERT_EQ(InitializePlugin(&core.api, nullptr), 1u);
    memset(BoardBuffer(), 0, kBoardBufferSize);
  }
  void TearDown() override {
    KwPathSet(KwPath::Spidev, nullptr);
    KwPathSet(KwPath::DhcpcdConf, nullptr);
  }
  uint8_t* Inputs() { return BoardBuffer() + kBoardInputOffset; }
  uint8_t* Outputs() { return BoardBuffer() + kBoardOutputOffset; }

  FakeExecApi core;
  kwtest::TempDir dir;
  std::string spidevPath, confPath;
};
