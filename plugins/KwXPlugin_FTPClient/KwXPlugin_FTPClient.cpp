// Plug-in KwXPlugin_FTPClient: an FTP client for PLC programs. Exports of the
// module contract: InitializePlugin (parameter text: one element FTPClient
// with the attribute RootDir), DestroyPlugin (which also closes the
// connections still open), GetFunctionDefs (19 PLC functions) and
// GetDataBlockDefs (block 60310, the last error).
#include <cstdint>
#include <cstring>
#include <pugixml.hpp>

#include "FtpFunctions.h"
#include "FtpPlugin.h"
#include "KwExport.h"
#include "KwModule.h"
#include "KwModuleSupport.h"

namespace {

FunctionDef g_functions[] = {
    KW_FN(KWFUNCT_PLC, FTP_Connect, "FTP_Connect"),
    KW_FN(KWFUNCT_PLC, FTP_Connect2, "FTP_Connect2"),
    KW_FN(KWFUNCT_PLC, FTP_Connect_Async, "FTP_Connect_Async"),
    KW_FN(KWFUNCT_PLC, FTP_NegotiateEncryption, "FTP_NegotiateEncryption"),
    KW_FN(KWFUNCT_PLC, FTP_Disconnect, "FTP_Disconnect"),
    KW_FN(KWFUNCT_PLC, FTP_Login, "FTP_Login"),
    KW_FN(KWFUNCT_PLC, FTP_DownloadFile, "FTP_DownloadFile"),
    KW_FN(KWFUNCT_PLC, FTP_UploadFile, "FTP_UploadFile"),
    KW_FN(KWFUNCT_PLC, FTP_DeleteDir, "FTP_DeleteDir"),
    KW_FN(KWFUNCT_PLC, FTP_MakeDir, "FTP_MakeDir"),
    KW_FN(KWFUNCT_PLC, FTP_RenameFile, "FTP_RenameFile"),
    KW_FN(KWFUNCT_PLC, FTP_PathExists, "FTP_PathExists"),
    KW_FN(KWFUNCT_PLC, FTP_DeleteFile, "FTP_DeleteFile"),
    KW_FN(KWFUNCT_PLC, FTP_GetLastServerResponse, "FTP_GetLastServerResponse"),
    KW_FN(KWFUNCT_PLC, FTP_UploadFile_Async, "FTP_UploadFile_Async"),
    KW_FN(KWFUNCT_PLC, FTP_DownloadFile_Async, "FTP_DownloadFile_Async"),
    KW_FN(KWFUNCT_PLC, FTP_GetAsyncOperationStatus, "FTP_GetAsyncOperationStatus"),
    KW_FN(KWFUNCT_PLC, FTP_AbortAsyncOperation, "FTP_AbortAsyncOperation"),
    KW_FN(KWFUNCT_PLC, FTP_FileExists, "FTP_FileExists"),
};

constexpr uint16_t kReadOnly = 1;
DataBlockDef g_blocks[] = {KwDataBlockRow(KW_DB_MEMORY, kFtpLastErrorBlock, 1, 4, kReadOnly)};

// Reads the parameter text; false after logging why it is refused.
bool ReadParameters(const char* params) {
  FtpSetRootDir("");
  if (params == nullptr || params[0] == '\0') return true;
  pugi::xml_document doc;
  if (!doc.load_string(params)) {
    KwModLog(kKwLogModConfig, "!! FTPClient: Failed to parse XML cfg");
    return false;
  }
  const pugi::xml_node root = doc.document_element();
  if (strcmp(root.name(), "FTPClient") != 0) {
    KwModLog(kKwLogModConfig, "!! FTPClient: invalid XML cfg");
    return false;
  }
  const char* dir = root.attribute("RootDir").as_string();
  if (dir[0] != '\0') FtpSetRootDir(dir);
  return true;
}

}  // namespace

KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char* params) {
  KwModSetApi(api);
  if (!ReadParameters(params)) return 0;
  FtpStartWorker();  // without a worker the asynchronous functions answer "not supported"
  KwModLog(kKwLogModError, "** FTPClient plugin initialized");
  return 1;
}

KW_EXPORT void DestroyPlugin(void) {
  FtpStopWorker();
  // Connections that PLC code left open end with the plug-in.
  const size_t stayed = FtpCloseHandles();
  if (stayed != 0) KwModLog(kKwLogModError, "!! FTPClient: %u connections still in use stay open", unsigned(stayed));
  KwModLog(kKwLogModError, "** FTPClient plugin destroyed");
}

KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  return KwModHandOver(g_functions, count, table);
}

KW_EXPORT uint32_t GetDataBlockDefs(uint32_t* count, DataBlockDef** table) {
  g_blocks[0].address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&FtpLastError()));
  return KwModHandOver(g_blocks, count, table);
}
