// File services of the run-time modules: the code file of each runtime (one
// stream per runtime, held here) and any other PLC file (the caller holds the
// stream). Saving goes through a ".tmp" file and keeps the previous file as
// ".bak"; loading falls back on the ".bak" file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "KwRuntimeData.h"

// What the services need from the rest of the core, wired by the start-up.
struct PlcFileContext {
  // The working directory, ending in "/".
  const char* (*workingDir)() = nullptr;
  // The runtime record of a runtime number, or nullptr (after logging) when
  // the number does not resolve.
  RuntimeData* (*resolveRuntime)(uint16_t rt) = nullptr;
  // True when an outside module handles restarts after a fault.
  bool (*hasFaultRestartHook)() = nullptr;
};
void KwPlcFilesSetContext(const PlcFileContext& context);
// Closes every open code file stream (shutdown).
void KwPlcFilesCloseAll();

uint32_t KwCodeFileWrite(uint16_t rt, const void* buffer, uint32_t offset, uint32_t length);
uint32_t KwCodeFileRead(uint16_t rt, void* buffer, uint32_t offset, uint32_t length);
uint32_t KwCodeFileInitLoad(uint16_t rt);
uint32_t KwCodeFileInitSave(uint16_t rt);
void KwCodeFileClose(uint16_t rt);
uint32_t KwCodeFileEndSave(uint16_t rt);

uint32_t KwPlcFileInitSave(FILE** stream, const char* name);
uint32_t KwPlcFileSave(FILE** stream, const char* name, const void* buffer, uint32_t offset, uint32_t length);
uint32_t KwPlcFileEndSave(FILE** stream, const char* name);
uint32_t KwPlcFileInitLoad(FILE** stream, const char* name);
uint32_t KwPlcFileLoad(FILE** stream, const char* name, void* buffer, uint32_t offset, uint32_t length);
uint32_t KwPlcFileEndLoad(FILE** stream, const char* name);
uint32_t KwPlcFileGetSize(FILE** stream, const char* name);

uint32_t KwSetRuntimeBuffer(uint16_t rt, uint32_t size);
