// Pre-planning and the per-cycle planner on a model, a queue and a plan of the test's own. A
// double-precision oracle (plan_oracle.hpp) checks every recorded set-point stream: each set-point
// on its segment, position and speed steps within the limits, the last set-point on the last
// target; failed pre-planning leaves a cleared plan that ends at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ka_kinematics.h"
#include "ka_safety_modes.h"
#include "ka_trajectory.h"
#include "plan.hpp"
#include "plan_oracle.hpp"
#include "queue.hpp"

namespace ka::plan {
namespace {

queue_point_t line_to(double x, double y, double z, float speed = 1.0f) {
  return oracle::line_target({x, y, z}, speed);
}
using oracle::joint_target;
queue_point_t joint_to(std::array<float, 6> j, float speed = 1.0f) {
  return joint_target(j, speed);
}

class Trajectory : public oracle::PlanFixture {
 protected:
  // Queues a start point and the targets, pre-plans, and checks the stream against the oracle.
  void run_checked(const std::vector<queue_point_t>& targets, float user = 1.0f) {
    libalgo_set_global_real_time_speed(user);
    oracle::Run run;
    ASSERT_TRUE(oracle::plan_and_run(m, queue, *p, start(), targets, run));
    ASSERT_EQ(run.before->end_point_count, static_cast<int>(targets.size()) + 1);
    periods = static_cast<int>(run.stream.periods.size());
  }

