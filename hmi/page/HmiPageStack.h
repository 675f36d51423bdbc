// The page change (Video_ResetMaps) and the page stack: the identifiers of
// the pages that the program went through, which the cache of remote
// parameters uses to know which of its entries belong to the page shown and
// which to free when the program goes back a page.
//
// Up to 20 page identifiers, index 0 at the bottom. Going to the page below
// the top pops the top (and frees the cached parameters of the page left);
// going to a page not on the stack pushes it; identifier 255 empties the
// stack and the whole cache.
//
// Threads: the stack is moved under the cache lock, a recursive lock that
// the cache of remote parameters shares (the cache, the page stack and the
// controls take it); Video_ResetMaps runs in the PLC task that draws.
#pragma once

#include <stdint.h>

#include <mutex>

constexpr uint32_t kHmiPageStackSize = 20;
// The identifier that empties the stack and the cache.
constexpr uint32_t kHmiPageHome = 255;

extern "C" {
// Forgets the controls of the page, takes the focus away and moves the
// page stack: the identifier, or 0 for identifier 0 and when the stack is
// full (the controls are forgotten all the same).
uint32_t Video_ResetMaps(uint32_t page);
}

// The cache lock (recursive).
std::recursive_mutex& HmiCacheLock();
// The page on top of the stack, 0 when the stack is empty.
uint32_t HmiPageStackTop();
// Top index (-1 when empty) and entry i (0 beyond the top).
int32_t HmiPageStackTopIndex();
uint32_t HmiPageStackEntry(uint32_t i);
// Empties the stack and clears its slots (the cache's clearing).
void HmiPageStackClear();
