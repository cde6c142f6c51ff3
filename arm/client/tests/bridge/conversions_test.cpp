// Pose and frame conversions as round trips and against the oracle's transforms, the tool /
// flange pair with an arm's frames, the pose moves, and the current-state command.
#include <cmath>

#include "bridge_support.h"

using namespace kt;

namespace {

const pose_t kPoses[] = {euler_pose(0.1f, -0.2f, 0.3f, 0.4f, -0.5f, 0.6f),
                         euler_pose(-0.4f, 0.05f, 0.9f, -2.5f, 1.2f, 3.0f),
                         euler_pose(0, 0, 0, 0, 0, 0),
                         euler_pose(0.3f, 0.3f, -0.1f, 1.5f, 0.2f, -2.9f)};

TEST(BridgeConversions, OrientationsAndPosesAgainstTheOracle) {
  for (const pose_t& p : kPoses) {
    const euler_t e{p.euler[0], p.euler[1], p.euler[2]};
    const bt::Mat4 want = bt::mat_of(p);
    bt::Gap g = bt::gap(bt::mat_of(ka_algo_euler2matrix(e)), want);
    EXPECT_LT(g.rot, 1e-6);
    g = bt::gap(bt::mat_of(ka_algo_pos2matrix(p)), want);
    EXPECT_LT(g.rot, 1e-6);
    EXPECT_LT(g.pos, 1e-7);
    // Quaternion both ways: the oracle's quaternion (up to sign), then back to the angles.
    const quaternion_t q = ka_algo_euler2quaternion(e);
    const auto wq = bt::quat_of(want);
    const double sign = (q.w * wq[0] + q.x * wq[1] + q.y * wq[2] + q.z * wq[3]) < 0 ? -1 : 1;
    EXPECT_NEAR(q.w, sign * wq[0], 1e-6);
    EXPECT_NEAR(q.z, sign * wq[3], 1e-6);
    const euler_t back = ka_algo_quaternion2euler(q);
    g = bt::gap(bt::mat_of(euler_pose(0, 0, 0, back.rx, back.ry, back.rz)), want);
    EXPECT_LT(g.rot, 1e-5);
    // Matrix to pose and back.
    const pose_t round = ka_algo_matrix2pos(ka_algo_pos2matrix(p));
    g = bt::gap(bt::mat_of(round), want);
    EXPECT_LT(g.rot, 1e-5);
    EXPECT_LT(g.pos, 1e-7);
    const double qn = std::hypot(std::hypot(round.quaternion[0], round.quaternion[1]),
                                 std::hypot(round.quaternion[2], round.quaternion[3]));
    EXPECT_NEAR(qn, 1.0, 1e-5);
  }
  // The quaternion of a pose is not read.
  pose_t p = kPoses[0];
  const matrix4_t a = ka_algo_pos2matrix(p);
  p.quaternion[0] = 0.2f;
  p.quaternion[2] = -0.9f;
  const matrix4_t b = ka_algo_pos2matrix(p);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(BridgeConversions, BaseAndWorkFrameRoundTrips) {
  const bt::Mat4 frame = bt::mat_of(kPoses[1]);  // the work frame's pose
  const matrix4_t work = ka_algo_pos2matrix(kPoses[1]);
  // The base-to-work form the conversions take.
  const matrix4_t base_to_work = matrix_inv(work);
  for (const pose_t& p : kPoses) {
    const pose_t in_work = ka_algo_base2workframe(base_to_work, p);
    bt::Gap g = bt::gap(bt::mat_of(in_work), kin_oracle::rigid_inverse(frame) * bt::mat_of(p));
    EXPECT_LT(g.pos, 1e-5);
    EXPECT_LT(g.rot, 1e-5);
    const pose_t back = ka_algo_workframe2base(base_to_work, in_work);
    g = bt::gap(bt::mat_of(back), bt::mat_of(p));
    EXPECT_LT(g.pos, 1e-5);
    EXPECT_LT(g.rot, 1e-5);
  }
}

// Tool to flange and back with an arm's frames, both against the oracle: a tool pose p in
// the work frame W belongs to the flange W p Tool^-1 in the base; and a flange at the
// forward kinematics of some joints gives the tool pose that the forward wrapper gives.
TEST(BridgeConversions, ToolAndFlangeWithTheArmsFrames) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  bt::Arm arm = bt::make_arm(bt::client_models()[0]);
  ASSERT_GT(arm.h->id, 0);
  const bt::Mat4 work = bt::frame_from_wire(bt::work_wire());
  const bt::Mat4 tool = bt::frame_from_wire(bt::tool_wire());
  for (const pose_t& p : kPoses) {
    const pose_t end = ka_algo_tool2end(arm.h, p);
    bt::Gap g = bt::gap(bt::mat_of(end), work * bt::mat_of(p) * kin_oracle::rigid_inverse(tool));
    EXPECT_LT(g.pos, 1e-5);
    EXPECT_LT(g.rot, 1e-5);
    const pose_t back = ka_algo_end2tool(arm.h, end);
    g = bt::gap(bt::mat_of(back), bt::mat_of(p));
    EXPECT_LT(g.pos, 1e-5);
    EXPECT_LT(g.rot, 1e-5);
  }
  const float q[6] = {5, -30, 40, 10, 60, -20};
  const pose_t flange = ka_algo_matrix2pos(invoke_forward_kinematics_e(q));
  const bt::Gap g = bt::gap(bt::mat_of(ka_algo_end2tool(arm.h, flange)),
                            bt::mat_of(ka_algo_forward_kinematics(arm.h, q)));
  EXPECT_LT(g.pos, 1e-5);
  EXPECT_LT(g.rot, 1e-5);
  ka_robot_handle_t unknown{5};
  const pose_t zero{};
  const pose_t none = ka_algo_tool2end(&unknown, kPoses[0]);
  EXPECT_EQ(std::memcmp(&none, &zero, sizeof zero), 0);
}

TEST(BridgeConversions, PoseMovesOnTheArmsModel) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  bt::Arm arm = bt::make_arm(bt::client_models()[0]);
  ASSERT_GT(arm.h->id, 0);
  const float qd[6] = {5, -30, 40, 10, 60, -20};
  double qr[7] = {};
  for (int j = 0; j < 6; ++j) qr[j] = double(qd[j]) * bt::kDeg;
  // Along the tool axes: the oracle's tool pose times the translation.
  bt::Mat4 step = bt::Mat4::identity();
  step(0, 3) = 0.01;
  step(1, 3) = -0.02;
  step(2, 3) = 0.05;
  bt::Gap g = bt::gap(bt::mat_of(ka_algo_cartesian_tool(arm.h, qd, 0.01f, -0.02f, 0.05f)),
                      bt::oracle_tcp(arm.dh, qr) * step);
  EXPECT_LT(g.pos, 1e-4);
  EXPECT_LT(g.rot, 1e-4);
  // Axis code 0 turns nothing: the tool pose of the joints.
  g = bt::gap(bt::mat_of(ka_algo_rotate_move(arm.h, qd, 0, 30, pose_t{})),
              bt::oracle_tcp(arm.dh, qr));
  EXPECT_LT(g.pos, 1e-4);
  EXPECT_LT(g.rot, 1e-4);
  // An offset in the work frame moves the position by the offset.
  const float off[6] = {0.1f, -0.2f, 0.3f, 0, 0, 0};
  const pose_t moved = ka_algo_pose_move(arm.h, off, 0, kPoses[0]);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(moved.position[i], kPoses[0].position[i] + off[i], 1e-6);
  const pose_t zero{};
  const pose_t none = ka_algo_cartesian_tool(arm.h, nullptr, 0, 0, 0);
  EXPECT_EQ(std::memcmp(&none, &zero, sizeof zero), 0);
}