  int periods = 0;  // of the last run
};

TEST_F(Trajectory, OneLinePlansItsLimitsAndRunsToTheTarget) {
  queue_point_t start = line_to(0.4, 0.0, 0.3);
  queue_point_t t = line_to(0.5, 0.1, 0.3, 0.5f);
  libalgo_set_global_real_time_speed(0.1f);
  queue.enqueue(&start);
  queue.enqueue(&t);
  ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
  EXPECT_EQ(p->end_point_count, 2);
  EXPECT_EQ(p->segment_type[0], KA_SEGMENT_LINE);
  EXPECT_FLOAT_EQ(p->speed_ratio[0], 0.05f);
  EXPECT_FLOAT_EQ(p->v_line[0], m.param.tcp.lin_vel_max * 0.05f);
  EXPECT_FLOAT_EQ(p->part_speed[0], 0.5f);
  EXPECT_NEAR(p->length[0], std::sqrt(0.02), 1e-6);
  EXPECT_EQ(p->point_number, 1);
}

TEST_F(Trajectory, CataloguedPlans) {
  const std::array<float, 6> j1{0.3f, -0.2f, 0.6f, 0.0f, 0.4f, 0.2f};
  queue_point_t rotated = line_to(0.3, 0.1, 0.4);
  rotated.pose.quaternion[0] = std::cos(0.2f);
  rotated.pose.quaternion[3] = std::sin(0.2f);
  const std::vector<std::vector<queue_point_t>> plans = {
      {line_to(0.3, 0.1, 0.4)},
      {joint_to(j1), line_to(0.3, 0.1, 0.4), line_to(0.3, 0.1, 0.4)},  // zero segment
      {joint_to(j1, 0.3f), joint_to({0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f})},
      {line_to(0.3, 0.1, 0.4), rotated, line_to(0.31, 0.1, 0.4, 0.2f)},
  };
  for (size_t i = 0; i < plans.size(); ++i) {
    SCOPED_TRACE(i);
    run_checked(plans[i], i == 3 ? 0.5f : 1.0f);
    EXPECT_GT(periods, 100);  // the streams are runs, not jumps
  }
}

// The oracle itself: it passes a sound stream and catches a speed above a lowered limit, a
// jump, a sideways wobble, a missed target and a reference look-ahead exceeded.
TEST_F(Trajectory, OracleCatchesFaultyStreams) {
  queue_point_t start = line_to(0.4, 0.0, 0.3);
  const std::vector<queue_point_t> targets = {line_to(0.45, 0.0, 0.3), line_to(0.5, 0.0, 0.3),
                                              line_to(0.5, 0.05, 0.3)};
  queue.enqueue(&start);
  for (const queue_point_t& t : targets) queue.enqueue(&t);
  ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
  const auto before = std::make_unique<trajectory_plan_t>(*p);
  const oracle::Stream st = oracle::record(m, *p, {});
  ASSERT_TRUE(oracle::check_stream(m, *before, st));
  kin::Model slow = m;
  slow.param.tcp.lin_vel_max *= 0.5f;
  EXPECT_FALSE(oracle::check_stream(slow, *before, st));
  oracle::Stream jump = st;
  jump.periods[st.periods.size() / 2].cmd.pose.position[1] += 1e-3f;
  EXPECT_FALSE(oracle::check_stream(m, *before, jump));
  // A sideways step within the path tolerance: only the velocity vector shows it.
  oracle::Stream wobble = st;
  wobble.periods[st.periods.size() / 2].cmd.pose.position[1] += 1.5e-5f;
  EXPECT_FALSE(oracle::check_stream(m, *before, wobble));
  oracle::Options magnitude;
  magnitude.check_vector = false;
  EXPECT_TRUE(oracle::check_stream(m, *before, wobble, magnitude));
  oracle::Stream miss = st;
  miss.periods.back().cmd.pose.position[0] += 1e-5f;
  EXPECT_FALSE(oracle::check_stream(m, *before, miss));
  oracle::Stream cut = st;
  cut.periods.pop_back();
  EXPECT_FALSE(oracle::check_stream(m, *before, cut));
  const oracle::RefProblem ref = oracle::linear_reference(m, *before);
  const std::vector<double> v = oracle::reference_junction_speeds(ref.seg, ref.cap, 0.0);
  EXPECT_GT(v[1], 0.0);  // straight: passes
  EXPECT_EQ(v[2], 0.0);  // a right angle: a stop
  float fast[4] = {0.0f, static_cast<float>(v[1] * 1.01), 0.0f, 0.0f};
  EXPECT_FALSE(oracle::within_reference(v, fast));
  EXPECT_FALSE(oracle::junctions_reachable(ref.seg, fast));
}

// Six collinear 1 cm lines: speeds combine by their squares, so the junction speeds stay within
// what the acceleration limit reaches from each neighbour, and the run keeps every speed step
// within the limit. A 30 degree corner passes at its corner limit; a right angle stops.
TEST_F(Trajectory, LookAheadJunctionSpeedsAreReachable) {
  std::vector<queue_point_t> chain;
  for (int i = 1; i <= 6; ++i) chain.push_back(line_to(0.4 + 0.01 * i, 0.0, 0.3));
  queue_point_t start = line_to(0.4, 0.0, 0.3);
  queue.enqueue(&start);
  for (const queue_point_t& t : chain) queue.enqueue(&t);
  ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
  const double a = m.param.tcp.lin_acc_max, L = 0.01, pi = 3.141592653589793;
  EXPECT_EQ(p->line_group_count, 1);
  for (int j = 1; j < 6; ++j) {
    const double v = p->v_end[j];
    EXPECT_GT(v, 0.05) << j;
    EXPECT_LE(v, p->v_line[j] * (1 + 1e-6));
    EXPECT_LE(v * v, std::pow(p->v_end[j - 1], 2) + 4 * a * L / pi + 1e-7) << j;
    EXPECT_LE(v * v, std::pow(p->v_end[j + 1], 2) + 4 * a * L / pi + 1e-7) << j;
  }
  EXPECT_EQ(p->v_end[6], 0.0f);
  queue.clear();
  run_checked(chain);

  // 30 degrees and 90 degrees.
  const double c30 = std::cos(pi / 6), s30 = std::sin(pi / 6);
  const std::vector<queue_point_t> corners = {line_to(0.5, 0.0, 0.3),
                                              line_to(0.5 + 0.1 * c30, 0.1 * s30, 0.3),
                                              line_to(0.5 + 0.1 * c30, 0.1 + 0.1 * s30, 0.3)};
  start = line_to(0.4, 0.0, 0.3);
  queue.enqueue(&start);
  for (const queue_point_t& t : corners) queue.enqueue(&t);
  ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
  // The turn within 0.95 of one period's acceleration, the rest left to the speed change.
  const double vc = 0.95 * m.param.control_period * a / (2 * std::sin(pi / 12));
  EXPECT_NEAR(p->v_end[1], std::min<double>(vc, p->v_line[0]), 1e-4);
  EXPECT_EQ(p->v_end[2], 0.0f);  // 60 degrees from the second line: a stop
  queue.clear();
  run_checked(corners);
}

TEST_F(Trajectory, SeededRandomTargetLists) {
  std::mt19937 rng(20);
  std::uniform_real_distribution<double> x(-0.1, 0.1), r(0.05, 1.0), a(-0.5, 0.5);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<queue_point_t> targets;
    const int count = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < count; ++k) {
      if (rng() % 3 == 0) {
        std::array<float, 6> j{};
        for (float& v : j) v = static_cast<float>(a(rng));
        targets.push_back(joint_to(j, static_cast<float>(r(rng))));
      } else {
        queue_point_t t = line_to(0.35 + x(rng), x(rng), 0.35 + x(rng), static_cast<float>(r(rng)));
        const double h = rng() % 2 ? 0.0 : 0.5 * a(rng);  // some chains pass with speed
        t.pose.quaternion[0] = static_cast<float>(std::cos(h));
        t.pose.quaternion[1] = static_cast<float>(std::sin(h));
        targets.push_back(t);
      }
    }
    // A line after a joint move starts at the forward kinematics of the joints.
    run_checked(targets);
  }
}

