// The PLC functions of the FTP plug-in. PLC code calls them with 32-bit
// arguments: texts are NUL-terminated, a handle is the address of a client.
// Results: 1 / 0, a handle or NULL; the reason of a failure is in data block
// 60310 (FtpLastError()). The blocking ones refuse to run in io and cyclic
// tasks and in tasks marked asTimed.
#pragma once

#include <stdint.h>

#include "FtpClient.h"

FtpClient* FTP_Connect(const char* host);
FtpClient* FTP_Connect2(const char* host, int32_t timeoutMs);
FtpClient* FTP_Connect_Async(const char* host, int32_t timeoutMs);
uint32_t FTP_NegotiateEncryption(FtpClient* handle);
uint32_t FTP_Disconnect(FtpClient* handle);
uint32_t FTP_Login(FtpClient* handle, const char* user, const char* password);
uint32_t FTP_DownloadFile(FtpClient* handle, const char* localFile, const char* remoteFile);
uint32_t FTP_UploadFile(FtpClient* handle, const char* localFile, const char* remoteFile);
uint32_t FTP_DeleteDir(FtpClient* handle, const char* remoteDir);
uint32_t FTP_MakeDir(FtpClient* handle, const char* remoteDir);
uint32_t FTP_RenameFile(FtpClient* handle, const char* oldName, const char* newName);
uint32_t FTP_PathExists(FtpClient* handle, const char* remoteDir);
uint32_t FTP_DeleteFile(FtpClient* handle, const char* remoteFile);
const char* FTP_GetLastServerResponse(FtpClient* handle);
uint32_t FTP_UploadFile_Async(FtpClient* handle, const char* localFile, const char* remoteFile);
uint32_t FTP_DownloadFile_Async(FtpClient* handle, const char* localFile, const char* remoteFile);
int32_t FTP_GetAsyncOperationStatus();
int32_t FTP_AbortAsyncOperation();
uint32_t FTP_FileExists(FtpClient* handle, const char* remoteFile);
