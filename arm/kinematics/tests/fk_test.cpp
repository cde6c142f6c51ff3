// Forward kinematics against the independent double-precision DH oracle: link transforms, the
// named chain, the closed form of every family and the front ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/dh_oracle.hpp"
#include "support/kin_test_util.hpp"

namespace {

using kin_oracle::kPi;
using kin_oracle::Mat4;
using namespace kin_test;

// Float kinematics against the double oracle: a few float roundings per link on metre-sized
// arms.
constexpr double kRotTol = 2e-6;
// Metres, where the rotation bound applies to matrix entries. 2e-6 is about 17 float steps at 1.0.
constexpr double kPosTol = 2e-6;
constexpr int kSamples = 300;

// Runs its tests once per model and sensor pair, with the store loaded from that pair and the
// oracle's geometry for the same pair beside it.
class PerModel : public KinematicsTest, public ::testing::WithParamInterface<Load> {
 protected:
  // The base setup runs first and the load follows it. A failed ASSERT here keeps the test body
  // from running against the wrong model. The geometry is taken from the oracle, not read back
  // from the store, so a wrong store table fails the tests just as wrong arithmetic does.
  void SetUp() override {
    KinematicsTest::SetUp();
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(GetParam().code, GetParam().sensor), 0);
    dh = kin_oracle::dh_of(GetParam().code, GetParam().sensor);
  }
  // Passed to the oracle as the switch for the extra half turn, which the closed form of code 4
  // has and the generic chain has not.
  bool quellc() const { return GetParam().code == 4; }
  kin_oracle::Dh dh;
};

TEST_P(PerModel, ClosedFormChainAndFrontEndAgreeWithOracle) {
  // The seed is fixed per load, code 5 with sensor 3 giving 1053, so a failure repeats with the
  // same n. The other parameterized tests start from different bases and see different joints.
  kin_oracle::Sampler s(1000u + static_cast<unsigned>(GetParam().code * 10 + GetParam().sensor));
  for (int n = 0; n < kSamples; ++n) {
    // Holds one pose twice: floats in f for the code under test and doubles in d for the oracle.
    // The two must describe the same angles or the comparison means nothing.
    const Joints q = joints(s.joints(GetParam().code));
    // Two expectations are needed because the closed form and the chain differ for code 4; for the
    // other codes the two matrices are the same.
    const Mat4 want_closed = kin_oracle::flange(dh, q.d.data(), quellc());
    const Mat4 want_chain = kin_oracle::flange(dh, q.d.data(), false);
    const matrix4_t closed = forward_kinematics_e(q.f.data());
    EXPECT_TRUE(near_transform(to_mat(closed), want_closed, kRotTol, kPosTol)) << n;
    // The closed form is the chain, except for the QuellC half turn.
    if (!quellc()) {
      // Both sides here are float results for the same pose, so the bound is tighter than the one
      // against the oracle.
      EXPECT_TRUE(near_transform(to_mat(closed),
                                 to_mat(kin_universal_kinematics_Tn(q.f.data(), "machine", "T0n")),
                                 1e-6, 1e-6))
          << n;
    }
    EXPECT_TRUE(near_transform(to_mat(kin_universal_kinematics_Tn(q.f.data(), "machine", "T0n")),
                               want_chain, kRotTol, kPosTol))
        << n;
    // The partial products the singularity test reads.
    EXPECT_TRUE(near_transform(to_mat(kin_universal_kinematics_Tn(q.f.data(), "machine", "T02")),
                               kin_oracle::flange(dh, q.d.data(), false, 2), kRotTol, kPosTol));
    EXPECT_TRUE(near_transform(to_mat(kin_universal_kinematics_Tn(q.f.data(), "machine", "T05")),
                               kin_oracle::flange(dh, q.d.data(), false, 5), kRotTol, kPosTol));
    EXPECT_TRUE(near_transform(to_mat(kin_universal_kinematics_Tn(q.f.data(), "machine", "T06")),
                               kin_oracle::flange(dh, q.d.data(), false, 6), kRotTol, kPosTol));
  }
}

