// What the configuration reader stores, shared by its source files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>

#include "config/XMLConfig.h"

struct KwConfigStore {
  KwConfigSettings settings;
  uint32_t runtimeCount;
  RuntimeDef* runtimes;
  uint32_t pluginCount;
  PluginDef* plugins;
  uint32_t dataBlockCount;
  DataBlockDef* dataBlocks;
  uint32_t dataBlockAreaAddress;
};

extern KwConfigStore g_kwConfig;

// Allocation with the C allocator; a failure ends the process.
char* KwConfigStrdup(const char* text);
void* KwConfigCalloc(size_t count, size_t size);
[[noreturn]] void KwConfigOutOfMemory();

// Frees the runtime, plug-in and data-block records and zeroes their counts.
void KwConfigReleaseRecords();

// One <runtime> element into record `index`: 0, KW_CONFIG_RUNTIME_BAD or KW_CONFIG_TASK_BAD.
int32_t KwConfigParseRuntime(pugi::xml_node element, int32_t index);
// The RETAIN memory service of a RETAIN area from the element's first
// <RetainMemory> child, else the default service: 1, or 0 when there is none.
// *service and *configuration receive copies (the configuration text stays
// NULL when there is none).
int32_t KwConfigRetainMemory(pugi::xml_node element, char** service, char** configuration);
