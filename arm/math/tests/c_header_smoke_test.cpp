/*
 * Runs the C checks under GoogleTest; zero means no failures.
 */
#include <gtest/gtest.h>

extern "C" int arm_math_c_smoke(void);

TEST(CHeaders, CompileAsC11AndCallByValue) {
  EXPECT_EQ(arm_math_c_smoke(), 0);
}