// Every front end and every frame name with random tool, work and installation frames.
TEST_P(PerModel, FrontEndsAndNamedFramesWithRandomFrames) {
  kin_oracle::Sampler s(2000u + static_cast<unsigned>(GetParam().code * 10 + GetParam().sensor));
  for (int n = 0; n < kSamples / 3; ++n) {
    // Writes the random frames into the store and returns them as double matrices, so it has to
    // come before any front end is called in this pass.
    const StoreFrames fr = set_random_frames(s);
    const Joints q = joints(s.joints(GetParam().code));
    const Mat4 f = kin_oracle::flange(dh, q.d.data(), quellc());
    // The product is read right to left: tool to flange, flange to base, base to installation, and
    // last the inverse work frame to express the result in work coordinates. The expectations
    // below differ just in which of these factors they leave out.
    const Mat4 tool_in_work = fr.work_inv * fr.install * f * fr.tool;
    const Mat4 tool_in_install = fr.install * f * fr.tool;
    const float* qf = q.f.data();

    // This one carries the installation but neither tool nor work frame; the matrix checked next
    // adds the tool and still leaves the work frame out.
    EXPECT_TRUE(near_transform(to_mat(forward_kinematics_world_to_flange(qf)), fr.install * f,
                               kRotTol, kPosTol));
    EXPECT_TRUE(near_transform(to_mat(forward_kinematics_for_unity(qf).matrix), tool_in_install,
                               kRotTol, kPosTol));

    const matrix4_t rot_flange = forward_kinematics_rotate_flange(qf);
    const matrix4_t rot_tool = forward_kinematics_rotate(qf);
    ASSERT_EQ(rot_tool.rows, 3);
    ASSERT_EQ(rot_tool.cols, 3);
    // The record has room for 4x4 while its size says 3x3, so the spare row and column must be
    // zero and not remnants of the full transform.
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(rot_tool.data[3][k], 0.0f);
      EXPECT_EQ(rot_tool.data[k][3], 0.0f);
    }
    // The flange rotation includes the work frame but no tool, the other includes both. Just the
    // rotation part is compared, as these records carry no position.
    EXPECT_LE(diff(to_mat(rot_flange), fr.work_inv * fr.install * f).rot, kRotTol);
    EXPECT_LE(diff(to_mat(rot_tool), tool_in_work).rot, kRotTol);

    const fk_position_t p = forward_kinematics_pos(qf);
    // Differs from the plain position in leaving out the work frame, so it is compared with the
    // installation coordinates.
    const fk_position_t pc = forward_kinematics_pos_calibration(qf);
    EXPECT_NEAR(p.x, tool_in_work(0, 3), kPosTol);
    EXPECT_NEAR(p.y, tool_in_work(1, 3), kPosTol);
    EXPECT_NEAR(p.z, tool_in_work(2, 3), kPosTol);
    EXPECT_NEAR(pc.x, tool_in_install(0, 3), kPosTol);
    EXPECT_NEAR(pc.y, tool_in_install(1, 3), kPosTol);
    EXPECT_NEAR(pc.z, tool_in_install(2, 3), kPosTol);

    // The pose: position, and a rotation rebuilt from its Euler angles and from its quaternion.
    const pose_t pose = forward_kinematics(qf);
    // The angles are compared through the matrix they rebuild, because different Euler triples can
    // describe one rotation. The looser 2e-5 leaves room for the rounding of extracting the angles
    // and applying them again.
    Mat4 from_euler =
        kin_oracle::frame_xyz_rpy(pose.position[0], pose.position[1], pose.position[2],
                                  pose.euler[0], pose.euler[1], pose.euler[2]);
    EXPECT_TRUE(near_transform(from_euler, tool_in_work, 2e-5, kPosTol)) << n;
    // The scalar part comes first in the record. Checking matrix entries instead of components
    // accepts both q and -q, which are the same rotation, since each entry is built from products
    // of two components.
    const double w = pose.quaternion[0], x = pose.quaternion[1], y = pose.quaternion[2],
                 z = pose.quaternion[3];
    EXPECT_NEAR(w * w + x * x + y * y + z * z, 1.0, 1e-5);
    EXPECT_NEAR(1 - 2 * (y * y + z * z), tool_in_work(0, 0), 1e-5);
    EXPECT_NEAR(2 * (x * y - w * z), tool_in_work(0, 1), 1e-5);
    EXPECT_NEAR(2 * (x * z + w * y), tool_in_work(0, 2), 1e-5);
    EXPECT_NEAR(2 * (y * z + w * x), tool_in_work(2, 1), 1e-5);

    // Named frames of the chain (which never adds the QuellC half turn).
    const Mat4 c = kin_oracle::flange(dh, q.d.data(), false);
    // The last three names match no frame: wrong case, a trailing blank and the empty string. They
    // must give the inverse work frame times the installation, with no joint angle in it, which
    // shows that names are compared exactly.
    const struct {
      const char* name;
      Mat4 want;
    } names[] = {{"T0n", c},
                 {"T0t", c * fr.tool},
                 {"Tbn", fr.install * c},
                 {"Tbt", fr.install * c * fr.tool},
                 {"Twn", fr.work_inv * fr.install * c},
                 {"Twt", fr.work_inv * fr.install * c * fr.tool},
                 {"T0N", fr.work_inv * fr.install},
                 {"Twt ", fr.work_inv * fr.install},
                 {"", fr.work_inv * fr.install}};
    for (const auto& nm : names)
      EXPECT_TRUE(near_transform(to_mat(kin_universal_kinematics_Tn(qf, "machine", nm.name)),
                                 nm.want, kRotTol, kPosTol))
          << '"' << nm.name << '"';
  }
}

