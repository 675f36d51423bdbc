// Binding RETAIN memory areas to RETAIN memory services. Registering and
// binding happen during start-up and while the system is stopped; start and
// stop run on the scheduler thread; flush and reset may come from any thread.
#pragma once

#include <cstdint>

#include "KwRetain.h"

// 0 for a name already registered (or a record without a name).
uint32_t KwRetainRegisterService(const RetainService* service);
// Stores a copy of the default service name (NULL: none) and clears
// "services started".
void KwRetainSetDefault(const char* name);
// The address to use, or NULL.
void* KwRetainBind(void* address, uint32_t size, const char* areaId, const RetainConfig* config);
uint32_t KwRetainRelease(const char* areaId);
uint32_t KwRetainFlush(const char* areaId);
uint32_t KwRetainReset(const char* areaId);
void KwRetainStart();
void KwRetainStop();
// Forgets all services, areas and the default name without calling them.
void KwRetainShutdown();

// The core's own file-backed service, named "file": each bound area is kept
// in the file "<directory>/<area id>", the directory being the area's
// configuration text (the host's working directory when none; a relative
// one lies below the working directory). The image is restored
// when the area is bound, written on flush, at every system stop and on
// release, and removed (with the area cleared) on reset. Files are replaced
// whole (write a ".tmp", sync, rename), so a crash during a save keeps the
// previous image.
const RetainService* KwFileRetainService();
// The host's working directory (ending in '/') below which the service keeps
// its files; set at start-up before any area is bound. Until then, and for
// NULL or an empty text, the process's current directory.
void KwFileRetainSetWorkingDir(const char* directory);
