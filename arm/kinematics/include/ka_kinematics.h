/* Forward kinematics of the arm algorithm library: DH link transforms, the generic chain by
 * frame name, the closed form of every model family and the front ends that add the
 * installation, tool and work frames of the parameter store (ka_robot_param.h).
 *
 * Joint vectors are machine angles in radians (model angle = machine + DH offset) unless an
 * angle mode says otherwise. Angle mode: exactly "modeling" takes the angles as model angles;
 * any other string (the library passes "machine"; a null pointer counts the same) adds the
 * DH offsets first.
 *
 * Frame names: 0 arm base, n flange, t tool, b installation base, w work frame. With F the
 * base-to-flange product, T the tool matrix, I the installation matrix and W the stored work
 * matrix (base to work coordinates): "T0n" F, "T0t" F*T, "Tbn" I*F, "Tbt" I*F*T, "Twn" W*I*F,
 * "Twt" W*I*F*T, "T02" / "T05" / "T06" the products of the first 2 / 5 / 6 links; any other
 * name (compared exactly, case-sensitive) W*I.
 *
 * Model code 4 (QuellC): the closed forms and the front ends built on them add a half turn
 * to joints 5 and 6; the chain, forward_kinematics_double_arm, the Jacobians and the
 * singularity tests follow the stored offsets only (see ka_robot_param.h).
 *
 * A null joint vector: the closed forms and the front ends return their all-zero record
 * (header included); the chain takes every joint transform as the identity.
 *
 * Threads: everything here reads the one process-wide store; kin_universal_kinematics_Tn
 * also refreshes three process-wide partial products. Callers serialise their calls. (Inside
 * the library each routine has a twin that takes an explicit model record instead.)
 */
#ifndef KA_KINEMATICS_H
#define KA_KINEMATICS_H

#include "ka_export.h"
#include "ka_robot_param.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

/* Output kind of the closed forms and of forward_kinematics_double_arm. */
enum {
  KA_FK_KIND_TRANSFORM = 0, /* 4x4 homogeneous transform */
  KA_FK_KIND_ROTATION = 1,  /* 3x3 rotation in the upper-left block, other elements 0 */
  KA_FK_KIND_POSITION = 2   /* 3x1 position in column 0, other elements 0 */
  /* closed forms: any other kind gives a 0x0 record of zeros */
};

/* Tool position. */
typedef struct fk_position_t {
  float x, y, z; /* m */
} fk_position_t;

/* One transform as a pose and as a matrix. */
typedef struct fk_pose_matrix_t {
  pose_t pose;
  matrix4_t matrix;
} fk_pose_matrix_t;

/* ---- link transforms and the named chain ------------------------------------------------ */

/* Modified-DH transform of link i (0-based, 0-7) at joint angle theta[i] (used unchanged).
 * Twists within 1e-5 of 0, +-pi/2 and +-pi give exact zeros and ones. An index outside 0-7
 * gives the 4x4 identity. */
KA_API matrix4_t kin_get_MDH_Ti(int i, const dh_params_t* dh, const float* theta);
/* The same in the standard convention. */
KA_API matrix4_t kin_get_SDH_Ti(int i, const dh_params_t* dh, const float* theta);
/* The transform named `name` for q (dof entries) in angle mode `mode`; refreshes the
 * partial products "T02", "T05", "T06" (kept when the model has fewer joints). */
KA_API matrix4_t kin_universal_kinematics_Tn(const float* q, const char* mode, const char* name);

/* ---- closed forms per model family ---------------------------------------------------------- */

/* Base-to-flange transform of the family for machine angles q (offsets of dh added), shaped
 * by kind. Only the family's non-zero lengths and the offsets are read; twists are built in,
 * compensation is ignored. */
KA_API matrix4_t forward_kinematics_tarsa(const float* q, int kind, dh_value_t dh);  /* 0, 2, 9 */
KA_API matrix4_t forward_kinematics_velto(const float* q, int kind, dh_value_t dh);  /* 1 */
KA_API matrix4_t forward_kinematics_quellb(const float* q, int kind, dh_value_t dh); /* 3, 10 */
/* 4: adds pi to joints 5 and 6. */
KA_API matrix4_t forward_kinematics_quellc(const float* q, int kind, dh_value_t dh);
KA_API matrix4_t forward_kinematics_nimb(const float* q, int kind, dh_value_t dh); /* 5, 6, 8 */
KA_API matrix4_t forward_kinematics_holl(const float* q, int kind, dh_value_t dh); /* 7, 11 */

/* ---- front ends (store model, DH and frames) ---------------------------------------------- */

/* F: arm base to flange. */
KA_API matrix4_t forward_kinematics_e(const float* q);
/* I*F: installation base to flange. */
KA_API matrix4_t forward_kinematics_world_to_flange(const float* q);
/* Rotation (3x3) of W*I*F: flange orientation in the work frame. */
KA_API matrix4_t forward_kinematics_rotate_flange(const float* q);
/* Rotation (3x3) of W*I*F*T: tool orientation in the work frame. */
KA_API matrix4_t forward_kinematics_rotate(const float* q);
/* Position of W*I*F*T: tool in the work frame. */
KA_API fk_position_t forward_kinematics_pos(const float* q);
/* Position of I*F*T: tool in the installation base (work frame ignored). */
KA_API fk_position_t forward_kinematics_pos_calibration(const float* q);
/* I*F*T and its pose. */
KA_API fk_pose_matrix_t forward_kinematics_for_unity(const float* q);
/* Pose of W*I*F*T: tool in the work frame. */
KA_API pose_t forward_kinematics(const float* q);
/* Flange of a second arm mounted on the first: chain "T0n" times the modified-DH link of
 * entry 8 (index 7) of dh at zero angle (its offset is not used); kind 1 rotation, 2
 * position, anything else the 4x4 transform. */
KA_API matrix4_t forward_kinematics_double_arm(const float* q, int kind, dh_params_t dh);

KA_EXTERN_C_END

KA_STATIC_ASSERT(sizeof(fk_position_t) == 12 && sizeof(fk_pose_matrix_t) == 108,
                 "fk record layout");

#endif
