// Safety switches and motion mode.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ka_safety_modes.h"

extern "C" int safety_c_api_smoke(void);  // c_api_test.c

namespace {

using ka::safety::motion_mode;
using ka::safety::safety_switch_on;
using ka::safety::safety_switch_word;

// gtest_discover_tests runs each test in its own process, so this one sees the start values.
TEST(SafetyModes, StartValues) {
  EXPECT_EQ(get_safety_enable_mode(), 0);
  EXPECT_EQ(motion_mode(), MOTION_MODE_TRAJECTORY);
  for (int i = 0; i < KA_SAFETY_SWITCHES; ++i) EXPECT_FALSE(safety_switch_on(i));
}

TEST(SafetyModes, ASwitchIsOnOnlyWhenItsWordIsOne) {
  const int32_t two[3] = {2, 0, 0};
  set_safety_enable_mode(two);
  EXPECT_EQ(get_safety_enable_mode(), 0);
  EXPECT_FALSE(safety_switch_on(KA_SAFETY_SWITCH_SELF_COLLISION));
  EXPECT_EQ(safety_switch_word(0), 2);
  const int32_t last[3] = {0, 0, 1};
  set_safety_enable_mode(last);
  EXPECT_EQ(get_safety_enable_mode(), 1);
  EXPECT_TRUE(safety_switch_on(KA_SAFETY_SWITCH_SINGULARITY));
  EXPECT_FALSE(safety_switch_on(KA_SAFETY_SWITCH_FENCE));
  set_safety_enable_mode(nullptr);  // ignored
  EXPECT_EQ(get_safety_enable_mode(), 1);
  EXPECT_FALSE(safety_switch_on(3));
  EXPECT_FALSE(safety_switch_on(-1));
  set_motion_mode(5);
  EXPECT_EQ(motion_mode(), 5);
  set_motion_mode(MOTION_MODE_JOINT_JOG);
  EXPECT_EQ(motion_mode(), 0);
}

// The host flips switches and the motion layers set the mode while the control loop reads
// them: no data race (run under TSan), and every value read is one that was written.
TEST(SafetyModes, SetAndReadFromSeveralThreads) {
  const int32_t off[3] = {0, 0, 0};
  set_safety_enable_mode(off);
  set_motion_mode(MOTION_MODE_TRAJECTORY);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int i = 0; i < 20000; ++i) {
      const int32_t w[3] = {i & 1, (i >> 1) & 1, 0};
      set_safety_enable_mode(w);
    }
  });
  std::thread motion([&] {
    for (int i = 0; i < 20000; ++i) set_motion_mode(i % 4);
  });
  std::thread loop([&] {
    while (!stop.load()) {
      const int32_t e = get_safety_enable_mode();
      EXPECT_TRUE(e == 0 || e == 1);
      EXPECT_FALSE(safety_switch_on(KA_SAFETY_SWITCH_SINGULARITY));
      const int32_t m = motion_mode();
      EXPECT_TRUE(m >= 0 && m <= 3);
    }
  });
  host.join();
  motion.join();
  stop = true;
  loop.join();
}

TEST(SafetyHeaders, CompileAndWorkAsC) {
  EXPECT_EQ(safety_c_api_smoke(), 0);
}

}  // namespace
