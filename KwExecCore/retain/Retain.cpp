#include "retain/Retain.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "trace/KwLog.h"

namespace {

struct Bound {
  int service;  // index into g_services, -1 for an external area
};

// Registrations and bindings change only while the services are stopped;
// the lock keeps a flush or reset from another thread away from a change in
// progress. Services are called outside it.
std::mutex g_lock;
std::vector<RetainService> g_services;
std::string g_default;
bool g_haveDefault = false;
std::map<std::string, Bound> g_areas;
std::atomic<bool> g_started{false};

int FindService(const char* name) {
  for (size_t i = 0; i < g_services.size(); ++i) {
    if (strcmp(g_services[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Looks an area up: 0 unknown, 1 external, 2 kept by *service.
int Lookup(const char* id, RetainService* service) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_areas.find(id);
  if (it == g_areas.end()) return 0;
  if (it->second.service < 0) return 1;
  *service = g_services[static_cast<size_t>(it->second.service)];
  return 2;
}

}  // namespace

uint32_t KwRetainRegisterService(const RetainService* service) {
  if (service == nullptr || service->name == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_lock);
  if (FindService(service->name) >= 0) {
    KwLog(KW_LOG_BASIC, "!! Cannot register RETAIN memory service %s: service name has already been used!",
          service->name);
    return 0;
  }
  g_services.push_back(*service);
  return 1;
}

void KwRetainSetDefault(const char* name) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_haveDefault = name != nullptr;
  g_default = name != nullptr ? name : "";
  g_started = false;
}

void* KwRetainBind(void* address, uint32_t size, const char* areaId, const RetainConfig* config) {
  if (Empty(areaId)) {
    KwLog(KW_LOG_BASIC, "!! Cannot back-up memory area at %p: RETAIN memory area ID not provided!", address);
    return nullptr;
  }
  if (size == 0 || address == nullptr) {
    KwLog(KW_LOG_BASIC,
          "!! Cannot bind RETAIN memory area %s to address %p: RETAIN memory area is invalid! Please, check memory "
          "area address and size",
          areaId, address);
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(g_lock);
  std::string name;
  if (config != nullptr && !Empty(config->service)) {
    name = config->service;
  } else if (g_haveDefault) {
    name = g_default;
    KwLog(KW_LOG_ADVANCED, "RETAIN memory service not provided: defaulting to %s", name.c_str());
  } else {
    KwLog(KW_LOG_BASIC, "!! Cannot bind RETAIN memory area %s to address %p: RETAIN memory service not provided!",
          areaId, address);
    return nullptr;
  }
  if (g_started) {
    KwLog(KW_LOG_BASIC,
          "!! Cannot bind RETAIN memory area %s to address %p: RETAIN memory services have already been started!",
          areaId, address);
    return nullptr;
  }
  if (g_areas.count(areaId) != 0) {
    KwLog(KW_LOG_BASIC,
          "!! Cannot bind RETAIN memory area %s to address %p: RETAIN memory area ID has already been used!", areaId,
          address);
    return nullptr;
  }
  if (name == KW_RETAIN_EXTERN) {
    KwLog(KW_LOG_BASIC, "** Binding RETAIN memory area %s to address %p using external RETAIN memory service", areaId,
          address);
    g_areas[areaId] = Bound{-1};
    return address;
  }
  int index = FindService(name.c_str());
  if (index < 0) {
    KwLog(KW_LOG_BASIC, "!! Cannot bind RETAIN memory area %s to address %p: RETAIN memory service %s not found!",
          areaId, address, name.c_str());
    return nullptr;
  }
  KwLog(KW_LOG_BASIC, "** Binding RETAIN memory area %s to address %p using RETAIN memory service %s", areaId, address,
        name.c_str());
  g_areas[areaId] = Bound{index};
  RetainService service = g_services[static_cast<size_t>(index)];
  lock.unlock();
  return service.bind(address, size, areaId, config != nullptr ? config->configuration : nullptr);
}

uint32_t KwRetainRelease(const char* areaId) {
  if (areaId == nullptr) {
    KwLog(KW_LOG_BASIC, "!! Cannot release RETAIN memory area: RETAIN memory area ID not provided!");
    return 0;
  }
  RetainService service{};
  int kind = Lookup(areaId, &service);
  if (kind == 0) {
    KwLog(KW_LOG_BASIC, "!! Cannot release RETAIN memory area %s: RETAIN memory area not found!", areaId);
    return 0;
  }
  if (g_started) {
    KwLog(KW_LOG_BASIC, "!! Cannot release RETAIN memory area %s: RETAIN memory services have already been started!",
          areaId);
    return 0;
  }
  if (kind == 1) {
    {
      std::lock_guard<std::mutex> lock(g_lock);
      g_areas.erase(areaId);
    }
    KwLog(KW_LOG_BASIC, "** Releasing RETAIN memory area %s (external RETAIN memory service)", areaId);
    return 1;
  }
  KwLog(KW_LOG_BASIC, "** Releasing RETAIN memory area %s", areaId);
  if (service.release(areaId) == 0) {
    KwLog(KW_LOG_BASIC, "!! Cannot release RETAIN memory area %s", areaId);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_areas.erase(areaId);
  }
  KwLog(KW_LOG_BASIC, "** RETAIN memory area %s released", areaId);
  return 1;
}

namespace {

// Flush and reset: the same steps with their own messages and service call.
struct AreaOp {
  const char* noId;
  const char* notFound;
  const char* external;
  const char* doing;
  uint32_t (*RetainService::*call)(const char*);
};

uint32_t RunAreaOp(const AreaOp& op, const char* areaId) {
  if (areaId == nullptr) {
    KwLog(KW_LOG_BASIC, "%s", op.noId);
    return 0;
  }
  RetainService service{};
  int kind = Lookup(areaId, &service);
  if (kind == 0) {
    KwLog(KW_LOG_BASIC, op.notFound, areaId);
    return 0;
  }
  if (kind == 1) {
    KwLog(KW_LOG_BASIC, op.external, areaId);
    return 1;
  }
  KwLog(KW_LOG_BASIC, op.doing, areaId);
  return (service.*op.call)(areaId) == 1 ? 1 : 0;
}

const AreaOp kFlush = {
    "!! Cannot flush RETAIN memory area: RETAIN memory area ID not provided!",
    "!! Cannot flush RETAIN memory area %s: RETAIN memory area not found!",
    "** Skipping RETAIN memory area %s flush (external RETAIN memory service)",
    "** Flushing RETAIN memory area %s",
    &RetainService::flush,
};

const AreaOp kReset = {
    "!! Cannot reset RETAIN memory area: RETAIN memory area ID not provided!",
    "!! Cannot reset RETAIN memory area %s: RETAIN memory area not found!",
    "** Skipping reset memory area %s flush (external RETAIN memory service)",
    "** Resetting RETAIN memory area %s",
    &RetainService::reset,
};

}  // namespace

uint32_t KwRetainFlush(const char* areaId) { return RunAreaOp(kFlush, areaId); }

uint32_t KwRetainReset(const char* areaId) { return RunAreaOp(kReset, areaId); }

void KwRetainStart() {
  std::vector<RetainService> services;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    services = g_services;
  }
  for (const RetainService& s : services) {
    KwLog(KW_LOG_ADVANCED, "Starting RETAIN memory service %s", s.name);
    s.start();
  }
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_started = true;
  }
  KwLog(KW_LOG_BASIC, "** RETAIN memory services started");
}

void KwRetainStop() {
  std::vector<RetainService> services;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_started = false;
    services = g_services;
  }
  for (const RetainService& s : services) {
    KwLog(KW_LOG_ADVANCED, "Stopping RETAIN memory service %s", s.name);
    s.stop();
  }
  KwLog(KW_LOG_BASIC, "** RETAIN memory services stopped");
}

void KwRetainShutdown() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_services.clear();
  g_areas.clear();
  g_default.clear();
  g_haveDefault = false;
  g_started = false;
}
