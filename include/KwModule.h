// The module contract: the exports that the core looks up in a run-time
// module or plug-in, each as the module's DLLPrefix followed by the name
// below, all with C linkage. Exports return 1 for success and 0 for failure,
// or a pointer that is NULL on failure.
//
// A run-time module must offer InitRuntime, GetRuntimeParDatabase and
// GetRuntimeData. Every other export is optional; one that exists must
// succeed. The core calls them during KwXInit on the host's thread, in this
// order: InitializePlugin, GetDataBlockDefs, GetFunctionDefs,
// GetRetainMemoryServices, LinkKwExecAPI, GetPluginParDatabase, then takes
// KwWriteParameter and KwReadParameter as parameter fallbacks. DestroyPlugin
// is called at shutdown, before the module is closed.
//
// Tables handed back (rows, parameter tables, RETAIN services, RuntimeData)
// stay the module's and must remain valid and unchanged until it is closed.
// The parameter text handed to InitializePlugin is valid only during start-up.
#pragma once

#include <stdint.h>

#include "KwDataBlockDef.h"
#include "KwExecAPI.h"
#include "KwFunctionDef.h"
#include "KwRuntimeData.h"
#include "KwRuntimeServices.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ParEntry;
struct RetainService;

// Run-time modules.
typedef uint32_t (*KwInitRuntimeFn)(KwRuntimeServices* services);
typedef struct ParEntry* (*KwGetRuntimeParDatabaseFn)(uint32_t runtimeIndex);
typedef RuntimeData* (*KwGetRuntimeDataFn)(void);

// Every module.
typedef uint32_t (*KwInitializePluginFn)(KwExecAPI* api, const char* params);
typedef uint32_t (*KwGetDataBlockDefsFn)(uint32_t* count, DataBlockDef** table);
typedef uint32_t (*KwGetFunctionDefsFn)(uint32_t* count, FunctionDef** table);
typedef uint32_t (*KwGetRetainMemoryServicesFn)(int32_t* count, struct RetainService** table);
typedef uint32_t (*KwLinkKwExecAPIFn)(KwExecAPI* api);
typedef struct ParEntry* (*KwGetPluginParDatabaseFn)(void);
typedef void (*KwDestroyPluginFn)(void);

#ifdef __cplusplus
}
#endif
