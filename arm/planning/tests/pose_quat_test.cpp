// Quaternion functions against Eigen and finite differences; pose services and step rotations
// against transforms composed in the test (Eigen) on the parameter store's model.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "ka_jog.h"
#include "ka_kinematics.h"
#include "ka_pose_ops.h"
#include "ka_quaternion.h"
#include "ka_robot_param.h"

namespace {

// Eigen's scalar constructor takes w first, the same order as quat_t, although its coeffs() vector
// stores x, y, z, w.
Eigen::Quaternionf eq(quat_t q) {
  return Eigen::Quaternionf(q.w, q.x, q.y, q.z);
}
// Inverse of eq. It copies the components without normalising or changing the sign, so comparisons
// see exactly what Eigen computed.
quat_t kq(const Eigen::Quaternionf& q) {
  return quat_t{q.w(), q.x(), q.y(), q.z()};
}
// Sum of the absolute component differences. It tells q from -q although both are the same
// rotation: identity against minus identity gives 2, not 0. Checks where either sign is right
// therefore take the smaller of two distances.
float dist(quat_t a, quat_t b) {
  return std::fabs(a.w - b.w) + std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
}

// Four independent normal draws, normalised, are spread evenly over the unit quaternions. Both
// hemispheres occur, so random pairs often have a negative dot product.
quat_t random_unit(std::mt19937& rng) {
  std::normal_distribution<float> n(0.0f, 1.0f);
  return kq(Eigen::Quaternionf(n(rng), n(rng), n(rng), n(rng)).normalized());
}

TEST(Quaternion, ProductsInverseAndSlerpAgainstEigen) {
  std::mt19937 rng(5);
  for (int i = 0; i < 500; ++i) {
    const quat_t p = random_unit(rng), q = random_unit(rng);
    EXPECT_LT(dist(multi_q0q1(p, q), kq(eq(p) * eq(q))), 1e-5f);
    EXPECT_LT(dist(multi_q0q1(p, inv_quat(p)), quat_t{1, 0, 0, 0}), 1e-5f);
    // Steps through 0, 0.1, ... 1.0; i % 11 == 10 gives exactly 1, so both ends of the arc are
    // covered.
    const float t = static_cast<float>(i % 11) / 10.0f;
    // Eigen's slerp takes the shorter way, as my_slerp does.
    Eigen::Quaternionf want = eq(p).slerp(t, eq(q));
    const quat_t got = my_slerp(p, q, t);
    // The two slerps may return opposite signs for the same rotation, hence the comparison with
    // want and with its negation.
    EXPECT_LT(std::min(dist(got, kq(want)), dist(got, kq(Eigen::Quaternionf(-want.coeffs())))),
              2e-4f);
    EXPECT_NEAR(std::sqrt(dot_quat(got, got)), 1.0f, 1e-4f);
  }
  // Between p and itself, or its negation, there is no arc to travel. The result must equal p bit
  // for bit at every t, which also rules out a NaN from dividing by a zero sine.
  const quat_t p = random_unit(rng);
  const quat_t minus_p{-p.w, -p.x, -p.y, -p.z};
  for (float t : {0.0f, 0.3f, 1.0f}) {
    EXPECT_EQ(dist(my_slerp(p, p, t), p), 0.0f);
    EXPECT_EQ(dist(my_slerp(p, minus_p, t), p), 0.0f);
  }
  // Below the arc band the blend still reaches q.
  const quat_t q =
      kq(eq(p) * Eigen::Quaternionf(Eigen::AngleAxisf(1e-4f, Eigen::Vector3f::UnitX())));
  // The two differ by about 5e-5 in x (half of 1e-4), far more than the tolerance, so simply
  // returning p would fail here.
  EXPECT_LT(dist(my_slerp(p, q, 1.0f), q), 1e-7f);
  // A zero quaternion has no direction; it has to come back as zero. A NaN would fail this
  // equality.
  EXPECT_EQ(dist(norm_quat(quat_t{0, 0, 0, 0}), quat_t{0, 0, 0, 0}), 0.0f);
}

TEST(Quaternion, RatesAgainstFiniteDifferencesAndTheirInverses) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 300; ++i) {
    const quat_t q0 = random_unit(rng);
    // Eigen's Random draws from std::rand, not from rng, so the seed above does not govern the
    // axes.
    const Eigen::Vector3f axis = Eigen::Vector3f::Random().normalized();
    const float rot = 0.05f + 2.5f * u(rng);  // rotation angle; the slerp angle is half of it
    quat_t q1 = kq(eq(q0) * Eigen::Quaternionf(Eigen::AngleAxisf(rot, axis)));
    if (i % 2) q1 = quat_t{-q1.w, -q1.x, -q1.y, -q1.z};  // other hemisphere: same rate
    // The half angle stays between 0.025 and 1.275, below pi/2. The dot product of q0 with the
    // unflipped q1 is thus positive, and the shorter arc is the one built here.
    const float theta = rot / 2.0f;
    // s is the angle already travelled from q0, in radians, and ds its rate. my_slerp takes the
    // fraction s / theta, while d_slerp takes s itself.
    const float s = theta * u(rng), ds = 0.7f;
    const float h = 1e-3f;
    // Central difference over the arc angle. When s lies within h of an end, one fraction falls
    // slightly outside 0 to 1, so the comparison relies on my_slerp extrapolating there.
    const quat_t a = my_slerp(q0, q1, (s + h) / theta), b = my_slerp(q0, q1, (s - h) / theta);
    const quat_t fd{(a.w - b.w) / (2 * h) * ds, (a.x - b.x) / (2 * h) * ds,
                    (a.y - b.y) / (2 * h) * ds, (a.z - b.z) / (2 * h) * ds};
    const quat_t rate = d_slerp(q0, q1, s, ds);
    EXPECT_LT(dist(rate, fd), 2e-3f) << i;
    // d_slerp_vom is the inverse of d_slerp: from the rate at s it recovers the scalar speed ds.
    EXPECT_NEAR(d_slerp_vom(q0, q1, s, rate), ds, 1e-4f) << i;
    const angular_velocity_t w{u(rng) - 0.5f, u(rng) - 0.5f, u(rng)};
    const angular_velocity_t back = Vquat2Veulr(Veulr2Vq(w, q0), q0);
    EXPECT_NEAR(back.x, w.x, 1e-5f);
    EXPECT_NEAR(back.y, w.y, 1e-5f);
    EXPECT_NEAR(back.z, w.z, 1e-5f);
    const angular_velocity_t v{0.3f * axis.x(), 0.3f * axis.y(), 0.3f * axis.z()};
    const quat_t e = exp_omiga(v);
    const quat_t l = log_quat(e);
    EXPECT_NEAR(l.x, v.x, 1e-5f);
    EXPECT_NEAR(l.z, v.z, 1e-5f);
  }
  // A rate whose first components are rounding noise: the least-squares ratio holds.
  const quat_t q0{1, 0, 0, 0};
  const quat_t q1 = kq(Eigen::Quaternionf(Eigen::AngleAxisf(0.4f, Eigen::Vector3f::UnitZ())));
  const quat_t r = d_slerp(q0, q1, 0.0f, 0.5f);
  // From the identity about z the arc is (cos s, 0, 0, sin s), so at s = 0 the rate is all in z,
  // here 0.5. A ratio taken from w would divide the 1e-9 noise by a true value of zero.
  EXPECT_NEAR(d_slerp_vom(q0, q1, 0.0f, quat_t{1e-9f, 0, 0, r.z}), 0.5f, 1e-5f);
  // Nearly equal quaternions (dot one ulp above 1) give finite, zero rates.
  const quat_t n{1.0000001f, 0, 0, 0};
  // The arc cosine of a value above 1 is NaN, so the dot product has to be handled before it gets
  // there.
  EXPECT_EQ(dist(d_slerp(q0, n, 0.0f, 1.0f), quat_t{0, 0, 0, 0}), 0.0f);
  EXPECT_TRUE(std::isfinite(log_quat(n).w));
  quat_t neg{-q1.w, -q1.x, -q1.y, -q1.z};
  EXPECT_NEAR(length_om(&neg, q1), 0.0f, 1e-6f);
  EXPECT_EQ(neg.w, q1.w);  // negated into the reference's hemisphere
  quat_t flip = q1;
  // q1.w is cos(0.2), about 0.98, so the dot product with the reference is negative and flip must
  // change sign.
  same_direction_om(&flip, quat_t{-1, 0, 0, 0});
  EXPECT_EQ(flip.w, -q1.w);
  EXPECT_EQ(length_om(nullptr, q1), 0.0f);
}