TEST(BridgeConversions, CurrentArmStateCommand) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  FakeController fc(Profile{});
  ka_robot_handle_t* h = create(fc);
  ASSERT_GT(h->id, 0);
  auto reply_with = [&](const std::string& body) {
    fc.set_rule(
        "get_current_arm_state",
        Rule{{Action::reply("{\"command\":\"current_arm_state\",\"arm_state\":" + body + "}")}});
  };
  reply_with(
      R"({"err":[0,5],"joint":[1000,-2000,3500,0,90000,-180000],"pose":[100000,-250000,300000,1000,-500,3141]})");
  ka_current_arm_state_t s{};
  ASSERT_EQ(ka_get_current_arm_state(h, &s), 0);
  EXPECT_EQ(s.err_len, 2);
  EXPECT_EQ(s.err[1], 5);
  EXPECT_FLOAT_EQ(s.joint[2], 3.5f);
  EXPECT_FLOAT_EQ(s.joint[5], -180.0f);
  EXPECT_FLOAT_EQ(s.pose.position[0], 0.1f);
  EXPECT_FLOAT_EQ(s.pose.position[1], -0.25f);
  EXPECT_FLOAT_EQ(s.pose.euler[0], 1.0f);
  EXPECT_FLOAT_EQ(s.pose.euler[2], 3.141f);
  // The quaternion of those angles (oracle).
  const auto wq = bt::quat_of(bt::mat_of(s.pose));
  const double sign = s.pose.quaternion[0] * wq[0] < 0 ? -1 : 1;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.pose.quaternion[i], sign * wq[size_t(i)], 1e-5);
  EXPECT_EQ(fc.journal().back().command, "get_current_arm_state");

  // Bad replies: -3 and the record untouched.
  std::string too_many = "[";
  for (int i = 0; i < KA_ITEM_ARRAY_MAX + 1; ++i) too_many += (i ? ",1" : "1");
  too_many += "]";
  const std::string bad[] = {
      R"({"err":[],"joint":[0,0,0,0,0,0],"pose":[0,0,0,0,0,0]})",
      R"({"joint":[0,0,0,0,0,0],"pose":[0,0,0,0,0,0]})",
      R"({"err":[0],"joint":[0,0,0,0,0],"pose":[0,0,0,0,0,0]})",
      R"({"err":[0],"joint":[0,0,0,0,0,0],"pose":[0,0,0,0,0]})",
      R"({"err":[0],"joint":[0,0,0,0,0,0],"pose":[0,0,"x",0,0,0]})",
      R"({"err":)" + too_many + R"(,"joint":[0,0,0,0,0,0],"pose":[0,0,0,0,0,0]})"};
  for (const std::string& b : bad) {
    reply_with(b);
    ka_current_arm_state_t t = s;
    EXPECT_EQ(ka_get_current_arm_state(h, &t), -3) << b;
    EXPECT_EQ(std::memcmp(&t, &s, sizeof s), 0) << b;
  }
  EXPECT_EQ(ka_get_current_arm_state(h, nullptr), -1);
  ka_robot_handle_t unknown{4};
  EXPECT_EQ(ka_get_current_arm_state(&unknown, &s), -1);
  fc.set_rule("get_current_arm_state", Rule{{}});  // silence
  EXPECT_EQ(ka_get_current_arm_state(h, &s), -2);
}

}  // namespace
