// The per-period paths of the jogs and the trajectory planner never touch the heap: every
// operator new is counted while thousands of periods run, re-plans, regulations, resumes and
// braking included.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "jog.hpp"
#include "plan.hpp"
#include "queue.hpp"
#include "segments.hpp"

namespace {
std::atomic<long> allocations{0};
}

// The replacements pair malloc with free themselves; the compiler cannot see that pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace ka::plan {
namespace {

TEST(PerPeriodPath, NoHeapAllocation) {
  kin::Model m;
  ASSERT_EQ(kin::load_model(m, LIBALGO_MODEL_TARSA, 0), 0);
  JointJog joint;
  PositionJog position;
  AttitudeJog attitude;
  joint.speed.set_user(1.0f);
  position.speed.set_user(1.0f);
  attitude.speed.set_user(1.0f);
  joint.init(0.0f);
  pose_t start{};
  start.position[2] = 0.5f;
  position.init(start);
  attitude.init(start);
  const int32_t dir[3] = {0, 1, 0};
  const float q[8] = {0.1f, -0.3f, 0.5f, 0.0f, 0.4f, 0.0f, 0.0f, 0.0f};
  float s1 = 0, s2 = 0, s3 = 0, a = 0;
  pose_t out{};
  const long before = allocations.load();
  for (int n = 0; n < 10000; ++n) {
    const float r = (n / 50) % 2 ? 0.3f : 0.9f;  // a re-plan every 50 periods
    joint.speed.set_safety(r);
    position.speed.set_safety(r);
    attitude.speed.set_safety(r);
    const int cmd = n > 9000 ? 1 : 0;
    joint.step(m, 0, 1, cmd, &s1, &a);
    position.step(m, n % 2, q, dir, cmd, &s2, &out);
    attitude.step(m, n % 2, dir, cmd, &s3, &out);
  }
  EXPECT_EQ(allocations.load() - before, 0);
}

// The planner's periods with a ratio change every few periods and stops with resumes.
TEST(PerPeriodPath, TrajectoryWithRegulationAndResumeAllocatesNothing) {
  kin::Model m;
  ASSERT_EQ(kin::load_model(m, LIBALGO_MODEL_TARSA, 0), 0);
  PointQueue queue;
  ASSERT_EQ(queue.create(16), 1);
  auto p = std::make_unique<trajectory_plan_t>();
  trajectory_speed().set_user(1.0f);
  queue_point_t start{};
  start.move_type = KA_MOVE_JOINT;
  const float q0[6] = {0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f};
  for (int j = 0; j < 6; ++j) start.joint[j] = q0[j];
  start.pose = kin::forward_kinematics(m, start.joint);
  start.speed_ratio = start.acc_ratio = 1.0f;
  queue_point_t line = start;
  line.move_type = KA_MOVE_LINE;
  line.pose.position[0] += 0.1f;
  queue_point_t joint = start;
  joint.joint[0] += 0.5f;
  queue.enqueue(&start);
  queue.enqueue(&line);
  queue.enqueue(&joint);
  ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
  float q[8] = {};
  const long before = allocations.load();
  trajectory_plan_cmd_t c{};
  for (int n = 0; n < 100000 && c.status != 2; ++n) {
    if (n % 7 == 0) trajectory_speed().set_safety((n / 7) % 2 ? 0.4f : 0.9f);
    if (n % 97 == 0) resume(*p, c);
    c = plan_period(m, *p, q);
    if (c.segment_type == KA_SEGMENT_JOINT) std::copy(c.joint, c.joint + 8, q);
  }
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(allocations.load() - before, 0);
  trajectory_speed().set_user(1.0f);
}

}  // namespace
}  // namespace ka::plan