// ---- pose services on the store -------------------------------------------------------------

Eigen::Matrix3f rot_of(const float e[3]) {
  // Angles in radians, turned about fixed x, then y, then z. Poses are compared through this
  // matrix because different Euler triples can describe one orientation.
  return (Eigen::AngleAxisf(e[2], Eigen::Vector3f::UnitZ()) *
          Eigen::AngleAxisf(e[1], Eigen::Vector3f::UnitY()) *
          Eigen::AngleAxisf(e[0], Eigen::Vector3f::UnitX()))
      .toRotationMatrix();
}

// The setters take no handle, so the settings are shared process state; TearDown calls
// libalgo_init after each test. Tool, work frame and installation are all non-zero, so a service
// that leaves one out gives a visibly different pose.
class PoseOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, 0), 0);
    const cs_params_t tool{0.0f, 0.01f, 0.12f, 0.2f, 0.0f, 0.4f};
    const cs_params_t work{0.2f, -0.1f, 0.05f, 0.1f, -0.2f, 0.3f};
    const float install[3] = {0.3f, -0.2f, 0.1f};
    libalgo_set_tool_cs_params(&tool);
    libalgo_set_work_cs_params(&work);
    libalgo_set_robot_install_angle(install);
  }
  void TearDown() override { libalgo_init(); }
  // The algo_ services take these joint angles in degrees, whereas forward_kinematics and
  // step_attitude get radians through q_rad.
  const float q_deg[8] = {10, -30, 60, 15, 40, -20, 0, 0};
  float q_rad(int i) const { return q_deg[i] * 0.0174532925199433f; }
};