// Kind 1 and kind 2 are exactly the blocks of kind 0; any other kind is an empty record.
TEST_P(PerModel, OutputKindsOfTheClosedForm) {
  // The sensor is not part of this seed, so loads that share a code are tested at the same joint
  // angles.
  kin_oracle::Sampler s(3000u + static_cast<unsigned>(GetParam().code));
  dh_value_t v;
  libalgo_get_dh_value(&v);
  using Fn = matrix4_t (*)(const float*, int, dh_value_t);
  // All six forms are called on whichever model is loaded; the relation between the kinds has to
  // hold for any DH values, not just the family's own.
  const Fn families[] = {forward_kinematics_tarsa,  forward_kinematics_velto,
                         forward_kinematics_quellb, forward_kinematics_quellc,
                         forward_kinematics_nimb,   forward_kinematics_holl};
  const Joints q = joints(s.joints(GetParam().code));
  for (Fn fn : families) {
    const matrix4_t t = fn(q.f.data(), 0, v);
    const matrix4_t r = fn(q.f.data(), 1, v);
    const matrix4_t p = fn(q.f.data(), 2, v);
    // 7 stands for any kind outside 0 to 2.
    const matrix4_t none = fn(q.f.data(), 7, v);
    ASSERT_EQ(t.rows, 4);
    ASSERT_EQ(t.cols, 4);
    EXPECT_EQ(t.data[3][0], 0.0f);
    EXPECT_EQ(t.data[3][3], 1.0f);
    ASSERT_EQ(r.rows, 3);
    ASSERT_EQ(r.cols, 3);
    ASSERT_EQ(p.rows, 3);
    ASSERT_EQ(p.cols, 1);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // Exact equality, since the blocks must be copies of the full result and not a second
        // evaluation that rounds differently. For example p.data[1][0] must equal t.data[1][3],
        // while p.data[1][1] must be 0.
        EXPECT_EQ(r.data[i][j], i < 3 && j < 3 ? t.data[i][j] : 0.0f);
        EXPECT_EQ(p.data[i][j], i < 3 && j == 0 ? t.data[i][3] : 0.0f);
        EXPECT_EQ(none.data[i][j], 0.0f);
      }
    EXPECT_EQ(none.rows, 0);
    EXPECT_EQ(none.cols, 0);
  }
}

// Each load from geometry_loads becomes a separate instance of the three tests above, with
// load_name supplying the suffix of its name.
INSTANTIATE_TEST_SUITE_P(AllModels, PerModel, ::testing::ValuesIn(geometry_loads()), load_name);

// For tests that choose their own model. Those that load none, such as AngleModes, depend on the
// state that KinematicsTest::SetUp leaves in the store.
class ForwardKinematics : public KinematicsTest {};

