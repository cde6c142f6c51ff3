// Percentiles of single-period timings as benchmark counters (shared by the per-period
// benchmarks of the planning and safety layers).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace ka::bench {

// p50, p99.9 and max in microseconds, and p99.9 as a share of a 2 ms control period.
inline void report_percentiles(benchmark::State& state, std::vector<double>& ns) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  auto at = [&](double f) {
    return ns[std::min(ns.size() - 1, static_cast<size_t>(f * ns.size()))];
  };
  state.counters["p50_us"] = at(0.5) / 1e3;
  state.counters["p99.9_us"] = at(0.999) / 1e3;
  state.counters["max_us"] = ns.back() / 1e3;
  state.counters["p99.9_of_2ms_%"] = at(0.999) / 2e6 * 100.0;
}

}  // namespace ka::bench