TEST_F(Trajectory, FailedPrePlanningLeavesAClearedPlan) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    queue_point_t point;
    float user;
  };
  queue_point_t acc = line_to(0.3, 0, 0.3);
  acc.acc_ratio = 1.5f;
  queue_point_t speed_nan = line_to(0.3, 0, 0.3, nan);
  queue_point_t kind = line_to(0.3, 0, 0.3);
  kind.move_type = 7;
  queue_point_t pose_nan = line_to(nan, 0, 0.3);
  // Orientations that are no rotation, and joint targets beyond the position limits.
  queue_point_t quat_zero = oracle::line_target({0.3, 0, 0.3}, 1.0f, {0, 0, 0, 0});
  queue_point_t quat_nan = oracle::line_target({0.3, 0, 0.3}, 1.0f, {nan, 0, 0, 1});
  queue_point_t circle_end_zero = line_to(0.45, 0.05, 0.3);
  circle_end_zero.move_type = KA_MOVE_CIRCLE;
  circle_end_zero.pose_end = oracle::line_target({0.4, 0.1, 0.3}, 1.0f, {0, 0, 0, 0}).pose;
  queue_point_t circle_via_zero = circle_end_zero;
  circle_via_zero.pose_end.quaternion[0] = 1.0f;
  std::fill(circle_via_zero.pose.quaternion, circle_via_zero.pose.quaternion + 4, 0.0f);
  std::array<float, 6> over = PlanFixture::kHome, under = PlanFixture::kHome;
  over[4] = m.param.joint[4].pos_max + 1.0f;
  under[0] = m.param.joint[0].pos_min - 1e-3f;
  const std::vector<Case> cases = {{"acc 1.5", acc, 1.0f},
                                   {"speed NaN", speed_nan, 1.0f},
                                   {"unknown kind", kind, 1.0f},
                                   {"pose NaN", pose_nan, 1.0f},
                                   {"quaternion zero", quat_zero, 1.0f},
                                   {"quaternion NaN", quat_nan, 1.0f},
                                   {"circle end quaternion zero", circle_end_zero, 1.0f},
                                   {"circle via quaternion zero", circle_via_zero, 1.0f},
                                   {"joint beyond its upper limit", joint_to(over), 1.0f},
                                   {"joint below its lower limit", joint_to(under), 1.0f},
                                   {"user ratio 0", line_to(0.3, 0, 0.3), 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    libalgo_set_global_real_time_speed(c.user);
    queue.clear();
    queue_point_t start = line_to(0.4, 0, 0.3), good = line_to(0.5, 0, 0.3);
    queue.enqueue(&start);
    queue.enqueue(&good);
    queue.enqueue(&c.point);
    EXPECT_EQ(pre_plan(m, queue, *p).status, 1);
    EXPECT_EQ(p->end_point_count, 0);
    EXPECT_EQ(p->point_number, 0);
    EXPECT_EQ(p->segment_type[0], 0);
    EXPECT_EQ(plan_period(m, *p, nullptr).status, 2);
  }
  // A circle start, an empty queue and an unusable model.
  queue.clear();
  queue_point_t circle_start = line_to(0.4, 0, 0.3);
  circle_start.move_type = KA_MOVE_CIRCLE;
  queue.enqueue(&circle_start);
  libalgo_set_global_real_time_speed(1.0f);
  EXPECT_EQ(pre_plan(m, queue, *p).status, 1);
  queue.clear();
  EXPECT_EQ(pre_plan(m, queue, *p).status, 1);
  kin::Model broken = m;
  broken.param.tcp.lin_acc_max = 0.0f;
  queue_point_t start = line_to(0.4, 0, 0.3), good = line_to(0.5, 0, 0.3);
  queue.enqueue(&start);
  queue.enqueue(&good);
  EXPECT_EQ(pre_plan(broken, queue, *p).status, 1);
  EXPECT_EQ(p->end_point_count, 0);
}

