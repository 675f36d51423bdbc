// The fatal-signal handler and the host's status block. KwFaultInit attaches
// the block and installs one handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGQUIT, SIGUSR1 and SIGUSR2 (reset to the default action once it ran).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>

#include "KwHostStatus.h"

struct KwExecAPI;

// Keeps the table; with attach nonzero attaches the block and installs the
// handler (also when attaching fails after the block was found). 1 when
// installed, 0 when the block does not exist (then nothing is installed).
// With attach 0 any block is forgotten and the handler is installed.
uint32_t KwFaultInit(const KwExecAPI* api, uint32_t attach);

extern "C" void KwFaultHandler(int signal, siginfo_t* info, void* context);

// The attached block, or NULL (also read by the software watchdog).
HostStatusBlock* KwFaultHostStatus();

// --- Wiring points ---------------------------------------------------------
// Each is called from inside the handler, on the faulting thread, and must not
// take locks that the faulting thread may hold.

// The calling thread's task: 1 and *out filled when it is a PLC task.
struct KwFaultTask {
  const void* tcb;   // the task's control block
  uint32_t tcbSize;  // bytes to write into the fault file (536)
  const char* name;  // the TCB's task name
  uint32_t runtime;  // number of the task's runtime
};
using KwFaultCurrentTaskFn = uint32_t (*)(KwFaultTask* out);
void KwFaultSetCurrentTask(KwFaultCurrentTaskFn fn);  // default: no PLC task

// Full path of a runtime's fault file (workingDir + the runtime's fault
// marker name); 1 when written. Default: "PlcCode%d.flt" in the current
// directory.
using KwFaultFilePathFn = uint32_t (*)(uint32_t runtime, char* buffer, uint32_t size);
void KwFaultSetFaultFilePath(KwFaultFilePathFn fn);

// KwDumpTraceToFile (path, mask); called with NULL and 0. Default: none.
using KwFaultDumpTraceFn = uint32_t (*)(const char* path, uint32_t mask);
void KwFaultSetTraceDump(KwFaultDumpTraceFn fn);

// Lookup of a registry function by name (for the hook CustomErrorNotify).
// Default: none.
using KwFaultFindFunctionFn = void* (*)(const char* name);
void KwFaultSetFindFunction(KwFaultFindFunctionFn fn);

// CustomErrorNotify (kind, runtime, text, detail).
using KwCustomErrorNotifyFn = void (*)(uint32_t kind, uint16_t runtime, const char* text, void* detail);

// IPC key of the block (default KW_HOST_STATUS_KEY); tests use their own.
void KwFaultSetShmKey(key_t key);
