#include <gtest/gtest.h>
#include "ka_robot_param.h"
TEST(Store, Loads) { EXPECT_EQ(libalgo_init(), 0); }