TEST_F(Trajectory, NoPlanEndsAtOnce) {
  EXPECT_EQ(plan_period(m, *p, nullptr).status, 2);
  p->point_number = 5000;  // counters outside the stores
  p->end_point_count = 100000;
  EXPECT_EQ(plan_period(m, *p, nullptr).status, 2);
  EXPECT_EQ(p->point_number, 0);
}

// A target quaternion of any length is the rotation of its direction: the plan ends on the unit
// quaternion.
TEST_F(Trajectory, ANonUnitQuaternionIsNormalised) {
  const float h = std::sqrt(0.5f);
  oracle::Run run;
  ASSERT_TRUE(oracle::plan_and_run(m, queue, *p, line_to(0.4, 0.0, 0.3),
                                   {oracle::line_target({0.45, 0.0, 0.3}, 1.0f, {0, 0, 0, 3.0f}),
                                    oracle::line_target({0.5, 0.0, 0.3}, 1.0f, {0, 0, 0.1f, 0.1f})},
                                   run));
  const float* q1 = run.before->end_point[1].end.quaternion;
  const float* q2 = run.stream.periods.back().cmd.pose.quaternion;
  const float want1[4] = {0, 0, 0, 1}, want2[4] = {0, 0, h, h};
  const float sign1 = q1[3] < 0 ? -1.0f : 1.0f, sign2 = q2[3] < 0 ? -1.0f : 1.0f;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(q1[i] * sign1, want1[i], 1e-6f);
    EXPECT_NEAR(q2[i] * sign2, want2[i], 1e-6f);
  }
}

// A joint target at the home joints moved by d, at a speed share, blended into the next move.
queue_point_t joint_by(std::array<float, 6> d, float speed = 1.0f, float blend = 0.0f) {
  std::array<float, 6> q = oracle::PlanFixture::kHome;
  for (int j = 0; j < 6; ++j) q[j] += d[j];
  queue_point_t t = joint_to(q, speed);
  t.blend_ratio = blend;
  return t;
}

