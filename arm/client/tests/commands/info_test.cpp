// Robot information: model, joint count, force-sensor variant and generation from the
// software-information reply.
#include <cstring>

#include "support.h"

using namespace kt;

namespace {

// Connects the client to simulated controllers with chosen version texts and checks what it
// derives from their replies. ModelCase rows feed the parameterised ArmModels test, which connects
// through create() and reads the result back with ka_get_robot_info. The tests after it look at
// the log and the request counts of such a connection, then call the reply parser directly without
// one. In these tables the controller text "4.0" selects generation 4, while "4.01" counts as
// generation 3.
struct ModelCase {
  const char* product;
  const char* controller;
  int id_ok;  // 1: the handle is usable
  int model, dof, force, generation;
};

class ArmModels : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ArmModels, ProductVersionSelectsModelDofAndForceType) {
  const ModelCase& c = GetParam();
  // Declared before the controller, so it is destroyed after it.
  Library lib(KA_DUAL_THREAD_MODE, 300);
  Profile p;
  p.product_version = c.product;
  p.controller_version = c.controller;
  p.dof = c.dof;  // a non-standard arm learns it from the idle current-trajectory reply
  FakeController fc(p);
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  // Comparing two booleans makes the row with id_ok 0 demand an id other than 1.
  EXPECT_EQ(h->id == 1, c.id_ok == 1);
  ka_robot_info_t info{};
  EXPECT_EQ(ka_get_robot_info(h, &info), 0);
  EXPECT_EQ(info.arm_model, c.model);
  EXPECT_EQ(info.arm_dof, c.dof);
  // The force value of an unusable handle is not compared, so the 0 in the "Velto" row is only a
  // filler.
  if (c.id_ok) {
    EXPECT_EQ(info.force_type, c.force);
  }
  EXPECT_EQ(info.controller_generation, c.generation);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArmModels,
    ::testing::Values(
        ModelCase{"Tarsa-P", "3.1", 1, 0, 6, 0, 3}, ModelCase{"QuellC-SXP", "3.1", 1, 4, 6, 3, 3},
        ModelCase{"Quell-SX", "4.0", 1, 3, 6, 2, 4}, ModelCase{"Velto-QT", "4.01", 1, 1, 7, 1, 3},
        ModelCase{"Hollo-P", "3.1", 1, 7, 7, 0, 3}, ModelCase{"Nimbi-P", "3.1", 1, 8, 6, 0, 3},
        // Suffixes match anywhere, in their order: "-P" of "-Pro" wins over "-SX".
        ModelCase{"Nimbu-Pro-SX", "3.1", 1, 6, 6, 0, 3},
        // No model text: non-standard, dof learnt from the idle trajectory.
        ModelCase{"Custom9-QT", "3.1", 1, 9, 5, 1, 3},
        // No suffix: the force type is unknown and the handle unusable.
        ModelCase{"Velto", "3.1", 0, 1, 7, 0, 3}));

TEST(ArmSoftwareInfo, UnknownForceTypeIsLoggedAndNonStandardModelQueriesTheTrajectory) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  Profile p;
  p.product_version = "Velto";
  FakeController fc(p);
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id, -1);
  EXPECT_TRUE(LogCapture::get().contains("Unknown force type: Velto\n"));
  // With the force type unknown, connecting ends without a query for the realtime push.
  EXPECT_EQ(fc.count("get_realtime_push"), 0u);

  p.product_version = "Custom9-QT";
  FakeController fc2(p);
  // Without this, messages of the first connection could satisfy the search below.
  LogCapture::get().clear();
  ka_robot_handle_t* h2 = create(fc2);
  ASSERT_NE(h2, nullptr);
  EXPECT_TRUE(LogCapture::get().contains("Non-standard arm model: Custom9-QT\n"));
  EXPECT_EQ(fc2.count("get_arm_current_trajectory"), 1u);
}

struct ParseCase {
  const char* reply;
  int rc;
};

TEST(ArmSoftwareInfo, GenerationFourRequiresTheProgramInformation) {
  // A "4.0" reply needs program_info with both members: a missing version gives -1, a missing
  // build_time or section -3. Adding a communication_info with just a version turns the accepted
  // "4.0" reply into -3.
  const ParseCase cases[] = {
      {"{\"Product_version\":\"Tarsa-P\",\"robot_controller_version\":\"4.0\"}", -3},
      {"{\"Product_version\":\"Tarsa-P\",\"robot_controller_version\":\"4.0\",\"program_info\":{"
       "\"build_time\":\"t\"}}",
       -1},
      {"{\"Product_version\":\"Tarsa-P\",\"robot_controller_version\":\"4.0\",\"program_info\":{"
       "\"version\":\"v\"}}",
       -3},
      {"{\"Product_version\":\"Tarsa-P\",\"robot_controller_version\":\"4.0\",\"program_info\":{"
       "\"version\":\"v\","
       "\"build_time\":\"t\"},\"communication_info\":{\"version\":\"c\"}}",
       -3},
      {"{\"Product_version\":\"Tarsa-P\",\"robot_controller_version\":\"4.0\",\"program_info\":{"
       "\"version\":\"v\","
       "\"build_time\":\"t\"}}",
       0},
      {"{\"Product_version\":\"Tarsa-P\",\"robot_controller_version\":\"4.01\"}", 0},
      {"{\"Product_version\":\"Tarsa-P\",\"algorithm_info\":{}}", -3},
      {"{\"Product_version\":\"Tarsa-P\",\"ctrl_info\":{\"version\":\"1\"}}", -3},
      {"{\"Product_version\":7}", -3},
      {"not json", -3},
  };
  for (const ParseCase& c : cases) {
    ka_arm_software_info_t info;
    // The pattern makes a partial write visible: a parser that stored the product before rejecting
    // a later member would fail the memcmp.
    std::memset(&info, 0x5A, sizeof info);
    ka_arm_software_info_t before = info;
    const int rc = parse_ka_get_arm_software_info(c.reply, &info);
    EXPECT_EQ(rc, c.rc) << c.reply;
    if (rc != 0) {
      EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0) << c.reply;
    }
  }
  ka_arm_software_info_t info{};
  ASSERT_EQ(parse_ka_get_arm_software_info(
                "{\"Product_version\":\"Tarsa-P\",\"robot_controller_version\":\"4.0\","
                "\"program_info\":{\"version\":\"2.1\",\"build_time\":\"2026\"}}",
                &info),
            0);
  EXPECT_STREQ(info.program_version, "2.1");
  EXPECT_STREQ(info.controller_version, "4.0");
}

}  // namespace
