// One control period of a host loop: the supervisor with every check on (five tool spheres,
// a box fence), then a jog step or a planner period, then for Cartesian motion the six-joint
// inverse kinematics of the commanded pose. p50 / p99.9 / max per period, and the worst period
// as a share of the 2 ms control period. The planned rows run a line chain or joint moves
// again and again, with the ratio in force changed every 5 periods (each change cuts and
// rescales the plan) on top of the supervisor's own lowering.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "ka_ikine.h"
#include "ka_jog.h"
#include "ka_kinematics.h"
#include "ka_plan.h"
#include "ka_queue.h"
#include "ka_robot_param.h"
#include "ka_safety.h"
#include "ka_safety_modes.h"
#include "ka_supervisor.h"
#include "period_stats.hpp"

namespace {

void setup() {
  libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, 0);
  const tool_sphere_t spheres[5] = {{0.03f, 0, 0, 0.05f},
                                    {0.03f, 0, 0, 0.10f},
                                    {0.02f, 0.03f, 0, 0.12f},
                                    {0.02f, -0.03f, 0, 0.12f},
                                    {0.015f, 0, 0, 0.15f}};
  for (int i = 0; i < 5; ++i) libalgo_set_tool_envelope(i, &spheres[i]);
  const float q[8] = {0.0f, -0.5f, 1.2f, 0.0f, 0.8f, 0.0f, 0, 0};
  fence_area_t area{};
  const float box[6] = {-1.5f, 1.5f, -1.5f, 1.5f, -0.5f, 1.5f};
  for (int i = 0; i < 6; ++i) area.cuboid[i] = box[i];
  libalgo_set_fence_para(KA_FENCE_CUBOID, 0, 0, q, area);
  const int32_t on[3] = {1, 1, 1};
  set_safety_enable_mode(on);
}

// kind 0 joint jog, 1 position jog (base axes), 2 attitude jog (base axes).
void BM_Period(benchmark::State& state) {
  setup();
  const int kind = static_cast<int>(state.range(0));
  float q[8] = {0.0f, -0.5f, 1.2f, 0.0f, 0.8f, 0.0f, 0, 0};
  const float q0[8] = {0.0f, -0.5f, 1.2f, 0.0f, 0.8f, 0.0f, 0, 0};
  float speed = 0.0f;
  pose_t pose{};
  const int32_t dir[3] = {kind == 1 ? 1 : 0, 0, kind == 2 ? 1 : 0};
  auto restart = [&] {
    for (int i = 0; i < 8; ++i) q[i] = q0[i];
    speed = 0.0f;
    libalgo_set_real_time_speed_teach_joint(0.5f);
    libalgo_set_real_time_speed_teach_pos(0.5f);
    libalgo_set_real_time_speed_teach_att(0.5f);
    if (kind == 0) initialize_one_joint_press_the_button(q[0]);
    if (kind == 1) initialize_teach_position(forward_kinematics(q));
    if (kind == 2) initialize_teach_attitude(forward_kinematics(q));
  };
  restart();
  std::vector<double> ns;
  ns.reserve(1 << 20);
  long n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int32_t r = safety_speed_reduction(q);
    if (r == 0) {
      if (kind == 0) {
        r = one_joint_press_the_button(0, 1, 0, &speed, &q[0]);
      } else {
        r = kind == 1 ? teach_position(0, q, dir, 0, &speed, &pose)
                      : teach_attitude(0, dir, 0, &speed, &pose);
        float out[8] = {};
        if (inverse_kinematics(q, &pose, out, 1) == 0)
          for (int i = 0; i < 6; ++i) q[i] = out[i];
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity())
      ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    if (r != 0 || ++n % 3000 == 0) restart();
  }
  ka::bench::report_percentiles(state, ns);
}

BENCHMARK(BM_Period)->Arg(0)->Arg(1)->Arg(2)->ArgName("jog");

// kind 0 a chain of lines (with the inverse kinematics), 1 joint moves.
void BM_PlannedPeriod(benchmark::State& state) {
  setup();
  const int kind = static_cast<int>(state.range(0));
  const float q0[8] = {0.0f, -0.5f, 1.2f, 0.0f, 0.8f, 0.0f, 0, 0};
  float q[8];
  initialize_trajectory();
  libalgo_set_global_real_time_speed(0.8f);
  auto replan = [&] {
    for (int i = 0; i < 8; ++i) q[i] = q0[i];
    libalgo_clear_queue_point();
    queue_point_t start{};
    start.move_type = KA_MOVE_JOINT;
    for (int i = 0; i < 6; ++i) start.joint[i] = q0[i];
    start.pose = forward_kinematics(start.joint);
    start.speed_ratio = start.acc_ratio = 1.0f;
    libalgo_add_queue_point(start);
    for (int k = 1; k <= 4; ++k) {
      queue_point_t t = start;
      if (kind == 0) {
        t.move_type = KA_MOVE_LINE;
        t.pose.position[0] += 0.03f * k;
        t.pose.position[1] += k % 2 ? 0.02f : 0.0f;
      } else {
        t.joint[0] += 0.2f * k;
        t.joint[4] += k % 2 ? 0.2f : -0.1f;
      }
      libalgo_add_queue_point(t);
    }
    Trajectory_Pre_Planning();
  };
  replan();
  std::vector<double> ns;
  ns.reserve(1 << 20);
  long n = 0, planned = 0;  // periods, and those the supervisor let the planner run
  for (auto _ : state) {
    if (++n % 5 == 0) libalgo_set_safety_global_real_time_speed((n / 5) % 2 ? 0.4f : 0.8f);
    const auto t0 = std::chrono::steady_clock::now();
    int32_t r = safety_speed_reduction(q);
    trajectory_plan_cmd_t c{};
    if (r == 0) {
      c = Trajectory_Planning(q);
      if (c.segment_type == 1 || c.segment_type == 9) {
        for (int i = 0; i < 6; ++i) q[i] = c.joint[i];
      } else {
        float out[8] = {};
        if (inverse_kinematics(q, &c.pose, out, 0) == 0)
          for (int i = 0; i < 6; ++i) q[i] = out[i];
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity())
      ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    if (r == 0) ++planned;
    if (r != 0 || c.status == 2) {
      state.PauseTiming();
      replan();
      state.ResumeTiming();
    }
  }
  ka::bench::report_percentiles(state, ns);
  state.counters["planned_%"] = n > 0 ? 100.0 * double(planned) / double(n) : 0.0;
}

BENCHMARK(BM_PlannedPeriod)->Arg(0)->Arg(1)->ArgName("lines0_joints1");

}  // namespace

BENCHMARK_MAIN();
