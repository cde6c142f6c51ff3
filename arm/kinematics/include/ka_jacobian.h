/* Geometric Jacobians and singularity tests of the arm algorithm library.
 *
 * Jacobians are matrix_more_t records of 6 rows and dof (6 or 7) columns; column j belongs to
 * joint j + 1. Rows 0-2 are the linear velocity (m/s per rad/s), rows 3-5 the angular
 * velocity (rad/s per rad/s). Angle mode as in ka_kinematics.h ("modeling" or machine).
 *
 * Model code 4: these follow the stored offsets (the generic chain), not the half turn of
 * joints 5 and 6 that the QuellC closed form adds.
 *
 * A null joint vector gives a Jacobian of zeros (6 x dof); the geometric singularity test
 * answers -1 (distance NaN) for a null joint vector or one whose first dof entries are not all
 * finite, the universal test -2 (below).
 *
 * Threads: process-wide thresholds and chain products; callers serialise their calls.
 */
#ifndef KA_JACOBIAN_H
#define KA_JACOBIAN_H

#include "ka_export.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

/* Result codes of the singularity tests. */
enum {
  KA_SINGULARITY_NONE = 0,
  KA_SINGULARITY_SHOULDER = -1, /* universal test: singular */
  KA_SINGULARITY_ELBOW = -2,    /* universal test: the decomposition failed */
  KA_SINGULARITY_WRIST = -3
};

/* Jacobian of the flange, expressed in the flange frame. */
KA_API matrix_more_t kin_calc_jacobe_Jn(const float* q, const char* mode);
/* Jacobian of the tool frame, expressed in the tool frame. */
KA_API matrix_more_t kin_calc_jacobe_Jt(const float* q, const char* mode);
/* Jacobian of the tool frame, expressed in the work frame. */
KA_API matrix_more_t kin_calc_jacobe_J0(const float* q, const char* mode);

/* Elbow and wrist windows 0.1745329 rad (10 degrees), shoulder distance 0.05 m. */
KA_API void kin_singularity_thresholds_init(void);
/* Stored without checks; a negative window disables its test. */
KA_API void kin_set_singularity_thresholds(float elbow, float wrist, float shoulder);
/* Null pointers are skipped. */
KA_API void kin_get_singularity_thresholds(float* elbow, float* wrist, float* shoulder);

/* Geometric test, in this order: -1 when the wrist point lies within the shoulder distance
 * of the plane through the base z axis and the joint-2 axis, -2 when the elbow joint (joint
 * 3, or 4 on 7-joint arms, plus a model correction) is within the elbow window of 0 or pi,
 * -3 when the wrist joint (joint 5, or 6 on 7-joint arms, its value as given) is within the
 * wrist window of 0 or pi; else 0. shoulder_distance (may be null) receives the distance. */
KA_API int kin_robot_singularity_analyse(const float* q, const char* mode,
                                         float* shoulder_distance);
/* Smallest singular value of the flange Jacobian (machine angles) against the threshold
 * (null: 0.01; a negative value is made positive, also in the caller's variable; values
 * above 1 count as 1): -1 when threshold >= smallest singular value, 0 otherwise, -2 when
 * the decomposition fails or a joint value is not finite. */
KA_API int kine_robot_universal_singularity_analyse(const float* q, float* threshold);

KA_EXTERN_C_END

#endif
