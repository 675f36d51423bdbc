/* PLC program of the FTP client's end-to-end test. The test writes the texts
 * into the DATA area over the IDE link and then sets the go word; the
 * background task uploads the program's own stored code image to the server
 * with the blocking functions, then again with the asynchronous upload, and
 * leaves what each step gave in the DATA area. The cyclic task tries a
 * blocking connect, which the plug-in refuses there.
 *
 *   word 0   go: the test sets 1; 2 while the session runs, 3 when it ended
 *   word 1   the step that failed (0 when all succeeded)
 *   word 2   the plug-in's last error after the failed or the last step
 *   word 3   the asynchronous upload's final status
 *   word 4   the cyclic task's blocking connect: its result plus 1
 *   word 5   the plug-in's last error after that connect
 *   word 6   cycles of the cyclic task
 *   word 7   the client's handle while the session runs
 *   bytes 0x100, 0x140, 0x180: server ("127.0.0.1:port"), user, password */
#include "kw_image.h"

#define DATA ((volatile uint32_t*)KW_DATA)
#define TEXT(offset) ((const char*)(KW_DATA + (offset)))
#define HOST TEXT(0x100)
#define USER TEXT(0x140)
#define PASSWORD TEXT(0x180)

KW_IMPORT_FUNCTION(uint32_t, ftpConnect, FTP_Connect2, (const char*, int32_t));
KW_IMPORT_FUNCTION(uint32_t, ftpLogin, FTP_Login, (uint32_t, const char*, const char*));
KW_IMPORT_FUNCTION(uint32_t, ftpMakeDir, FTP_MakeDir, (uint32_t, const char*));
KW_IMPORT_FUNCTION(uint32_t, ftpUpload, FTP_UploadFile, (uint32_t, const char*, const char*));
KW_IMPORT_FUNCTION(uint32_t, ftpUploadAsync, FTP_UploadFile_Async, (uint32_t, const char*, const char*));
KW_IMPORT_FUNCTION(int32_t, ftpAsyncStatus, FTP_GetAsyncOperationStatus, (void));
KW_IMPORT_FUNCTION(uint32_t, ftpFileExists, FTP_FileExists, (uint32_t, const char*));
KW_IMPORT_FUNCTION(uint32_t, ftpDisconnect, FTP_Disconnect, (uint32_t));
KW_IMPORT_DATABLOCK(int32_t, lastError, 0, 60310, 0, 4);

/* The client's handle, kept in DATA word 7. */
#define handle DATA[7]

void cold_init(void) {
  for (int i = 0; i < 8; ++i) DATA[i] = 0;
}

static void failed(uint32_t step) {
  DATA[1] = step;
  DATA[2] = (uint32_t)*lastError;
  if (handle != 0) ftpDisconnect(handle);
  handle = 0;
  DATA[0] = 3;
}

/* Background task: one step of the session per pass. */
uint32_t ftp_session(uint32_t x) {
  if (DATA[0] == 1) {
    DATA[0] = 2;
    handle = ftpConnect(HOST, 20000);
    if (handle == 0) return failed(1), x;
    if (!ftpLogin(handle, USER, PASSWORD)) return failed(2), x;
    if (!ftpMakeDir(handle, "plc")) return failed(3), x;
    if (!ftpUpload(handle, "PlcCode0.bin", "plc/code.bin")) return failed(4), x;
    if (!ftpFileExists(handle, "plc/code.bin")) return failed(5), x;
    if (!ftpUploadAsync(handle, "/PlcCode0.bin", "plc/again.bin")) return failed(6), x;
  } else if (DATA[0] == 2 && handle != 0) {
    int32_t status = ftpAsyncStatus();
    if (status < 2) return x;
    DATA[3] = (uint32_t)status;
    if (status != 2) return failed(7), x;
    DATA[2] = (uint32_t)*lastError;
    ftpDisconnect(handle);
    handle = 0;
    DATA[0] = 3;
  }
  return x;
}

/* Cyclic task: counts, and tries one blocking connect once the session has
 * ended, when nothing else uses the plug-in. */
uint32_t ftp_cyclic(uint32_t x) {
  DATA[6] += 1;
  if (DATA[0] == 3 && DATA[4] == 0) {
    DATA[4] = ftpConnect(HOST, 1000) + 1;
    DATA[5] = (uint32_t)*lastError;
  }
  return x;
}

uint32_t ftp_init(uint32_t x) { return x; }
