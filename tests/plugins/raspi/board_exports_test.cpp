// The board plug-in's exports: the five data blocks with their addresses in
// the image buffer and the state block, and the three functions.
#include "BoardFixture.h"

namespace {

using BoardExports = BoardTest;

// The five rows must describe one gapless buffer: 64 input bytes at 0, 64 output bytes at 64, then
// two 4-byte cells at 128 and 132. The state block lies apart from it, with 4 elements of 4 bytes.
TEST_F(BoardExports, DataBlocksCarryTheirAddresses) {
  uint32_t count = 0;
  DataBlockDef* rows = nullptr;
  ASSERT_EQ(GetDataBlockDefs(&count, &rows), 1u);
  // Stops here on a different count, since the loop below indexes the expected rows with it.
  ASSERT_EQ(count, 5u);
  // The table stores addresses as 32-bit numbers, so the pointers are narrowed in the same way
  // before comparing.
  const auto buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(BoardBuffer()));
  const auto state = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&BoardState()));
  struct Row {
    uint8_t type;
    uint16_t id;
    uint32_t address, elems;
    uint16_t size, access;
  };
  const Row expected[] = {
      {KW_DB_INPUT, 0, buffer, 64, 1, 1},       {KW_DB_OUTPUT, 0, buffer + 64, 64, 1, 3},
      {KW_DB_MEMORY, 7, buffer + 128, 1, 4, 3}, {KW_DB_MEMORY, 8, buffer + 132, 1, 4, 3},
      {KW_DB_MEMORY, 60061, state, 4, 4, 3},
  };
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(rows[i].type, expected[i].type);
    EXPECT_EQ(rows[i].id, expected[i].id);
    EXPECT_EQ(rows[i].address, expected[i].address);
    EXPECT_EQ(rows[i].elems, expected[i].elems);
    EXPECT_EQ(rows[i].datasize, expected[i].size);
    EXPECT_EQ(rows[i].access, expected[i].access);
    EXPECT_EQ(rows[i].img, 0);
    EXPECT_EQ(rows[i].retainService, nullptr);
    EXPECT_EQ(rows[i].flags, 0);
  }
  // The state block repeats the image addresses, and they must agree with the first two rows.
  EXPECT_EQ(BoardState().inputImage, buffer);
  EXPECT_EQ(BoardState().outputImage, buffer + 64);
  // Without a place for the count the call must refuse with 0.
  EXPECT_EQ(GetDataBlockDefs(nullptr, &rows), 0u);
}

TEST_F(BoardExports, FunctionsByKindAndName) {
  uint32_t count = 0;
  FunctionDef* rows = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &rows), 1u);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(rows[0].name, "initFunction");
  EXPECT_EQ(rows[0].kind, static_cast<uint32_t>(KWFUNCT_INIT_LEVEL0));
  EXPECT_EQ(rows[0].function, reinterpret_cast<void*>(initFunction));
  EXPECT_STREQ(rows[1].name, "PLCsyncIO");
  EXPECT_EQ(rows[1].kind, static_cast<uint32_t>(KWFUNCT_IO));
  EXPECT_EQ(rows[1].function, reinterpret_cast<void*>(PLCsyncIO));
  EXPECT_STREQ(rows[2].name, "KwScanSetIp");
  EXPECT_EQ(rows[2].kind, static_cast<uint32_t>(KWFUNCT_SERVICE));
  EXPECT_EQ(rows[2].function, reinterpret_cast<void*>(KwScanSetIp));
}

TEST_F(BoardExports, KeepsItsOwnCopyOfTheCoreTable) {
  // If the plug-in had kept a pointer to this table, the next call would log through a null
  // function pointer. Its copy still reaches the fake's log, and null addresses are printed as
  // "(null)".
  core.api.KwLog = nullptr;  // the plug-in copied the table in InitializePlugin
  KwScanSetIp(nullptr, nullptr);
  EXPECT_TRUE(core.LoggedContaining("** KwScanSetIp:  oldIp = (null)   newIp = (null)"));
}

}  // namespace