// Overlapping joint moves (a blended joint corner) add their joint speeds: together they keep
// each joint within its speed limit (at the faster share) and its acceleration limit, whether
// the joint runs on in the same sense, turns back, or a chain of corners overlaps. (A plan's
// first corner is never blended: each case starts with a short move.)
TEST_F(Trajectory, OverlappingJointMovesKeepEachJointWithinItsLimits) {
  struct Case {
    const char* name;
    std::vector<queue_point_t> targets;
    int blends;
  };
  const queue_point_t first = joint_by({0.05f, 0, 0, 0, 0, 0});
  const std::vector<Case> cases = {
      {"joint 0 runs on at full speed",
       {first, joint_by({1.2f, 0.2f, 0, 0, 0, 0}, 1.0f, 1.0f), joint_by({2.4f, 0, 0, 0, 0, 0})},
       1},
      {"joint 0 turns back",
       {first, joint_by({1.0f, 0, 0, 0, 0, 0}, 1.0f, 1.0f), joint_by({0.0f, 0, 0.5f, 0, 0, 0})},
       1},
      {"a slow move into a fast one",
       {first, joint_by({0.8f, 0.3f, 0, 0, 0.4f, 0}, 0.3f, 1.0f),
        joint_by({1.6f, 0.6f, 0, 0, 0.8f, 0})},
       1},
      {"a chain of corners",
       {first, joint_by({0.6f, 0, 0, 0.3f, 0, 0}, 1.0f, 1.0f),
        joint_by({1.2f, 0.3f, 0, 0.6f, 0, 0}, 1.0f, 1.0f),
        joint_by({1.8f, 0.3f, 0.3f, 0.9f, 0, 0}, 1.0f, 1.0f),
        joint_by({2.2f, 0, 0.3f, 0.9f, 0, 0.5f})},
       3},
  };
  oracle::Options o;
  o.joint_overlap = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oracle::Run run;
    EXPECT_TRUE(oracle::plan_and_run(m, queue, *p, start(), c.targets, run, o));
    int blends = 0;
    for (int k = 0; k + 1 < run.before->end_point_count; ++k)
      blends += run.before->segment_type[k] == KA_SEGMENT_JOINT_BLEND;
    EXPECT_EQ(blends, c.blends);
  }
}

// A joint move starts where the host says the arm is, blended or not: after a line, a host
// whose tracked inverse kinematics is on another branch than the line target's queued joints
// (a flipped wrist) sees no jump when the joint move begins, and every joint step stays within
// the joint's speed and acceleration limits to the last target.
TEST_F(Trajectory, AJointMoveStartsFromTheHostsJoints) {
  const queue_point_t s = start();
  // The line target's queued joints: the wrist on its other branch.
  queue_point_t line = oracle::line_target(
      {s.pose.position[0] + 0.01, s.pose.position[1], s.pose.position[2]}, 1.0f,
      {s.pose.quaternion[0], s.pose.quaternion[1], s.pose.quaternion[2], s.pose.quaternion[3]});
  std::copy(PlanFixture::kHome.begin(), PlanFixture::kHome.end(), line.joint);
  line.joint[3] += 2.0f, line.joint[4] = -line.joint[4], line.joint[5] -= 2.5f;
  const queue_point_t last = joint_by({1.0f, 0, 0.4f, 0, 0, 0});
  for (const float blend : {0.0f, 1.0f}) {
    SCOPED_TRACE(blend);
    const std::vector<queue_point_t> targets = {line, joint_by({0.6f, 0.2f, 0, 0, 0, 0}, 1, blend),
                                                last};
    queue.clear();
    queue.enqueue(&s);
    for (const queue_point_t& t : targets) queue.enqueue(&t);
    ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
    EXPECT_EQ(p->segment_type[1], blend > 0 ? KA_SEGMENT_JOINT_BLEND : KA_SEGMENT_JOINT);
    // The host's joints: its own branch (the start's) through the line.
    std::array<float, 8> host{};
    std::copy(PlanFixture::kHome.begin(), PlanFixture::kHome.end(), host.begin());
    std::array<double, 6> q{}, v{};
    for (int j = 0; j < 6; ++j) q[j] = host[j];
    const double T = m.param.control_period;
    trajectory_plan_cmd_t c{};
    for (int n = 0; n < 100000 && c.status != 2; ++n) {
      c = plan_period(m, *p, host.data());
      if (c.segment_type != KA_SEGMENT_JOINT && c.segment_type != KA_SEGMENT_JOINT_BLEND) continue;
      for (int j = 0; j < 6; ++j) {
        const double vj = (c.joint[j] - q[j]) / T;
        ASSERT_LE(std::fabs(vj), m.param.joint[j].vel_max * (1 + 1e-3) + 1e-3)
            << "period " << n << " joint " << j;
        ASSERT_LE(std::fabs(vj - v[j]), m.param.joint[j].acc_max * T * (1 + 1e-2) + 1e-3)
            << "period " << n << " joint " << j;
        v[j] = vj;
        q[j] = host[j] = c.joint[j];
      }
    }
    ASSERT_EQ(c.status, 2);
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(q[j], PlanFixture::kHome[j] + (j == 0 ? 1.0 : j == 2 ? 0.4 : 0.0), 1e-5) << j;
  }
}