TEST_F(PoseOps, CartesianToolIncludesTheInstallationAndMovesAlongTheToolAxes) {
  float q[8] = {};
  for (int i = 0; i < 6; ++i) q[i] = q_rad(i);
  const pose_t fk = forward_kinematics(q);
  const pose_t same = algo_cartesian_tool(q_deg, 0, 0, 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(same.position[i], fk.position[i], 1e-5f);
  EXPECT_LT((rot_of(same.euler) - rot_of(fk.euler)).cwiseAbs().maxCoeff(), 1e-5f);
  const pose_t moved = algo_cartesian_tool(q_deg, 0.0f, 0.0f, 0.05f);
  const Eigen::Vector3f d(moved.position[0] - fk.position[0], moved.position[1] - fk.position[1],
                          moved.position[2] - fk.position[2]);
  // Column 2 of the rotation is the tool's z axis in base coordinates, so a 0.05 step must shift
  // the position by 0.05 times it.
  EXPECT_LT((d - 0.05f * rot_of(fk.euler).col(2)).norm(), 1e-5f);
}

TEST_F(PoseOps, WorkFrameRoundTripAndOffsetMoves) {
  pose_t p{};
  p.position[0] = 0.4f;
  p.position[1] = -0.2f;
  p.position[2] = 0.3f;
  p.euler[0] = 0.3f;
  p.euler[1] = -0.5f;
  p.euler[2] = 1.1f;
  const matrix4_t m = algo_pose_to_matrix(p);
  // P serves as its own work frame, so the way back has to rebuild P from m.
  const pose_t back = algo_workframe_to_base(m, algo_base_to_workframe(m, p));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.position[i], p.position[i], 1e-5f);
  EXPECT_LT((rot_of(back.euler) - rot_of(p.euler)).cwiseAbs().maxCoeff(), 1e-5f);

  // Tool frame: dz along P's own z axis, then turns about P's x then y.
  const float off[6] = {0.0f, 0.0f, 0.1f, 20.0f, -35.0f, 0.0f};
  // Frame 1 is the tool frame. The turns in the offset are in degrees, and they multiply r from
  // the right because they are about P's own axes.
  const pose_t t = algo_pose_move(off, 1, p);
  const Eigen::Matrix3f r = rot_of(p.euler);
  const Eigen::Vector3f dp(t.position[0] - p.position[0], t.position[1] - p.position[1],
                           t.position[2] - p.position[2]);
  EXPECT_LT((dp - 0.1f * r.col(2)).norm(), 1e-5f);
  const float d = 3.14159265f / 180.0f;
  const Eigen::Matrix3f want =
      r * Eigen::AngleAxisf(20 * d, Eigen::Vector3f::UnitX()).toRotationMatrix() *
      Eigen::AngleAxisf(-35 * d, Eigen::Vector3f::UnitY()).toRotationMatrix();
  EXPECT_LT((rot_of(t.euler) - want).cwiseAbs().maxCoeff(), 1e-5f);
  const quat_t qt = kq(Eigen::Quaternionf(want));
  EXPECT_LT(
      std::min(
          dist(quat_t{t.quaternion[0], t.quaternion[1], t.quaternion[2], t.quaternion[3]}, qt),
          dist(quat_t{-t.quaternion[0], -t.quaternion[1], -t.quaternion[2], -t.quaternion[3]}, qt)),
      1e-4f);

  // Work frame: translation added as given, turns about the work frame's axes (base frame).
  const float off_w[6] = {0.01f, 0.02f, 0.03f, 0.0f, 0.0f, 30.0f};
  const pose_t w = algo_pose_move(off_w, 0, p);
  EXPECT_NEAR(w.position[0], p.position[0] + 0.01f, 1e-6f);
  cs_params_t work{};
  libalgo_get_work_cs_params(&work);
  const float we[3] = {work.rx, work.ry, work.rz};
  // The work frame is read back from the store, and its z axis in base coordinates is the turning
  // axis. The turn therefore multiplies r from the left.
  const Eigen::Vector3f axis = rot_of(we).col(2);
  const Eigen::Matrix3f want_w = Eigen::AngleAxisf(30 * d, axis).toRotationMatrix() * r;
  EXPECT_LT((rot_of(w.euler) - want_w).cwiseAbs().maxCoeff(), 1e-5f);

  // Zero offset: P with the quaternion of its Euler angles; another frame value: position 0.
  const float zero[6] = {};
  const pose_t z = algo_pose_move(zero, 0, p);
  EXPECT_EQ(z.position[0], p.position[0]);
  const pose_t other = algo_pose_move(off, 2, p);
  EXPECT_EQ(other.position[0], 0.0f);
  EXPECT_EQ(other.euler[0], p.euler[0]);
}

