#pragma once

// Marks a function or variable of the core that the host or modules bind by
// name: C linkage, visible outside the shared library.
#define KW_EXPORT extern "C" __attribute__((visibility("default")))