// A plan record whose current segment has a code no kind has (a host's hand-made or damaged
// record, or a transition code that pre-planning never leaves behind) ends the trajectory where
// it is, also when a ratio change first rescales the plan around it.
TEST_F(Trajectory, ACodeWithoutAKindEndsTheTrajectory) {
  for (const int32_t code : {INT32_MIN, -1, 0, 4, 7, 10, 17, 19, 1000, INT32_MAX}) {
    SCOPED_TRACE(code);
    libalgo_set_global_real_time_speed(1.0f);
    queue_point_t s = line_to(0.4, 0.0, 0.3), a = line_to(0.5, 0.0, 0.3),
                  b = line_to(0.5, 0.1, 0.3);
    queue.enqueue(&s);
    queue.enqueue(&a);
    queue.enqueue(&b);
    ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
    p->segment_type[0] = p->segment_type[1] = code;
    libalgo_set_global_real_time_speed(0.5f);
    const trajectory_plan_cmd_t c = plan_period(m, *p, nullptr);
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(p->point_number, 0);
    EXPECT_EQ(p->end_point_count, 0);
  }
}

// Through the exports, on the parameter store and the process-wide queue and plan: the
// supervisor's accessors follow the running segment, the planner switches the motion mode, and
// the last set-point is the last target.
TEST(TrajectoryExports, QueueToPlanToEnd) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, 0), 0);
  ASSERT_EQ(initialize_trajectory(), 1);
  libalgo_clear_queue_point();
  libalgo_set_global_real_time_speed(0.5f);
  queue_point_t start = joint_to({0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f});
  start.pose = forward_kinematics(start.joint);
  const queue_point_t j = joint_to({0.2f, -0.2f, 0.5f, 0.1f, 0.4f, 0.0f});
  const pose_t fk = forward_kinematics(j.joint);
  const queue_point_t l = line_to(fk.position[0] + 0.05, fk.position[1], fk.position[2]);
  ASSERT_EQ(libalgo_add_queue_point(start), 1);
  ASSERT_EQ(libalgo_add_queue_point(j), 1);
  ASSERT_EQ(libalgo_add_queue_point(l), 1);
  set_motion_mode(MOTION_MODE_JOINT_JOG);
  ASSERT_EQ(Trajectory_Pre_Planning().status, 0);
  EXPECT_EQ(ka::safety::motion_mode(), MOTION_MODE_TRAJECTORY);
  EXPECT_EQ(libalgo_get_trajectory_end_point_number(), 0);  // the queue was drained
  EXPECT_FLOAT_EQ(libalgo_get_real_time_speed(), 0.5f);
  EXPECT_FLOAT_EQ(libalgo_get_part_real_time_speed(), 1.0f);
  float q[7] = {0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f, 0.0f};
  trajectory_plan_cmd_t c{};
  bool saw_line = false;
  for (int n = 0; n < 100000 && c.status != 2; ++n) {
    const int32_t kind = libalgo_get_current_condition();
    const int32_t seg = libalgo_get_trajectory_point_number();
    c = Trajectory_Planning(q);
    EXPECT_EQ(c.segment_type, kind);
    EXPECT_EQ(kind, seg == 1 ? KA_SEGMENT_JOINT : KA_SEGMENT_LINE);
    saw_line = saw_line || kind == KA_SEGMENT_LINE;
    if (kind == KA_SEGMENT_JOINT) std::copy(c.joint, c.joint + 7, q);
  }
  ASSERT_EQ(c.status, 2);
  EXPECT_TRUE(saw_line);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.pose.position[i], l.pose.position[i], 1e-6);
  EXPECT_EQ(libalgo_get_trajectory_point_number(), 0);
  EXPECT_EQ(libalgo_get_current_condition(), 0);
  EXPECT_EQ(Trajectory_Planning(q).status, 2);
  EXPECT_FLOAT_EQ(libalgo_get_origin_real_time_speed(), 0.5f);  // the user's ratio survives
  libalgo_set_global_real_time_speed(1.0f);
}

}  // namespace
}  // namespace ka::plan
