// One jog step per control period for each jog kind: p50 / p99.9 / max of single steps, in a
// steady cruise and with a re-plan every period (the ratio lowered and raised in turn, as
// the safety supervisor does near an obstacle).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench_model.hpp"
#include "jog.hpp"
#include "period_stats.hpp"

namespace ka::plan {
namespace {

// Times one jog step per benchmark iteration and reports percentiles over the single samples. Each
// benchmark passes a lambda that sets the safety ratio, steps once and restarts the jog when it
// finishes. The jog and its speed live outside the lambda, so motion carries over from one sample
// to the next. A restart counts towards the time of the step that finished.
template <class Step>
void timed(benchmark::State& state, Step step) {
  std::vector<double> ns;
  ns.reserve(1 << 20);
  long n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    step(n++);
    const auto t1 = std::chrono::steady_clock::now();
    // Sampling stops at the reserved capacity, at least 1,048,576 values, so push_back never
    // reallocates; later steps still run but leave no sample.
    if (ns.size() < ns.capacity())
      ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  bench::report_percentiles(state, ns);
}

// With replan the ratio differs on each successive step: 0.6 for n = 0, 0.5 for n = 1, 0.6 for n =
// 2.
float ratio_for(bool replan, long n) {
  return replan ? (n % 2 ? 0.5f : 0.6f) : 0.8f;
}

void BM_JointJog(benchmark::State& state) {
  const bool replan = state.range(0) != 0;
  JointJog jog;
  jog.speed.set_user(0.8f);
  float speed = 0, angle = 0;
  auto restart = [&] {
    jog.init(-2.0f);
    // The same variable is passed to each step, so without this a new run would begin with the
    // last run's speed.
    speed = 0;
  };
  restart();
  timed(state, [&](long n) {
    jog.speed.set_safety(ratio_for(replan, n));
    if (jog.step(bench::tarsa_model(), 0, 1, 0, &speed, &angle) == kJogFinished) restart();
  });
}

void BM_PositionJog(benchmark::State& state) {
  const bool replan = state.range(0) != 0;
  const int frame = static_cast<int>(state.range(1));
  PositionJog jog;
  jog.speed.set_user(0.8f);
  const int32_t dir[3] = {1, 0, 0};
  const float q[8] = {0.1f, -0.3f, 0.5f, 0.0f, 0.4f, 0.0f, 0.0f, 0.0f};
  pose_t out{}, start{};
  float speed = 0;
  jog.init(start);
  timed(state, [&](long n) {
    jog.speed.set_safety(ratio_for(replan, n));
    if (jog.step(bench::tarsa_model(), frame, q, dir, 0, &speed, &out) == kJogFinished) {
      jog.init(start);
      speed = 0;
    }
  });
}

void BM_AttitudeJog(benchmark::State& state) {
  const bool replan = state.range(0) != 0;
  const int frame = static_cast<int>(state.range(1));
  AttitudeJog jog;
  jog.speed.set_user(0.8f);
  const int32_t dir[3] = {0, 1, 0};
  pose_t out{}, start{};
  float speed = 0;
  jog.init(start);
  timed(state, [&](long n) {
    jog.speed.set_safety(ratio_for(replan, n));
    if (jog.step(bench::tarsa_model(), frame, dir, 0, &speed, &out) == kJogFinished) {
      jog.init(start);
      speed = 0;
    }
  });
}

BENCHMARK(BM_JointJog)->Arg(0)->Arg(1)->ArgName("replan");
// Order matters: the first value is read as range(0), replan, and the second as range(1), frame.
BENCHMARK(BM_PositionJog)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->ArgNames({"replan", "frame"});
BENCHMARK(BM_AttitudeJog)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->ArgNames({"replan", "frame"});

}  // namespace
}  // namespace ka::plan

BENCHMARK_MAIN();
