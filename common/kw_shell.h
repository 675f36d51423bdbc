// Running commands. The KwShell* functions run "/bin/sh" "-c" command and are
// only for command texts that the system builds itself; outside text (a time
// zone, a file name) goes through KwRunArgv*, which runs a program with an
// argument vector and no shell.
#pragma once

#include <cstdint>

// Waits; output inherited. Returns the wait status, or -1 when the child
// cannot be created or waiting fails. A child whose exec fails ends with 127.
int32_t KwShellRun(const char* command);
// Does not wait: 0 once started, -1 when the child cannot be created. The
// command runs detached from the caller, so it never stays behind as a zombie.
int32_t KwShellRunNoWait(const char* command);
// Waits; standard output (or standard error) into `buffer`, at most size - 1
// bytes and terminated; output past that is read and dropped. -1 also when
// the pipe cannot be made.
int32_t KwShellRunCapture(const char* command, char* buffer, uint32_t size);
int32_t KwShellRunCaptureErr(const char* command, char* buffer, uint32_t size);
// 1 and the exit code in *code when the child ended normally; 0 when a signal
// ended it.
uint32_t KwShellExitCode(uint32_t status, uint32_t* code);

// Runs `argv[0]` (searched in PATH when it holds no '/') with the NULL-ended
// argument vector; no shell sees any argument. Same results as KwShellRun.
int32_t KwRunArgv(const char* const argv[]);
// As KwRunArgv, standard output captured as in KwShellRunCapture.
int32_t KwRunArgvCapture(const char* const argv[], char* buffer, uint32_t size);
