// Marks a function or variable that the host or the core binds by name: C
// linkage, visible outside its shared library. Every deliverable is built
// with hidden visibility, so only what carries this mark is exported.
#pragma once

#define KW_EXPORT extern "C" __attribute__((visibility("default")))