// Code 9 has no geometry: the chain turns about one axis, the closed form runs the Tarsa
// twists with zero lengths and ignores joint 7.
TEST_F(ForwardKinematics, NonStandardModelNine) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(9, 5), 0);
  kin_oracle::Sampler s(9);
  for (int n = 0; n < 50; ++n) {
    Joints q = joints(s.joints(9));
    // The two evaluations need separate oracle geometries here, because for this code the closed
    // form and the chain describe different arms.
    const Mat4 closed = kin_oracle::flange(kin_oracle::code9_closed_form_dh(), q.d.data());
    EXPECT_TRUE(near_transform(to_mat(forward_kinematics_e(q.f.data())), closed, kRotTol, kPosTol));
    EXPECT_TRUE(near_transform(to_mat(kin_universal_kinematics_Tn(q.f.data(), "machine", "T0n")),
                               kin_oracle::flange(kin_oracle::dh_of(9), q.d.data()), kRotTol,
                               kPosTol));
    // Turning joint 7 by a full radian must leave the record bitwise the same, which is stricter
    // than any tolerance and proves the angle is not read at all.
    const matrix4_t before = forward_kinematics_e(q.f.data());
    q.f[6] += 1.0f;
    const matrix4_t after = forward_kinematics_e(q.f.data());
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  }
}

// Joint angles of many turns take the library sine and cosine; a value that is not a number
// gives a result that is not a number (never an integer conversion of it, never a crash).
TEST_F(ForwardKinematics, LargeAndNonFiniteJointAngles) {
  for (int code : {0, 1, 3, 4, 5, 7}) {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 0), 0);
    const kin_oracle::Dh dh = kin_oracle::dh_of(code);
    Joints q = joints({0.3, -0.5, 0.7, 1.1, -0.9, 0.4, 0.2, 0});
    // The packed path needs all eight magnitudes below 64, so this single joint sends the whole
    // vector through the scalar library loop.
    q.f[2] = 70.0f;    // beyond the packed evaluation
    q.f[5] = -300.0f;  // (offsets are added in float: a few 1e-5 rad of rounding)
    // The double copies have to follow the overwritten floats, or the oracle would still evaluate
    // the original pose.
    q.d[2] = q.f[2];
    q.d[5] = q.f[5];
    // Near 300 neighbouring floats are 2^-15, about 3.1e-5, apart, so adding an offset can already
    // round by 1.5e-5 rad. That is why the bound is far wider than kRotTol.
    EXPECT_TRUE(near_transform(to_mat(forward_kinematics_e(q.f.data())),
                               kin_oracle::flange(dh, q.d.data(), code == 4), 1e-4, 1e-4))
        << code;
    q.f[1] = std::numeric_limits<float>::quiet_NaN();
    const matrix4_t nan = forward_kinematics_e(q.f.data());
    EXPECT_TRUE(std::isnan(nan.data[0][3])) << code;
    q.f[1] = std::numeric_limits<float>::infinity();
    // The sine of an infinite angle is NaN in IEEE arithmetic, so the check asks for a result that
    // is not finite and leaves open which kind it is.
    EXPECT_FALSE(std::isfinite(forward_kinematics_e(q.f.data()).data[0][0])) << code;
  }
}

// After a refused load (no joints, zero DH) the chain is the identity and the front ends
// evaluate the Tarsa family with zero lengths: a pure rotation.
TEST_F(ForwardKinematics, NoModelLoaded) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(2, 0), -1);
  const float q[8] = {0.3f, 0.2f, 0.1f, 0.4f, 0.5f, 0.6f, 0, 0};
  const matrix4_t chain = kin_universal_kinematics_Tn(q, "machine", "T0n");
  // With no joints there is no link to multiply, so the identity must come out exactly and the
  // tolerance is zero.
  EXPECT_TRUE(near_transform(to_mat(chain), Mat4::identity(), 0, 0));
  const matrix4_t f = forward_kinematics_e(q);
  // Zero lengths make the position exactly zero, hence the position tolerance of 0 beside a normal
  // one for the rotation. The temporary array lives until the end of the full expression, so its
  // data pointer is valid for the call.
  EXPECT_TRUE(near_transform(
      to_mat(f),
      kin_oracle::flange(kin_oracle::code9_closed_form_dh(),
                         std::array<double, 8>{0.3f, 0.2f, 0.1f, 0.4f, 0.5f, 0.6f}.data()),
      2e-6, 0));
}

