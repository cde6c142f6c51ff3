// Forward kinematics front ends: the closed form of the model combined with its installation,
// tool and work frames. The exports pass the store's model.
#include <cstdint>

#include "chain.hpp"
#include "ka_kinematics.h"
#include "ka_model.hpp"
#include "robot_store.hpp"

namespace ka::kin {
namespace {

// Expects a 4x4 transform; a record of kind position keeps its values in column 0 instead.
fk_position_t position_of(const matrix4_t& m) {
  return fk_position_t{m.data[0][3], m.data[1][3], m.data[2][3]};
}

// I*F*T: tool in the installation base.
matrix4_t install_flange_tool(const Model& m, const float* q) {
  const robot_param_t& r = m.param;
  // The full transform is needed even for a position, because the flange rotation turns the tool
  // offset: a tool translation of (0, 0, 0.1) moves the point 0.1 m along the flange z axis.
  return rigid_product(rigid_product(r.install_matrix, closed_form(m, q, KA_FK_KIND_TRANSFORM)),
                       r.tool_matrix);
}

// W*I*F*T: tool in the work frame.
matrix4_t work_flange_tool(const Model& m, const float* q) {
  const robot_param_t& r = m.param;
  // Multiplies from the left, whereas forward_kinematics applies the work matrix last. The results
  // are mathematically equal but can differ in the last float digits.
  return rigid_product(rigid_product(rigid_product(r.work_matrix, r.install_matrix),
                                     closed_form(m, q, KA_FK_KIND_TRANSFORM)),
                       r.tool_matrix);
}

// Rotation of W*I*F, or of W*I*F*T with the tool.
matrix4_t work_rotation(const Model& m, const float* q, bool with_tool) {
  const robot_param_t& r = m.param;
  // Works on 3x3 blocks throughout, so the closed form is asked for its rotation kind and the
  // frames are cut down by matrix_T2R to match.
  matrix4_t rot = matrix_m(matrix_m(matrix_T2R(r.work_matrix), matrix_T2R(r.install_matrix)),
                           closed_form(m, q, KA_FK_KIND_ROTATION));
  // Only the tool's rotation matters here; changing its translation leaves the result as it is.
  return with_tool ? matrix_m(rot, matrix_T2R(r.tool_matrix)) : rot;
}

// The second arm's mount is described by entry 8 of the record: its modified-DH link at zero
// angle, after the first arm's flange from the generic chain.
matrix4_t double_arm(const Model& m, const float* q, int kind, const dh_params_t& dh,
                     ChainProducts& products) {
  // kin_get_MDH_Ti reads theta[7], so the full 8 entries are required. The mount does not move,
  // and dh.offset[7] has no effect.
  const float zero[LIBALGO_MAX_JOINTS] = {};
  // T0n leaves out the installation, tool and work frames. With twist and length 0 and d[7] 0.3,
  // the mount sits 0.3 m along the flange z axis of the first arm.
  const matrix4_t r = rigid_product(kin_universal_kinematics_Tn(m, q, "machine", "T0n", products),
                                    kin_get_MDH_Ti(7, &dh, zero));
  if (kind == KA_FK_KIND_ROTATION) return matrix_T2R(r);
  // Packs the position as 3x1 in column 0, the same shape the closed forms return for this kind.
  if (kind == KA_FK_KIND_POSITION) {
    matrix4_t p{};
    p.rows = 3;
    p.cols = 1;
    for (int i = 0; i < 3; ++i) p.data[i][0] = r.data[i][3];
    return p;
  }
  // Any other kind ends here with the full transform, unlike the closed forms, which return a 0x0
  // record for an unknown kind.
  return r;
}

}  // namespace

// The family is looked up on each call and the DH record is passed by reference, so a changed
// model or DH set takes effect at the next call. The null test comes first because the family
// functions read q unchecked.
matrix4_t closed_form(const Model& m, const float* q, int kind) {
  if (q == nullptr) return matrix4_t{};
  return closed_form_of(m.param.robot_type)(q, kind, m.param.dh);
}

// A null joint vector gives the all-zero record of each front end.
matrix4_t forward_kinematics_e(const Model& m, const float* q) {
  if (q == nullptr) return matrix4_t{};
  return closed_form(m, q, KA_FK_KIND_TRANSFORM);
}

// Stops at the flange: neither the tool nor the work frame enters, so changing them does not
// affect it.
matrix4_t forward_kinematics_world_to_flange(const Model& m, const float* q) {
  if (q == nullptr) return matrix4_t{};
  return rigid_product(m.param.install_matrix, closed_form(m, q, KA_FK_KIND_TRANSFORM));
}

matrix4_t forward_kinematics_rotate_flange(const Model& m, const float* q) {
  if (q == nullptr) return matrix4_t{};
  return work_rotation(m, q, false);
}
matrix4_t forward_kinematics_rotate(const Model& m, const float* q) {
  if (q == nullptr) return matrix4_t{};
  return work_rotation(m, q, true);
}
fk_position_t forward_kinematics_pos(const Model& m, const float* q) {
  if (q == nullptr) return fk_position_t{};
  return position_of(work_flange_tool(m, q));
}
// Differs from forward_kinematics_pos only in leaving out the work frame, so the result stays put
// when that frame is changed.
fk_position_t forward_kinematics_pos_calibration(const Model& m, const float* q) {
  if (q == nullptr) return fk_position_t{};
  return position_of(install_flange_tool(m, q));
}

// The pose is derived from the returned matrix, so the two agree and the closed form runs once.
fk_pose_matrix_t forward_kinematics_for_unity(const Model& m, const float* q) {
  if (q == nullptr) return fk_pose_matrix_t{};
  fk_pose_matrix_t r;
  r.matrix = install_flange_tool(m, q);
  r.pose = transformation_matrix_to_pose(r.matrix);
  return r;
}

// Only the matrix of the base result is used; the pose is converted anew after the work matrix is
// applied. With an unrotated work frame at x 0.5, a tool at x 0.7 in the installation base is
// reported at 0.2.
pose_t forward_kinematics(const Model& m, const float* q) {
  if (q == nullptr) return pose_t{};
  const fk_pose_matrix_t base = forward_kinematics_for_unity(m, q);
  return transformation_matrix_to_pose(rigid_product(m.param.work_matrix, base.matrix));
}

matrix4_t forward_kinematics_double_arm(const Model& m, const float* q, int kind,
                                        const dh_params_t& dh) {
  if (q == nullptr) return matrix4_t{};
  // Local products keep this overload from touching the process-wide chain_products, which the
  // export does update.
  ChainProducts products{};
  return double_arm(m, q, kind, dh, products);
}

}  // namespace ka::kin

