// Forward kinematics front ends: the closed form of the stored model combined with the
// installation, tool and work frames of the store.
#include <cstdint>

#include "chain.hpp"
#include "ka_kinematics.h"
#include "robot_store.hpp"

namespace ka::kin {
namespace {

using ClosedForm = matrix4_t (*)(const float*, int, dh_value_t);

// Family of the stored model; only the low byte of the code counts.
ClosedForm family() {
  switch (static_cast<std::uint8_t>(robot.robot_type)) {
    case 1: return forward_kinematics_velto;
    case 3:
    case 10: return forward_kinematics_quellb;
    case 4: return forward_kinematics_quellc;
    case 5:
    case 6:
    case 8: return forward_kinematics_nimb;
    case 7:
    case 11: return forward_kinematics_holl;
    default: return forward_kinematics_tarsa;
  }
}

matrix4_t flange(const float* q, int kind) { return family()(q, kind, robot.dh); }

fk_position_t position_of(const matrix4_t& m) { return fk_position_t{m.data[0][3], m.data[1][3], m.data[2][3]}; }

// I*F*T: tool in the installation base.
matrix4_t install_flange_tool(const float* q) {
  return rigid_product(rigid_product(robot.install_matrix, flange(q, KA_FK_KIND_TRANSFORM)), robot.tool_matrix);
}

// W*I*F*T: tool in the work frame.
matrix4_t work_flange_tool(const float* q) {
  return rigid_product(
      rigid_product(rigid_product(robot.work_matrix, robot.install_matrix), flange(q, KA_FK_KIND_TRANSFORM)),
      robot.tool_matrix);
}

// Rotation of W*I*F, or of W*I*F*T with the tool.
matrix4_t work_rotation(const float* q, bool with_tool) {
  matrix4_t r = matrix_m(matrix_m(matrix_T2R(robot.work_matrix), matrix_T2R(robot.install_matrix)),
                         flange(q, KA_FK_KIND_ROTATION));
  return with_tool ? matrix_m(r, matrix_T2R(robot.tool_matrix)) : r;
}

}  // namespace
}  // namespace ka::kin

using namespace ka::kin;

extern "C" {

KA_API matrix4_t forward_kinematics_e(const float* q) { return flange(q, KA_FK_KIND_TRANSFORM); }

KA_API matrix4_t forward_kinematics_world_to_flange(const float* q) {
  return rigid_product(robot.install_matrix, flange(q, KA_FK_KIND_TRANSFORM));
}

KA_API matrix4_t forward_kinematics_rotate_flange(const float* q) { return work_rotation(q, false); }
KA_API matrix4_t forward_kinematics_rotate(const float* q) { return work_rotation(q, true); }
KA_API fk_position_t forward_kinematics_pos(const float* q) { return position_of(work_flange_tool(q)); }
KA_API fk_position_t forward_kinematics_pos_calibration(const float* q) { return position_of(install_flange_tool(q)); }

KA_API fk_pose_matrix_t forward_kinematics_for_unity(const float* q) {
  fk_pose_matrix_t r;
  r.matrix = install_flange_tool(q);
  r.pose = transformation_matrix_to_pose(r.matrix);
  return r;
}

KA_API pose_t forward_kinematics(const float* q) {
  const fk_pose_matrix_t base = forward_kinematics_for_unity(q);
  return transformation_matrix_to_pose(rigid_product(robot.work_matrix, base.matrix));
}

// The second arm's mount is described by entry 8 of the record: its modified-DH link at zero
// angle, after the first arm's flange from the generic chain.
KA_API matrix4_t forward_kinematics_double_arm(const float* q, int kind, dh_params_t dh) {
  const float zero[LIBALGO_MAX_JOINTS] = {};
  const matrix4_t r = rigid_product(kin_universal_kinematics_Tn(q, "machine", "T0n"), kin_get_MDH_Ti(7, &dh, zero));
  if (kind == KA_FK_KIND_ROTATION) return matrix_T2R(r);
  if (kind == KA_FK_KIND_POSITION) {
    matrix4_t p{};
    p.rows = 3;
    p.cols = 1;
    for (int i = 0; i < 3; ++i) p.data[i][0] = r.data[i][3];
    return p;
  }
  return r;
}

}  // extern "C"
