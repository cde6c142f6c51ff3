// One full safety evaluation per arm model, as the control loop runs it each period:
// self-collision with five tool spheres, the clearance to a cuboid fence and a keep-out wall
// test, in clear poses (no early stop, the most work). Reports the latency distribution of
// single evaluations (p50, p99.9, max in microseconds), the cost of the slowest pose (the
// fastest of its repeated evaluations, so without preemption by other processes), and the heap
// allocations made during the evaluations, which must be 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "ka_robot_param.h"
#include "ka_safety.h"

// Every allocation of the process goes through malloc (operator new included); count them.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
namespace {
std::atomic<long> allocations{0};
}
extern "C" void* malloc(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t k) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, k);
}
extern "C" void* realloc(void* p, std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace {

using Outside = int (*)(const float*, int, fence_area_t);

Outside outside_member(int code) {
  switch (code) {
    case 0:
      return is_Robot_outside_tarsa;
    case 1:
      return is_Robot_outside_velto;
    case 3:
      return is_Robot_outside_quellb;
    case 7:
      return is_Robot_outside_hollo;
    default:
      return is_Robot_outside_nimbo;
  }
}

void BM_SafetyEvaluation(benchmark::State& state) {
  const int code = static_cast<int>(state.range(0));
  libalgo_set_robot_and_sensor_type(code, 0);
  const int joints = libalgo_get_rbt_dof();
  // Five spheres along the tool, each clear of the last: five tool segments.
  for (int i = 0; i < 5; ++i) {
    const tool_sphere_t s{0.02f, 0.0f, 0.0f, 0.08f + 0.06f * static_cast<float>(i)};
    libalgo_set_tool_envelope(i, &s);
  }
  const float zero[8] = {};
  // A fence box close around the arm: nearly every edge lies within the metre that counts,
  // so few edges are passed over (the costly case).
  fence_area_t fence{{-0.7f, 0.7f, -0.7f, 0.7f, -0.3f, 1.2f}, {}};
  libalgo_set_fence_para(KA_FENCE_CUBOID, 1, 1, zero, fence);
  const fence_area_t wall{{1.2f, 1.6f, -0.2f, 0.2f, 0.0f, 0.5f}, {}};
  const Outside outside = outside_member(code);
  // Clear poses: every pair and every measured part is visited.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-1.6f, 1.6f);
  std::vector<std::array<float, 8>> poses;
  while (poses.size() < 512) {
    std::array<float, 8> q{};
    for (int j = 0; j < joints; ++j) q[static_cast<std::size_t>(j)] = u(rng);
    if (isCollision_self_tool(q.data()) > 0.0f && isCollision_fence_tool(q.data()) > 0.0f)
      poses.push_back(q);
  }
  std::vector<double> ns(static_cast<std::size_t>(state.max_iterations));
  // Fastest evaluation of each pose: its cost without preemption by other processes.
  std::vector<double> pose_best(poses.size(), 1e300);
  std::size_t i = 0;
  long allocs = 0;
  for (auto _ : state) {
    const float* q = poses[i % poses.size()].data();
    const long a0 = allocations.load(std::memory_order_relaxed);
    const auto t0 = std::chrono::steady_clock::now();
    const float self = isCollision_self_tool(q);
    const float fc = isCollision_fence_tool(q);
    const int w = outside(q, 5, wall);
    const auto t1 = std::chrono::steady_clock::now();
    allocs += allocations.load(std::memory_order_relaxed) - a0;
    benchmark::DoNotOptimize(self);
    benchmark::DoNotOptimize(fc);
    benchmark::DoNotOptimize(w);
    const double t = std::chrono::duration<double, std::nano>(t1 - t0).count();
    double& best = pose_best[i % poses.size()];
    best = std::min(best, t);
    ns[i++] = t;
  }
  ns.resize(i);
  std::sort(ns.begin(), ns.end());
  auto at = [&](double p) {
    return ns[std::min(ns.size() - 1,
                       static_cast<std::size_t>(p * static_cast<double>(ns.size())))];
  };
  state.counters["p50_us"] = at(0.5) / 1000.0;
  state.counters["p99.9_us"] = at(0.999) / 1000.0;
  state.counters["max_us"] = ns.back() / 1000.0;
  state.counters["worst_pose_us"] = *std::max_element(pose_best.begin(), pose_best.end()) / 1000.0;
  state.counters["allocs"] = static_cast<double>(allocs);
  if (allocs != 0) state.SkipWithError("the safety evaluation allocated");
}

// Codes: Tarsa 0, Velto 1, QuellB 3, Nimbo 5, Nimbu 6, Hollo 7.
BENCHMARK(BM_SafetyEvaluation)
    ->ArgName("model")
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(5)
    ->Arg(6)
    ->Arg(7)
    ->Iterations(100000);

// Where the time goes: the parts of one evaluation on their own, Tarsa with five spheres.
void setup_parts(std::vector<std::array<float, 8>>& poses) {
  libalgo_set_robot_and_sensor_type(0, 0);
  for (int i = 0; i < 5; ++i) {
    const tool_sphere_t s{0.02f, 0.0f, 0.0f, 0.08f + 0.06f * static_cast<float>(i)};
    libalgo_set_tool_envelope(i, &s);
  }
  const float zero[8] = {};
  const fence_area_t fence{{-0.7f, 0.7f, -0.7f, 0.7f, -0.3f, 1.2f}, {}};
  libalgo_set_fence_para(KA_FENCE_CUBOID, 1, 1, zero, fence);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.6f, 1.6f);
  while (poses.size() < 256) {
    std::array<float, 8> q{};
    for (int j = 0; j < 6; ++j) q[static_cast<std::size_t>(j)] = u(rng);
    if (isCollision_self_tool(q.data()) > 0.0f && isCollision_fence_tool(q.data()) > 0.0f)
      poses.push_back(q);
  }
}

void BM_Part(benchmark::State& state) {
  std::vector<std::array<float, 8>> poses;
  setup_parts(poses);
  const int n = update_ToolSpheresModel();
  std::size_t i = 0;
  for (auto _ : state) {
    const float* q = poses[i++ % poses.size()].data();
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(calc_all_end_points_Tarsa(q, n));
        break;
      case 1:
        benchmark::DoNotOptimize(isCollision_self_tool(q));
        break;
      case 2:
        benchmark::DoNotOptimize(isCollision_fence_tool(q));
        break;
      default: {
        const fence_area_t wall{{1.2f, 1.6f, -0.2f, 0.2f, 0.0f, 0.5f}, {}};
        benchmark::DoNotOptimize(is_Robot_outside_tarsa(q, n, wall));
      }
    }
  }
}
// 0 capsule model, 1 self-collision, 2 box fence clearance, 3 keep-out wall test.
BENCHMARK(BM_Part)->ArgName("part")->DenseRange(0, 3);

void BM_SegmentDistance(benchmark::State& state) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  std::vector<point3_t> p(1024);
  for (point3_t& v : p) v = {u(rng), u(rng), u(rng)};
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = (i += 4) % p.size();
    benchmark::DoNotOptimize(distance_ls2ls(p[k], p[k + 1], p[k + 2], p[k + 3]));
  }
}
BENCHMARK(BM_SegmentDistance);

}  // namespace

BENCHMARK_MAIN();
