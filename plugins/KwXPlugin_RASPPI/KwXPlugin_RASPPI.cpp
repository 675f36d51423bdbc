// Plug-in KwXPlugin_RASPPI: module exports and the tables handed to the core.
#include <stdlib.h>

#include "Board.h"
#include "KwExport.h"
#include "KwLittleEndian.h"
#include "KwModuleSupport.h"

namespace {

constexpr uint16_t kRead = 1;
constexpr uint16_t kReadWrite = 3;
constexpr uint32_t kStateWords = sizeof(KwBoardState) / 4;

uint8_t* g_buffer = nullptr;
KwBoardState g_state;

// What InitializePlugin and the starts took (the images, the SPI device)
// goes back when the library is unloaded.
const KwReleaseAtUnload g_releaseAtUnload{BoardRelease};

// Rows 0 to 4 get their addresses in InitializePlugin: none is placed by the
// core.
DataBlockDef g_blocks[] = {
    KwDataBlockRow(KW_DB_INPUT, KW_BOARD_IMAGE_BLOCK, KW_BOARD_IMAGE_SIZE, 1, kRead),
    KwDataBlockRow(KW_DB_OUTPUT, KW_BOARD_IMAGE_BLOCK, KW_BOARD_IMAGE_SIZE, 1, kReadWrite),
    KwDataBlockRow(KW_DB_MEMORY, 7, 1, 4, kReadWrite),
    KwDataBlockRow(KW_DB_MEMORY, 8, 1, 4, kReadWrite),
    KwDataBlockRow(KW_DB_MEMORY, KW_BOARD_STATE_BLOCK, kStateWords, 4, kReadWrite),
};

FunctionDef g_functions[] = {
    KW_FN(KWFUNCT_INIT_LEVEL0, initFunction, "initFunction"),
    KW_FN(KWFUNCT_IO, PLCsyncIO, "PLCsyncIO"),
    KW_FN(KWFUNCT_SERVICE, KwScanSetIp, "KwScanSetIp"),
};

}  // namespace

bool BoardAllocate() {
  if (g_buffer == nullptr) g_buffer = static_cast<uint8_t*>(calloc(1, kBoardBufferSize));
  return g_buffer != nullptr;
}

uint8_t* BoardBuffer() { return g_buffer; }
KwBoardState& BoardState() { return g_state; }

void BoardRelease() {
  PiFaceClose();
  free(g_buffer);
  g_buffer = nullptr;
}

KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char*) {
  if (!BoardAllocate()) return 0;
  g_blocks[0].address = AddressOf(g_buffer + kBoardInputOffset);
  g_blocks[1].address = AddressOf(g_buffer + kBoardOutputOffset);
  g_blocks[2].address = AddressOf(g_buffer + kBoardMemory7Offset);
  g_blocks[3].address = AddressOf(g_buffer + kBoardMemory8Offset);
  g_blocks[4].address = AddressOf(&g_state);
  g_state.inputImage = g_blocks[0].address;
  g_state.outputImage = g_blocks[1].address;
  KwModSetApi(api);
  return 1;
}

KW_EXPORT uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table) {
  return KwModHandOver(g_blocks, count, table);
}

KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  return KwModHandOver(g_functions, count, table);
}
