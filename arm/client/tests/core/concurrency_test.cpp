// Five arms, commands from several threads at once, and create/delete churn beside them.
// Meant for ThreadSanitizer as much as for the results.
#include <atomic>

#include "support.h"

using namespace kt;

namespace {

TEST(ArmConcurrency, FiveArmsSeveralThreadsAndChurn) {
  // A generous time-out: this proves every reply reaches its own command, not speed, and
  // runs under ThreadSanitizer on a busy machine.
  Library lib(KA_DUAL_THREAD_MODE, 5000);
  ka_set_log_callback(nullptr, KA_LOG_ERROR + 1);  // quiet: the churn logs by design
  std::vector<std::unique_ptr<FakeController>> ctrls;
  std::vector<ka_robot_handle_t*> arms;
  for (int i = 0; i < 4; ++i) {
    ctrls.push_back(std::make_unique<FakeController>());
    arms.push_back(create(*ctrls.back()));
    ASSERT_NE(arms.back(), nullptr);
    ASSERT_GT(arms.back()->id, 0);
  }
  FakeController churn_ctrl;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, done{0};
  std::vector<std::thread> workers;
  for (int a = 0; a < 4; ++a)
    for (int t = 0; t < 3; ++t)
      workers.emplace_back([&, a, t] {
        float q[KA_MAX_DOF];
        float lim[KA_MAX_DOF];
        for (int i = 0; i < 60; ++i) {
          const int rc = (i + t) % 2 ? ka_get_joint_degree(arms[size_t(a)], q)
                                     : ka_get_joint_max_pos(arms[size_t(a)], lim);
          if (rc != 0) ++failures;
          ++done;
        }
      });
  std::thread churn([&] {
    for (int i = 0; i < 15 && !stop; ++i) {
      ka_robot_handle_t* h = create(churn_ctrl);
      if (!h) continue;
      float q[KA_MAX_DOF];
      ka_get_joint_degree(h, q);
      ka_delete_robot_arm(h);
    }
  });
  for (auto& w : workers) w.join();
  stop = true;
  churn.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(done, 4 * 3 * 60);
  // Every reply went to the command that asked: each arm's controller saw its requests only.
  for (auto& c : ctrls)
    EXPECT_EQ(c->count("get_joint_degree") + c->count("get_joint_max_pos"), 3u * 60u + 1u);
}

TEST(ArmConcurrency, DeleteWhileAnotherThreadWaitsEndsTheWaitAtOnce) {
  Library lib(KA_DUAL_THREAD_MODE, 5000);
  FakeController fc;
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  fc.set_rule("get_joint_degree", Rule{});
  std::atomic<int> rc{99};
  std::thread waiter([&] {
    float q[KA_MAX_DOF];
    rc = ka_get_joint_degree(h, q);
  });
  ASSERT_TRUE(fc.wait_for("get_joint_degree", 1, Millis(2000)));
  const double ms = elapsed_ms([&] { EXPECT_EQ(ka_delete_robot_arm(h), 0); });
  waiter.join();
  EXPECT_EQ(rc, -1);
  EXPECT_LT(ms, 1500.0);
}

}  // namespace