extern "C" {

// Like the exports below, fetches the store's model on each call and leaves the null test to the
// overload that takes a model.
KA_API matrix4_t forward_kinematics_e(const float* q) {
  return ka::kin::forward_kinematics_e(ka::kin::store_model(), q);
}
KA_API matrix4_t forward_kinematics_world_to_flange(const float* q) {
  return ka::kin::forward_kinematics_world_to_flange(ka::kin::store_model(), q);
}
KA_API matrix4_t forward_kinematics_rotate_flange(const float* q) {
  return ka::kin::forward_kinematics_rotate_flange(ka::kin::store_model(), q);
}
KA_API matrix4_t forward_kinematics_rotate(const float* q) {
  return ka::kin::forward_kinematics_rotate(ka::kin::store_model(), q);
}
KA_API fk_position_t forward_kinematics_pos(const float* q) {
  return ka::kin::forward_kinematics_pos(ka::kin::store_model(), q);
}
KA_API fk_position_t forward_kinematics_pos_calibration(const float* q) {
  return ka::kin::forward_kinematics_pos_calibration(ka::kin::store_model(), q);
}
KA_API fk_pose_matrix_t forward_kinematics_for_unity(const float* q) {
  return ka::kin::forward_kinematics_for_unity(ka::kin::store_model(), q);
}
KA_API pose_t forward_kinematics(const float* q) {
  return ka::kin::forward_kinematics(ka::kin::store_model(), q);
}

// The export refreshes the store's chain products, as the chain export does.
KA_API matrix4_t forward_kinematics_double_arm(const float* q, int kind, dh_params_t dh) {
  // Returning before the chain runs keeps chain_products at the values of the last evaluation.
  if (q == nullptr) return matrix4_t{};
  return ka::kin::double_arm(ka::kin::store_model(), q, kind, dh, ka::kin::chain_products);
}

}  // extern "C"
