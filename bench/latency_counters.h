#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace tremolynx {

// Reports the median and the 99th percentile of `latencies_us`, one per iteration, as the
// counters "p50_us" and "p99_us" of `state`.
inline void SetLatencyCounters(benchmark::State& state, std::vector<double> latencies_us) {
  std::sort(latencies_us.begin(), latencies_us.end());
  state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
}

}  // namespace tremolynx
