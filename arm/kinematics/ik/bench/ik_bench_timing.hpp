// Per-call timing of an inverse kinematics solver inside a Google Benchmark loop, shared by
// the six- and seven-joint benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace ik_bench {

// One solver under test: solve(i, q_out) for target i, true when it reports success.
using Solve = std::function<bool(int, double*)>;

// One call of `solve` on target i, in microseconds.
inline double time_one(const Solve& solve, int i) {
  double q[8];
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = solve(i, q);
  const auto t1 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(ok);
  benchmark::DoNotOptimize(q);
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// Times every call of the benchmark loop one by one, cycling through `targets` targets, and
// sets the counters median_us, p99_us and max_us.
inline void time_calls(benchmark::State& state, int targets, const Solve& solve) {
  std::vector<double> us;
  us.reserve(1 << 17);
  int i = 0;
  for (auto _ : state) {
    const double t = time_one(solve, i);
    if (us.size() < us.capacity()) us.push_back(t);
    i = (i + 1) % targets;
  }
  std::sort(us.begin(), us.end());
  const auto at = [&](double p) {
    return us.empty() ? 0.0 : us[size_t(p * double(us.size() - 1))];
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = us.empty() ? 0.0 : us.back();
}

// The slowest target's own time: each target timed `repeats` times, its fastest run taken (a
// run the machine preempted is slower, never faster), and the slowest of those returned in
// microseconds. On a loaded machine this is the worst case of the work itself; max_us above
// also holds the machine's interruptions.
inline double worst_of_best(int targets, const Solve& solve, int repeats = 5) {
  double worst = 0.0;
  for (int i = 0; i < targets; ++i) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
      best = std::min(best, time_one(solve, i));
    }
    worst = std::max(worst, best);
  }
  return worst;
}

}  // namespace ik_bench