// Model code 4 keeps the half turn between its closed form and the generic chain.
TEST_F(ForwardKinematics, QuellcClosedFormIsHalfTurnFromChain) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(4, 0), 0);
  const float q[8] = {};
  const Mat4 closed = to_mat(forward_kinematics_e(q));
  const Mat4 chain = to_mat(kin_universal_kinematics_Tn(q, "machine", "T0n"));
  // The two heights lie 0.230 m apart at the zero pose, so exchanging the closed form and the
  // chain cannot pass within 1e-5.
  EXPECT_NEAR(closed(2, 3), 1.062, 1e-5);
  EXPECT_NEAR(chain(2, 3), 0.832, 1e-5);
  // The chain with joints 5 and 6 turned by pi is the closed form.
  const float turned[8] = {0, 0, 0, 0, static_cast<float>(kPi), static_cast<float>(kPi), 0, 0};
  // The float nearest to pi is off by about 9e-8, so the turned chain cannot match exactly and
  // needs a small bound.
  EXPECT_TRUE(near_transform(to_mat(kin_universal_kinematics_Tn(turned, "machine", "T0n")), closed,
                             2e-6, 2e-6));
  // The dual-arm entry follows the chain.
  dh_params_t zero{};
  // An all-zero mount link is the identity, so the result must equal the chain without any
  // rounding.
  EXPECT_TRUE(near_transform(to_mat(forward_kinematics_double_arm(q, 0, zero)), chain, 0, 0));
}

// Only the lengths of the family and the offsets are read.
TEST_F(ForwardKinematics, ClosedFormsIgnoreTwistsAndCompensation) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(4, 0), 0);
  dh_value_t v;
  libalgo_get_dh_value(&v);
  const float q[8] = {0.3f, -0.4f, 0.5f, 0.6f, -0.7f, 0.8f, 0.9f, 0};
  dh_value_t mutated = v;
  // The shifts are large enough that reading even one of these fields would change the bits of the
  // result compared below.
  for (int i = 0; i < 8; ++i) {
    mutated.param.alpha[i] += 0.3f;
    mutated.d_comp[i] = 0.01f;
    mutated.a_comp[i] = 0.02f;
    mutated.alpha_comp[i] = 0.03f;
    mutated.offset_comp[i] = 0.04f;
  }
  using Fn = matrix4_t (*)(const float*, int, dh_value_t);
  for (Fn fn : {forward_kinematics_tarsa, forward_kinematics_velto, forward_kinematics_quellb,
                forward_kinematics_quellc, forward_kinematics_nimb, forward_kinematics_holl}) {
    const matrix4_t a = fn(q, 0, v), b = fn(q, 0, mutated);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  }
  // Index 1 is joint 2. QuellB must ignore this length, giving identical bits, while QuellC must
  // move by more than a millimetre; together the two checks show which family reads it.
  dh_value_t d2 = v;
  d2.param.d[1] = 0.05f;
  const matrix4_t qb1 = forward_kinematics_quellb(q, 0, v),
                  qb2 = forward_kinematics_quellb(q, 0, d2);
  EXPECT_EQ(std::memcmp(&qb1, &qb2, sizeof qb1), 0);
  EXPECT_GT(
      diff(to_mat(forward_kinematics_quellc(q, 0, v)), to_mat(forward_kinematics_quellc(q, 0, d2)))
          .pos,
      1e-3);

  // QuellC with d2 = 0 is QuellB with pi offsets on joints 5 and 6.
  dh_value_t no_d2 = v;
  // The length is cleared before the copy is made, so both sides describe the same arm and differ
  // in the two offsets alone.
  no_d2.param.d[1] = 0.0f;
  dh_value_t halfturn = no_d2;
  halfturn.param.offset[4] = static_cast<float>(kPi);
  halfturn.param.offset[5] = static_cast<float>(kPi);
  EXPECT_TRUE(near_transform(to_mat(forward_kinematics_quellc(q, 0, no_d2)),
                             to_mat(forward_kinematics_quellb(q, 0, halfturn)), 1e-6, 1e-6));
}

