#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace tremolynx {

// Reports the median and the 99th percentile of `latenciesUs`, one per iteration, as the
// counters "p50_us" and "p99_us" of `state`.
inline void SetLatencyCounters(benchmark::State& state, std::vector<double> latenciesUs) {
  std::sort(latenciesUs.begin(), latenciesUs.end());
  state.counters["p50_us"] = latenciesUs[latenciesUs.size() / 2];
  state.counters["p99_us"] = latenciesUs[latenciesUs.size() * 99 / 100];
}

}  // namespace tremolynx