TEST_F(PoseOps, RotateMoveAndStepAttitude) {
  float q[8] = {};
  for (int i = 0; i < 6; ++i) q[i] = q_rad(i);
  const pose_t fk = forward_kinematics(q);
  pose_t frame{};
  frame.euler[2] = 0.5f;  // a frame turned about z
  // Axis 1 selects the frame's x axis, column 0 below, and the angle is in degrees. Only the
  // orientation turns; the position has to stay that of the forward kinematics.
  const pose_t r = algo_rotate_move(q_deg, 1, 25.0f, frame);
  const float d = 3.14159265f / 180.0f;
  const Eigen::Vector3f axis = rot_of(frame.euler).col(0);
  const Eigen::Matrix3f want =
      Eigen::AngleAxisf(25 * d, axis).toRotationMatrix() * rot_of(fk.euler);
  EXPECT_LT((rot_of(r.euler) - want).cwiseAbs().maxCoeff(), 1e-5f);
  EXPECT_EQ(r.position[2], fk.position[2]);
  const pose_t none = algo_rotate_move(q_deg, 0, 25.0f, frame);  // no axis: no rotation
  EXPECT_LT((rot_of(none.euler) - rot_of(fk.euler)).cwiseAbs().maxCoeff(), 1e-6f);

  // Here joints and step are in radians. Argument 1 picks the tool frame and code 5 its z axis, so
  // the turn multiplies from the right.
  const pose_t s = step_attitude(q, 1, 5, 0.4f);  // about the tool's z
  const Eigen::Matrix3f want_s =
      rot_of(fk.euler) * Eigen::AngleAxisf(0.4f, Eigen::Vector3f::UnitZ()).toRotationMatrix();
  EXPECT_LT((rot_of(s.euler) - want_s).cwiseAbs().maxCoeff(), 1e-5f);
  // Codes 2 and 6 select no rotation, so the orientation must stay as it was.
  for (int code : {2, 6}) {
    const pose_t n = step_attitude(q, 0, code, 0.4f);
    EXPECT_LT((rot_of(n.euler) - rot_of(fk.euler)).cwiseAbs().maxCoeff(), 1e-6f);
  }
  // A zero axis in the simplified rotation keeps the orientation.
  const int32_t zero_axis[3] = {0, 0, 0};
  const rotate_euler_t e = Rodrigues_rotate_simplify(zero_axis, fk.euler, 1.0f, frame);
  // A zero axis cannot be normalised; without special handling the division would spread NaN.
  // rot_of reads three floats starting at rx, so it depends on the angles lying next to each other
  // in x, y, z order.
  EXPECT_LT((rot_of(&e.rx) - rot_of(fk.euler)).cwiseAbs().maxCoeff(), 1e-6f);
}

}  // namespace
