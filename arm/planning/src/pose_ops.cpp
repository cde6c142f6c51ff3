// Step rotations and pose services: one rotation by a given angle at once (no profile), the
// offset moves, and the conversions between poses, Euler angles and transforms.
#include <cmath>

#include "jog.hpp"
#include "ka_pose_ops.h"

namespace ka::plan {
namespace {

// Joint inputs in degrees are scaled by this literal; the angles of offset and axis moves go
// through kDeg instead.
constexpr float kDegJoint = 0.0174532925199433f;
constexpr float kDeg = kPi / 180.0f;

matrix4_t to_matrix4(const Mat3& r) {
  matrix4_t m = zero_matrix(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.data[i][j] = r.m[i][j];
  return m;
}

// Only position and Euler angles are filled and the quaternion stays zero, which is enough here
// because simplify_base reads nothing but the frame's Euler angles.
pose_t frame_pose(const cs_params_t& cs) {
  pose_t p{};
  p.position[0] = cs.x;
  p.position[1] = cs.y;
  p.position[2] = cs.z;
  p.euler[0] = cs.rx;
  p.euler[1] = cs.ry;
  p.euler[2] = cs.rz;
  return p;
}

// Works in the opposite direction to the one-argument set_euler of per_cycle.cpp: the Euler angles
// are the source and the quaternion is rebuilt from them, so both forms of the orientation agree
// after every turn.
void set_euler(pose_t& p, const euler_t& e) {
  p.euler[0] = e.rx;
  p.euler[1] = e.ry;
  p.euler[2] = e.rz;
  const quat_t q = half_angle_quat(e);
  p.quaternion[0] = q.w;
  p.quaternion[1] = q.x;
  p.quaternion[2] = q.y;
  p.quaternion[3] = q.z;
}

// The axis selected by the entries +1 / -1 of `axis` (a later entry wins): index 0..2, or -1.
int selected_axis(const int32_t* axis) {
  int sel = -1;
  if (axis == nullptr) return sel;
  for (int i = 0; i < 3; ++i)
    if (axis[i] == 1 || axis[i] == -1) sel = i;
  return sel;
}

// Turns the orientation `euler` by angle about `axis_tool` (tool coordinates).
euler_t turn(const float euler[3], const float axis_tool[3], float angle) {
  const Mat3 r = rotation_of(euler);
  // Multiplying on the right applies the turn in tool coordinates. A base-side axis must therefore
  // be brought into the tool frame before it gets here.
  const Mat3 r1 = mat_mul(r, rodrigues(axis_tool, angle));
  return matrix_to_euler(to_matrix4(r1));
}

// Turns about an axis of `frame` while still going through turn(). With a = R^T F e, the product R
// * rot(a) equals rot(F e) * R, a rotation about the frame's own axis. If the frame's Euler angles
// are zero and sel is 2, a is simply the third row of R.
euler_t simplify_base(const int32_t* axis, const float euler[3], float angle, const pose_t& frame) {
  const int sel = selected_axis(axis);
  float a[3] = {0.0f, 0.0f, 0.0f};
  if (sel >= 0) {
    // The frame's axis seen from the tool: column sel of R^T F.
    const Mat3 r = rotation_of(euler);
    const Mat3 f = rotation_of(frame.euler);
    for (int i = 0; i < 3; ++i)
      a[i] = r.m[0][i] * f.m[0][sel] + r.m[1][i] * f.m[1][sel] + r.m[2][i] * f.m[2][sel];
  }
  return turn(euler, a, angle);
}

euler_t simplify_tool(const int32_t* axis, const float euler[3], float angle) {
  const int sel = selected_axis(axis);
  float a[3] = {0.0f, 0.0f, 0.0f};
  if (sel >= 0) a[sel] = 1.0f;
  return turn(euler, a, angle);
}

// Joint vector of the model from degrees (dof entries, the rest 0).
void joints_from_degrees(const kin::Model& m, const float* deg, float out[LIBALGO_MAX_JOINTS]) {
  for (int i = 0; i < LIBALGO_MAX_JOINTS; ++i) out[i] = 0.0f;
  // Null input leaves every joint at 0, so the callers compute the pose of the zero configuration.
  // Otherwise deg must hold at least dof entries.
  if (deg == nullptr) return;
  for (int i = 0; i < m.dof(); ++i) out[i] = deg[i] * kDegJoint;
}

// The two halves of an offset move and the two cases of its translation.
pose_t rotateMove(const kin::Model& m, const float* offset, int32_t frame, pose_t p) {
  const float d[3] = {offset[3] * kDeg, offset[4] * kDeg, offset[5] * kDeg};
  const bool turns = frame == 0 || frame == 1;
  const pose_t f = frame_pose(frame == 0 ? m.param.work_cs : m.param.tool_cs);
  euler_t e{p.euler[0], p.euler[1], p.euler[2]};
  for (int i = 0; i < 3 && turns; ++i) {
    if (d[i] == 0.0f) continue;
    int32_t axis[3] = {0, 0, 0};
    axis[i] = 1;
    // Each turn starts from the orientation the previous one left. For frame 0 the axes stay those
    // of the work frame; for frame 1 they move with the tool, so a y turn after an x turn uses the
    // already turned y axis.
    const float cur[3] = {e.rx, e.ry, e.rz};
    e = frame == 0 ? simplify_base(axis, cur, d[i], f) : simplify_tool(axis, cur, d[i]);
  }
  // Runs even when nothing turned, so the quaternion passed in is always replaced by one derived
  // from the Euler angles.
  set_euler(p, e);
  return p;
}

pose_t dPosMoveWork(const float* offset, pose_t p) {
  for (int i = 0; i < 3; ++i) p.position[i] += offset[i];
  return p;
}

pose_t dPosMoveTool(const float* offset, pose_t p) {
  // The translation on the right is along the tool's axes, giving position + R * offset. For a
  // tool turned 90 degrees about z, an offset of (0.1, 0, 0) moves the position by 0.1 along y.
  const matrix4_t t = matrix_m(pose_euler_to_transformation_matrix(p),
                               translation(offset[0], offset[1], offset[2]));
  for (int i = 0; i < 3; ++i) p.position[i] = t.data[i][3];
  return p;
}

pose_t dPosMove(const float* offset, int32_t frame, const pose_t& p) {
  if (frame == 0) return dPosMoveWork(offset, p);
  if (frame == 1) return dPosMoveTool(offset, p);
  return pose_t{};
}

pose_t step_attitude_on(const kin::Model& m, const float* joints, int32_t frame_kind,
                        int32_t axis_code, float angle) {
  // Joints and angle reach the kinematics and the rotation unscaled, so both are in radians here,
  // unlike in rotate_move_on and cartesian_tool_on, which take degrees.
  if (joints == nullptr) return pose_t{};
  float q[LIBALGO_MAX_JOINTS] = {};
  for (int i = 0; i < m.dof(); ++i) q[i] = joints[i];
  pose_t p = kin::forward_kinematics(m, q);
  int32_t axis[3] = {0, 0, 0};
  // Codes 3, 4 and 5 select x, y and z: code 4 sets axis[1]. rotate_move_on numbers the same axes
  // 1 to 3.
  if (axis_code >= 3 && axis_code <= 5) axis[axis_code - 3] = 1;
  // Any nonzero frame_kind turns about the tool's axes; 0 uses the axes of the model's current
  // work frame.
  const euler_t e = frame_kind != 0
                        ? simplify_tool(axis, p.euler, angle)
                        : simplify_base(axis, p.euler, angle, frame_pose(m.param.work_cs));
  set_euler(p, e);
  return p;
}

pose_t rotate_move_on(const kin::Model& m, const float* joints_deg, int32_t axis_code,
                      float angle_deg, const pose_t& frame) {
  float q[LIBALGO_MAX_JOINTS];
  joints_from_degrees(m, joints_deg, q);
  pose_t p = kin::forward_kinematics(m, q);
  int32_t axis[3] = {0, 0, 0};
  if (axis_code >= 1 && axis_code <= 3) axis[axis_code - 1] = 1;
  set_euler(p, simplify_base(axis, p.euler, angle_deg * kDeg, frame));
  return p;
}

pose_t cartesian_tool_on(const kin::Model& m, const float* joints_deg, float dx, float dy,
                         float dz) {
  float q[LIBALGO_MAX_JOINTS];
  joints_from_degrees(m, joints_deg, q);
  // Installation included, as in forward kinematics: without it the pose of an arm mounted on
  // a wall or a ceiling would be wrong.
  const matrix4_t tcp =
      matrix_m(m.param.work_matrix,
               matrix_m(m.param.install_matrix,
                        matrix_m(matrix_m(kin::forward_kinematics_e(m, q), m.param.tool_matrix),
                                 translation(dx, dy, dz))));
  // The offset is the rightmost factor, so dx, dy and dz are measured along the tool's axes and
  // the orientation is not affected by them.
  return transformation_matrix_to_pose(tcp);
}

}  // namespace
}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API rotate_euler_t Rodrigues_rotate_simplify(const int32_t* axis, const float* euler,
                                                float angle, pose_t frame) {
  if (euler == nullptr) return rotate_euler_t{};
  return simplify_base(axis, euler, angle, frame);
}

// The frame is ignored, because a tool axis needs no conversion; it only keeps the parameter list
// equal to that of Rodrigues_rotate_simplify.
KA_API rotate_euler_t Rodrigues_rotate_simplify_tool(const int32_t* axis, const float* euler,
                                                     float angle, pose_t /*frame*/) {
  if (euler == nullptr) return rotate_euler_t{};
  return simplify_tool(axis, euler, angle);
}

KA_API pose_t step_attitude(const float* joints, int32_t frame_kind, int32_t axis_code,
                            float angle) {
  return step_attitude_on(ka::kin::store_model(), joints, frame_kind, axis_code, angle);
}

KA_API matrix4_t algo_euler_to_matrix(float ex, float ey, float ez) {
  return euler_to_matrix(euler_t{ex, ey, ez});
}
KA_API matrix4_t algo_pose_to_matrix(pose_t pose) {
  return pose_euler_to_transformation_matrix(pose);
}
KA_API pose_t algo_matrix_to_pose(matrix4_t m) {
  return transformation_matrix_to_pose(m);
}
// Here m maps base coordinates to work frame coordinates and is applied as given;
// algo_workframe_to_base takes the same m and inverts it, so the two calls undo each other.
KA_API pose_t algo_base_to_workframe(matrix4_t m, pose_t pose) {
  return transformation_matrix_to_pose(matrix_m(m, pose_euler_to_transformation_matrix(pose)));
}
KA_API pose_t algo_workframe_to_base(matrix4_t m, pose_t pose) {
  return transformation_matrix_to_pose(
      matrix_m(matrix_inv(m), pose_euler_to_transformation_matrix(pose)));
}

KA_API pose_t algo_pose_move(const float* offset, int32_t frame, pose_t pose) {
  // Without an offset the pose comes back untouched, its quaternion included.
  if (offset == nullptr) return pose;
  const ka::kin::Model& m = ka::kin::store_model();
  pose_t r = rotateMove(m, offset, frame, pose);
  // The translation is taken from the original pose, not from the rotated r. A tool-frame offset
  // therefore runs along the tool axes as they were before the turn; passing r instead would
  // change the end position whenever both halves are nonzero.
  const pose_t moved = dPosMove(offset, frame, pose);
  for (int i = 0; i < 3; ++i) r.position[i] = moved.position[i];
  return r;
}

KA_API pose_t algo_rotate_move(const float* joints_deg, int32_t axis_code, float angle_deg,
                               pose_t frame) {
  return rotate_move_on(ka::kin::store_model(), joints_deg, axis_code, angle_deg, frame);
}

KA_API pose_t algo_cartesian_tool(const float* joints_deg, float dx, float dy, float dz) {
  return cartesian_tool_on(ka::kin::store_model(), joints_deg, dx, dy, dz);
}

}  // extern "C"