// Zero-pose values (all joints 0, machine angles, sensor code 0) as one table.
TEST_F(ForwardKinematics, ZeroPoseTable) {
  const struct {
    int code;
    // Row by row, so entry (i, j) sits at i * 3 + j: for code 5 the -1 at index 7 is row 2, column
    // 1.
    double rot[9];
    double pos[3];
  } cases[] = {
      {0, {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0.8505}},
      {1, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0.8505}},
      {3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {-0.017, 0, 1.072}},
      {4, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {-0.017, -0.0084, 1.062}},
      {5, {1, 0, 0, 0, 0, 1, 0, -1, 0}, {-0.086, 0.02062, 0.7725}},
      {6, {1, 0, 0, 0, 0, 1, 0, -1, 0}, {-0.070, 0.0122, 0.491}},
      {7, {0, 0, 1, 0, -1, 0, 1, 0, 0}, {0.1115, 0, 0.8175}},
      {8, {1, 0, 0, 0, 0, 1, 0, -1, 0}, {-0.086, 0.0206, 1.0625}},
      {10, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {-0.017, 0, 1.0626}},
      {11, {0, 0, 1, 0, -1, 0, 1, 0, 0}, {0.0997, 0, 0.8047}},
  };
  const float q[8] = {};
  for (const auto& c : cases) {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(c.code, 0), 0);
    const matrix4_t t = forward_kinematics_e(q);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(t.data[i][j], c.rot[i * 3 + j], 1e-5) << "model " << c.code;
      // Positions get 0.1 mm because the table holds rounded lengths; the rotations are whole
      // numbers and can be held to 1e-5.
      EXPECT_NEAR(t.data[i][3], c.pos[i], 1e-4) << "model " << c.code;
    }
  }
}

// Link transforms against the textbook formulas, and the exact twist shortcuts.
TEST_F(ForwardKinematics, LinkTransformsAndTwistShortcuts) {
  kin_oracle::Sampler s(77);
  for (int n = 0; n < 200; ++n) {
    dh_params_t dh{};
    float theta[8];
    for (int i = 0; i < 8; ++i) {
      dh.d[i] = static_cast<float>(s.uniform(-0.5, 0.5));
      dh.a[i] = static_cast<float>(s.uniform(-0.5, 0.5));
      dh.alpha[i] = static_cast<float>(s.uniform(-kPi, kPi));
      theta[i] = static_cast<float>(s.uniform(-2 * kPi, 2 * kPi));
    }
    // Cycles through the link indices, so the 200 passes test each of the eight links 25 times
    // with fresh values for all of them. A transform that read a neighbouring link would fail.
    const int i = n % 8;
    EXPECT_TRUE(near_transform(to_mat(kin_get_MDH_Ti(i, &dh, theta)),
                               kin_oracle::link_modified(theta[i], dh.d[i], dh.a[i], dh.alpha[i]),
                               3e-7, 3e-7));
    EXPECT_TRUE(near_transform(to_mat(kin_get_SDH_Ti(i, &dh, theta)),
                               kin_oracle::link_standard(theta[i], dh.d[i], dh.a[i], dh.alpha[i]),
                               3e-7, 3e-7));
  }
  // Twists within a few 1e-6 of a multiple of pi/2 count as that multiple: 4e-6 is taken as 0, and
  // 1.5708, about 3.7e-6 from pi/2, as pi/2.
  const struct {
    float alpha, c, s;
  } shortcuts[] = {{0.0f, 1, 0},    {4e-6f, 1, 0},       {1.5707964f, 0, 1},  {-1.5707964f, 0, -1},
                   {1.5708f, 0, 1}, {3.1415927f, -1, 0}, {-3.1415927f, -1, 0}};
  for (const auto& sc : shortcuts) {
    dh_params_t dh{};
    dh.alpha[0] = sc.alpha;
    dh.d[0] = 0.3f;
    const float theta[8] = {0.4f};
    const matrix4_t m = kin_get_MDH_Ti(0, &dh, theta);
    // Equality is exact on purpose. The library cosine of 1.5707964f is about -4e-8, not 0, so an
    // ordinary evaluation would fail here and just the shortcut passes.
    EXPECT_EQ(m.data[2][2], sc.c) << sc.alpha;
    EXPECT_EQ(m.data[1][2], -sc.s) << sc.alpha;
    // The modified form scales d by the cosine of the twist, so an exact 0 or 1 also keeps
    // rounding residue out of the translation.
    EXPECT_EQ(m.data[2][3], sc.c * 0.3f) << sc.alpha;
    const matrix4_t sd = kin_get_SDH_Ti(0, &dh, theta);
    EXPECT_EQ(sd.data[2][1], sc.s) << sc.alpha;
    EXPECT_EQ(sd.data[2][2], sc.c) << sc.alpha;
  }
  // Not a shortcut: 1e-4 away from pi/2.
  dh_params_t dh{};
  // The cosine here is about -1e-4, a real tilt that rounding to the shortcut would lose.
  dh.alpha[0] = 1.5709f;
  const float theta[8] = {};
  EXPECT_NE(kin_get_MDH_Ti(0, &dh, theta).data[2][2], 0.0f);
  // Outside the eight links: the identity, nothing read.
  const matrix4_t id = kin_get_MDH_Ti(8, &dh, theta);
  EXPECT_EQ(id.data[0][0], 1.0f);
  EXPECT_EQ(id.data[0][3], 0.0f);
}

