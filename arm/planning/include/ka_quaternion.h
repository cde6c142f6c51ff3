/* Quaternion functions of the planner: products, spherical interpolation and its derivative,
 * conversions between quaternion rates and angular velocity. Quaternions are scalar first
 * (quat_t); no function normalises its inputs. Every arc cosine is taken of a value clamped
 * into [-1, 1], so nearly equal unit quaternions never give NaN. No state; any thread.
 */
#ifndef KA_QUATERNION_H
#define KA_QUATERNION_H

#include "ka_export.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

/* An angular velocity, rad/s. */
typedef struct angular_velocity_t {
  float x, y, z;
} angular_velocity_t;

/* Hamilton product p (x) q. */
KA_API quat_t multi_q0q1(quat_t p, quat_t q);
/* q / |q|, or the zero quaternion when |q| = 0. */
KA_API quat_t norm_quat(quat_t q);
KA_API float dot_quat(quat_t p, quat_t q);
/* The conjugate (the inverse of a unit quaternion). */
KA_API quat_t inv_quat(quat_t q);
KA_API quat_t multi_cq(float c, quat_t q);
/* Spherical interpolation from p (t = 0) to q (t = 1) the shorter way (q is negated when
 * p . q < 0). Equal or opposite inputs give p. Below about 0.05 degrees apart the blend is
 * linear, so t = 1 still reaches q. Not normalised. */
KA_API quat_t my_slerp(quat_t p, quat_t q, float t);
/* exp of the pure quaternion (0, v). */
KA_API quat_t exp_omiga(angular_velocity_t v);
/* log of a unit quaternion: (0, axis * acos(w)). */
KA_API quat_t log_quat(quat_t q);
/* Quaternion rate 1/2 q (x) (0, w). */
KA_API quat_t Veulr2Vq(angular_velocity_t w, quat_t q);
/* Angular velocity of the rate dq at q (inverse of Veulr2Vq). */
KA_API angular_velocity_t Vquat2Veulr(quat_t dq, quat_t q);
/* Rate of my_slerp(q0, q1, s / theta) at angle s travelled with rate ds (theta the slerp
 * angle, q1 taken in q0's hemisphere); the zero rate below 1e-6 rad. */
KA_API quat_t d_slerp(quat_t q0, quat_t q1, float s, float ds);
/* The rate ds whose d_slerp is closest to dq (least squares); 0 below 1e-6 rad. */
KA_API float d_slerp_vom(quat_t q0, quat_t q1, float s, quat_t dq);
/* Negates *q when r . q < 0. Null q is ignored. */
KA_API void same_direction_om(quat_t* q, quat_t r);
/* Slerp angle between r and *q (rad), negating *q when they lie in opposite hemispheres.
 * Null q gives 0. */
KA_API float length_om(quat_t* q, quat_t r);

KA_EXTERN_C_END

#endif
