// RETAIN memory services: a module hands the core RetainService records
// (export GetRetainMemoryServices); the core binds each RETAIN area by an
// identifier to one of them. The records cross the module boundary (32-bit,
// little-endian); every field is required. The record stays the module's;
// the core keeps a copy of it and the name pointer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RetainService {
  const char* name;  // unique among the registered services
  // Takes the area over; the address to use (normally `address`) or NULL.
  void* (*bind)(void* address, uint32_t size, const char* areaId, const char* configuration);
  // Gives the area up; nonzero on success.
  uint32_t (*release)(const char* areaId);
  void (*start)(void);  // the system starts: restore and keep the areas
  void (*stop)(void);   // the system stops
  // Writes the area's content out now; 1 on success.
  uint32_t (*flush)(const char* areaId);
  // Clears the area's kept content; 1 on success.
  uint32_t (*reset)(const char* areaId);
} RetainService;

// Which service keeps an area: a service name (NULL or empty: the
// configuration's default; "extern": kept outside the core) and the service's
// configuration text (NULL when none).
typedef struct RetainConfig {
  const char* service;
  const char* configuration;
} RetainConfig;

#ifdef __cplusplus
static_assert(sizeof(void*) == 4, "RetainService carries 32-bit addresses");
static_assert(sizeof(RetainService) == 28);
static_assert(offsetof(RetainService, name) == 0);
static_assert(offsetof(RetainService, bind) == 4);
static_assert(offsetof(RetainService, release) == 8);
static_assert(offsetof(RetainService, start) == 12);
static_assert(offsetof(RetainService, stop) == 16);
static_assert(offsetof(RetainService, flush) == 20);
static_assert(offsetof(RetainService, reset) == 24);
static_assert(sizeof(RetainConfig) == 8);
static_assert(offsetof(RetainConfig, configuration) == 4);
#endif

// The service name that binds an area to an external service.
#define KW_RETAIN_EXTERN "extern"

#ifdef __cplusplus
}
#endif