// Angle mode: exactly "modeling" takes model angles.
TEST_F(ForwardKinematics, AngleModes) {
  // No model is loaded here, so the one from the fixture setup is used; its offsets must not all
  // be zero, as the last check of this test relies on them.
  const float q[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0, 0};
  const matrix4_t machine = kin_universal_kinematics_Tn(q, "machine", "T0n");
  // Near misses of the one accepted word: "modeling " matches all eight letters and then fails the
  // end check, "model" ends too early. The cast gives the null entry the same type as the strings,
  // which the braced list needs.
  for (const char* mode :
       {"", "Machine", "modeling ", "model", static_cast<const char*>(nullptr)}) {
    const matrix4_t m = kin_universal_kinematics_Tn(q, mode, "T0n");
    EXPECT_EQ(std::memcmp(&m, &machine, sizeof m), 0) << (mode ? mode : "(null)");
  }
  dh_value_t v;
  libalgo_get_dh_value(&v);
  float model[8];
  // The offset is added in float, the same sum that machine mode forms, so the two results can be
  // compared bit by bit.
  for (int i = 0; i < 8; ++i) model[i] = q[i] + v.param.offset[i];
  const matrix4_t modeling = kin_universal_kinematics_Tn(model, "modeling", "T0n");
  EXPECT_EQ(std::memcmp(&modeling, &machine, sizeof machine), 0);
  // Without the offsets the same numbers must be a clearly different pose; otherwise the
  // comparisons above would pass even if the mode were ignored.
  EXPECT_GT(diff(to_mat(kin_universal_kinematics_Tn(q, "modeling", "T0n")), to_mat(machine)).pos,
            1e-2);
}

// Identity store frames make the base, installation and work variants equal; a work frame
// shifts only the work-frame results.
TEST_F(ForwardKinematics, FrameIdentitiesAndWorkShift) {
  const float q[8] = {0.2f, -0.3f, 0.4f, 0.5f, -0.6f, 0.7f, 0, 0};
  const matrix4_t e = forward_kinematics_e(q);
  // Identity frames must not introduce even a rounding error, so the tolerances are zero.
  for (const matrix4_t& m :
       {forward_kinematics_world_to_flange(q), forward_kinematics_for_unity(q).matrix})
    EXPECT_TRUE(near_transform(to_mat(m), to_mat(e), 0, 0));
  const fk_position_t p0 = forward_kinematics_pos(q), pc0 = forward_kinematics_pos_calibration(q);
  EXPECT_EQ(p0.x, pc0.x);
  EXPECT_EQ(p0.z, pc0.z);
  const pose_t unity0 = forward_kinematics_for_unity(q).pose, fk0 = forward_kinematics(q);
  EXPECT_EQ(std::memcmp(&unity0, &fk0, sizeof fk0), 0);
  for (const char* n : {"Tbn", "Twn"})
    EXPECT_TRUE(near_transform(to_mat(kin_universal_kinematics_Tn(q, "machine", n)),
                               to_mat(kin_universal_kinematics_Tn(q, "machine", "T0n")), 0, 0));

  // The inverse of a pure 1 m shift along x subtracts 1 from x and leaves the rotation alone,
  // which is where the -1.0f in the checks below comes from.
  const cs_params_t work{1.0f, 0, 0, 0, 0, 0};
  libalgo_set_work_cs_params(&work);
  const fk_position_t p1 = forward_kinematics_pos(q), pc1 = forward_kinematics_pos_calibration(q);
  // The subtraction can round, so values that move are compared within a few float steps, while
  // those that must ignore the work frame are compared exactly.
  EXPECT_FLOAT_EQ(p1.x, p0.x - 1.0f);
  EXPECT_EQ(pc1.x, pc0.x);
  const pose_t fk1 = forward_kinematics(q);
  // unity0 dates from before the work frame was set and equalled fk0 bit for bit, so it serves as
  // the unshifted reference.
  EXPECT_FLOAT_EQ(fk1.position[0], unity0.position[0] - 1.0f);
  const matrix4_t twn = kin_universal_kinematics_Tn(q, "machine", "Twn");
  const matrix4_t tbn = kin_universal_kinematics_Tn(q, "machine", "Tbn");
  EXPECT_FLOAT_EQ(twn.data[0][3], tbn.data[0][3] - 1.0f);
  // Any other name: W*I whatever q is.
  const matrix4_t other = kin_universal_kinematics_Tn(q, "machine", "T99");
  EXPECT_EQ(other.data[0][3], -1.0f);
  EXPECT_EQ(other.data[0][0], 1.0f);
  // A null name takes the same route as an unknown one and is not dereferenced.
  EXPECT_EQ(kin_universal_kinematics_Tn(q, "machine", nullptr).data[0][3], -1.0f);
}

