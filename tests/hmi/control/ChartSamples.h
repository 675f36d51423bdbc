// The samples that a chart track holds, oldest first, for the chart and
// trend controls' tests.
#pragma once

#include <vector>

#include "HmiChart.h"

namespace controltest {

inline std::vector<float> Samples(const HmiChartTrack& t, bool xs) {
  std::vector<float> out;
  for (uint32_t k = 0; k < t.count; ++k) {
    const uint32_t slot = (t.writeIndex + t.capacity - t.count + k) % t.capacity;
    out.push_back(xs ? t.xs[slot] : t.ys[slot]);
  }
  return out;
}

}  // namespace controltest
