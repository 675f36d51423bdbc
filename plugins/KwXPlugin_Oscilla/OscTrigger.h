// Trigger conditions: the comparison rule that a triggered start chooses once
// by edge, mode and the trigger's IEC type, and that the sampler applies to
// the previous and the current trigger value.
#pragma once

#include <stdint.h>

#include "OscState.h"

namespace osc {

bool TriggerAlways(uint64_t previous, uint64_t current, uint64_t level);

// The rule for a trigger of this type with this edge (1 rising, 0 falling,
// other: always) and mode (1 bit mask, other: value comparison).
TriggerCondition ChooseTrigger(uint8_t type, uint16_t edge, uint16_t mode);

}  // namespace osc