// On a 7-joint arm "T06" stops one link short of the flange.
TEST_F(ForwardKinematics, SevenJointPartialProducts) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(7, 0), 0);
  const float q[8] = {0.1f, 0.2f, 0.3f, -0.4f, 0.5f, 0.6f, 0.7f, 0};
  // The seventh link of this model moves the flange, so a partial product that wrongly ran to the
  // end of the chain would give a distance of zero.
  EXPECT_GT(diff(to_mat(kin_universal_kinematics_Tn(q, "machine", "T06")),
                 to_mat(kin_universal_kinematics_Tn(q, "machine", "T0n")))
                .pos,
            1e-2);
}

// The second arm's mount link at zero angle after the first arm's flange.
TEST_F(ForwardKinematics, DualArm) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(5, 0), 0);
  const kin_oracle::Dh dh = kin_oracle::dh_of(5);
  const float q[8] = {0.3f, -0.2f, 0.5f, 0.1f, -0.4f, 0.9f, 0, 0};
  double qd[8];
  for (int i = 0; i < 8; ++i) qd[i] = q[i];
  // The mount link sits at index 7, the last slot of the record. An offset of 1 rad there would
  // turn the result visibly if it were read.
  dh_params_t mount{};
  mount.d[7] = 0.12f;
  mount.a[7] = -0.05f;
  mount.alpha[7] = 0.7f;
  mount.offset[7] = 1.0f;  // not used
  // The mount is multiplied on the right because it is expressed in the flange frame, and its
  // joint angle is 0 despite the offset above.
  const Mat4 want = kin_oracle::flange(dh, qd) *
                    kin_oracle::link_modified(0, mount.d[7], mount.a[7], mount.alpha[7]);
  EXPECT_TRUE(
      near_transform(to_mat(forward_kinematics_double_arm(q, 0, mount)), want, kRotTol, kPosTol));
  // An unknown kind returns the full transform here, unlike the closed forms, which return an
  // empty record.
  EXPECT_TRUE(
      near_transform(to_mat(forward_kinematics_double_arm(q, 5, mount)), want, kRotTol, kPosTol));
  // Kinds 1 and 2 pick the rotation and the position; the position becomes a single column, so z
  // is at row 2, column 0.
  const matrix4_t r = forward_kinematics_double_arm(q, 1, mount);
  const matrix4_t p = forward_kinematics_double_arm(q, 2, mount);
  EXPECT_EQ(r.rows, 3);
  EXPECT_EQ(r.cols, 3);
  EXPECT_EQ(r.data[0][3], 0.0f);
  EXPECT_EQ(p.rows, 3);
  EXPECT_EQ(p.cols, 1);
  EXPECT_NEAR(p.data[2][0], want(2, 3), kPosTol);
  EXPECT_EQ(p.data[0][1], 0.0f);
  // Zero mount parameters must reproduce the first arm's flange exactly, which pins the chain, not
  // the closed form, as the base of this entry.
  const dh_params_t zero{};
  EXPECT_TRUE(near_transform(to_mat(forward_kinematics_double_arm(q, 0, zero)),
                             to_mat(kin_universal_kinematics_Tn(q, "machine", "T0n")), 0, 0));
}

}  // namespace
