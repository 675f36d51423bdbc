// Sampling: the set-up of an acquisition at a start request (control task)
// and the sampling function of the I/O cycle.
#pragma once

#include <stdint.h>

namespace osc {

// Resolves the channels into the sampler's active list and counts the words
// per sample; false when no channel is on.
bool ResolveChannels();

// Sets up and starts an acquisition (request 2 free-running, 3 triggered)
// after ResolveChannels succeeded: trigger, depth, rings, push block size,
// counters, start time `now` (seconds since 1970); the state becomes 2.
void StartAcquisition(uint16_t request, uint32_t now);

// Stops sampling (state 4) and waits until the I/O thread has left the
// sampler, so that the caller may change what it reads. False when the
// sampler did not leave within the limit.
bool StopSampler();
// Waits until the I/O thread is not inside the sampler.
bool WaitSamplerIdle();

}  // namespace osc

// The I/O function (kind 1): one sampling step per I/O cycle.
extern "C" void OscAcquire();
