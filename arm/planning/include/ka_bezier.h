/* Cubic Bezier transitions of the planner: control points in position, orientation and joint
 * space, evaluation and derivatives, arc length by adaptive Simpson integration (at most 30
 * levels deep), the parameter for a given arc length, and velocity conversion between joint
 * and Cartesian space at a transition's end points.
 *
 * The inner control points of the current transition are process-wide (one set; every
 * control-point call replaces them): set the transition's points before measuring or walking
 * it. Host control-loop thread only. Quaternions are four floats w, x, y, z.
 */
#ifndef KA_BEZIER_H
#define KA_BEZIER_H

#include <stdint.h>

#include "ka_export.h"
#include "ka_plan.h"
#include "ka_quaternion.h"
#include "ka_safety_geometry.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

typedef struct bezier_length_t {
  float position; /* m */
  float angle;    /* rad */
} bezier_length_t;

KA_API void calculateControlPoint(pose_t start, pose_t start_vel, pose_t end, pose_t end_vel);
KA_API void calculateControlPoint_position(point3_t p0, point3_t vs, point3_t p3, point3_t ve);
KA_API void calculateControlPoint_attitude(const float* q0, point3_t ws, const float* q3,
                                           point3_t we);
KA_API void calculateControlPoint_joint(const float* q0, const float* vs, const float* q3,
                                        const float* ve);
KA_API point3_t calculateBezierPoint_position(point3_t p0, point3_t p3, float u);
/* The quaternion at u (u above 0.99999 evaluates at 1). */
KA_API quat_t calculateBezierPoint_attitude(const float* q0, const float* q3, float u);
KA_API float calculateBezierPoint_joint(int i, float a, float b, float u);
KA_API quat_t cubic_bezier_quat(const float* q0, const float* q1, const float* q2, const float* q3,
                                float u);
KA_API float Derivative_Bezier(point3_t p0, point3_t p3, float u);
KA_API float DerivativeNorm(point3_t p0, point3_t p3, float u);
KA_API float secondDerivativeNorm(point3_t p0, point3_t p3, float u);
/* Angular rate of the orientation curve (the distance between orientations 0.005 either side,
 * kept as the angle between them). */
KA_API float derivative_bezier_attitude(const float* q0, const float* q3, float u);

KA_API float simpsonIntegration_bezier_position(point3_t p0, point3_t p3, float a, float b,
                                                float eps);
KA_API float simpsonIntegration_bezier_position_length(point3_t p0, point3_t p3, point3_t vs,
                                                       point3_t ve, float a, float b);
/* The curve point at arc length s (m) on the control points already set; a Newton step that
 * leaves [0, 1] is clamped into it, an extrapolation past the end continues from the last
 * Newton iterate. */
KA_API point3_t accelerated_newton_raphson(int max_iter, point3_t p0, point3_t p3, float u_init,
                                           point3_t unused, float s, float tol);
KA_API point3_t newton_raphson(int n, point3_t p0, point3_t p3, float u, point3_t q, float s,
                               float tol);
/* Aitken's extrapolation of x0, x1, x2: x0 - (x1 - x0)^2 / (x0 + x2 - 2 x1). */
KA_API float aitken_acceleration(float x0, float x1, float x2);
KA_API float simpsonIntegration_bezier_attitude(const float* q0, const float* q3, float a, float b,
                                                float eps);
KA_API float simpsonIntegration_bezier_attitude_length(const float* q0, const float* q3,
                                                       point3_t ws, point3_t we);
KA_API bezier_length_t calculateBezierLength(pose_t start, pose_t end, pose_t start_vel,
                                             pose_t end_vel);
KA_API float calculateBezierLength_position(point3_t p0, point3_t p3, point3_t vs, point3_t ve);
KA_API float calculateBezierLength_attitude(const float* q0, const float* q3, point3_t ws,
                                            point3_t we);
KA_API void calculateBezierLength_joint(const float* q0, const float* q3, const float* vs,
                                        const float* ve, float* out);

/* Cartesian length estimate of a joint move: the two chords through the tool centre point of
 * the joint midpoint. */
KA_API float length_joint(const float* qa, const float* qb, point3_t pa, point3_t pb);
KA_API float length_2joint(const float* a, const float* b);
/* Distance of two Euler triples, each negative component taken plus 2 pi. */
KA_API float length_euler(point3_t e1, point3_t e2);
KA_API float distance(point3_t a, point3_t b);
/* Velocity record (linear in position, angular in Euler) of joint velocity dq at q. */
KA_API void dq2dpos(pose_t* out, const float* q, const float* dq);
/* Boundary velocity of a joint segment at end point a + 1 of the plan (read, not copied): scales
 * dq in place to the planned path speed, writes the slerp rate to *rate and returns the
 * quaternion rate. */
KA_API quat_t dpos2dq(int a, float* dq, float* rate, const trajectory_plan_t* plan);

KA_EXTERN_C_END

#endif
