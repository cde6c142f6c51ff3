/* Corner blends of the planner: the largest blend distance two neighbouring segments allow,
 * the arc that rounds a corner between two lines, the points at a given distance from a corner
 * on a line, on a circle and along a joint move, and a few circle and joint-blend routines for
 * the host.
 *
 * A blend distance d is measured from the corner: along the line for lines, as a chord for
 * circles, as the distance of the tool centre point for joint moves. Joint vectors hold the
 * robot's joint count of values; tool centre points come from the forward kinematics of the
 * model in the parameter store. Host control-loop thread only. Quaternions are w, x, y, z.
 */
#ifndef KA_BLEND_H
#define KA_BLEND_H

#include <stdint.h>

#include "ka_export.h"
#include "ka_plan.h"
#include "ka_queue.h"
#include "ka_safety_geometry.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

/* The largest blend distance at a corner. flag is always 1 (planning keeps the incoming
 * segment's orientation for blend ratios of 0.8 and more only when it is 1). */
typedef struct blend_limit_t {
  float distance; /* m; not above 0.001 means no blend */
  uint8_t flag;
} blend_limit_t;

/* The arc that rounds a corner between two lines. */
typedef struct arc_blend_t {
  point3_t start;  /* where the arc leaves the incoming line */
  point3_t middle; /* midpoint of the arc */
  point3_t end;    /* where the arc joins the outgoing line */
  float q_start[4];
  float q_end[4];
  float radius; /* m; 0 when no arc can be built (collinear or coincident points) */
} arc_blend_t;

/* A blend point on a circle. */
typedef struct circle_blend_t {
  pose_t point;  /* the blend point */
  pose_t middle; /* midpoint of the part of the circle that remains, point's orientation */
  pose_t end;    /* end of the remaining part (blend at the start only; else zero) */
} circle_blend_t;

/* Centre and radius of a circle through three points (radius 0 for collinear points). */
typedef struct circle_centre_t {
  point3_t centre;
  float radius;
} circle_centre_t;

/* Frame of a circle: columns unit x (towards the start), unit y, unit z (the normal), centre. */
typedef struct circle_frame_t {
  matrix4_t frame;
  float angle;
  int32_t direction; /* +1 or -1 */
} circle_frame_t;

/* Largest blend distance at end point n - 1 (n: end points stored before the target; the
 * target's segment kind already stored at n - 1) between the segment ending there and the
 * target's segment, with margins of 3 mm (2 mm beside a circle) on both sides. Recomputes and
 * stores the circle records of circle neighbours (indices n - 2 and n - 1). prev_distance does
 * not enter the result; planning passes offset 0. n outside 3 .. 299, a null plan or target
 * give distance 0. */
KA_API blend_limit_t blend_rmax(int32_t n, trajectory_plan_t* plan, const queue_point_t* target,
                                float prev_distance, float offset, point3_t prev_start,
                                point3_t corner);
/* The arc of blend distance d at corner c between the line from a and the line to b. */
KA_API arc_blend_t straight_straight(float d, pose_t a, pose_t c, pose_t b);
/* The point d before b on the line from a to b; its orientation b's when d is below a fifth of
 * the line or the two orientations (nearly) agree, else the slerp at that point. A line of
 * length 0 gives b. */
KA_API pose_t find_blend_point_l(float d, pose_t a, pose_t b);
/* The point at chord d from the end (mode 1) or the start (mode 2) of the circle from s through
 * v to e (loop > 0: full turns); other modes give the start. The orientation follows the
 * circle's from s to e, clamped to them on a closed circle. */
KA_API circle_blend_t find_blend_point_c(int32_t mode, int32_t loop, float d, pose_t s, pose_t v,
                                         pose_t e);
/* The angle a chord d subtends on a circle of radius r: acos(1 - d^2 / (2 r^2)), the argument
 * clamped to [-1, 1] (a chord longer than the diameter gives pi); 0 for r <= 0. */
KA_API float cal_blend_ct(float d, float r);
/* |TCP((1 - s) qa + s qb) - TCP(qb)| - d. Null vectors give 0. */
KA_API float point_R(const float* qa, const float* qb, float s, float d);
/* out = the joint vector on the joint line from qa to qb whose tool centre point lies d from
 * that of qb (bisection to 1 mm, at most 60 halvings). Returns 0 (-1 for a null vector). */
KA_API int32_t find_R_point(const float* qa, const float* qb, float* out, float d);
/* Joint blend polynomial over six joints from qa at speed va through the corner qc to qb at
 * speed vb: the number of control periods of the blend, and out = the set-point of period k.
 * A zero speed or a zero side gives 0 periods and out = qa. */
KA_API int32_t cal_blend_jj(const float va[6], const float vb[6], const float qc[6],
                            const float qa[6], const float qb[6], int32_t k, float out[6]);
KA_API circle_centre_t cal_circlrcenter_r(const point3_t* p1, const point3_t* p2,
                                          const point3_t* p3);
/* The frame of the circle from p1 through p2 to p3 about centre, the angles of p2 and p3 in it
 * (in [0, 2 pi)) and the direction: +1 and p3's angle when it is the larger, else -1 and
 * p2's. */
KA_API circle_frame_t cal_circle_p(const point3_t* p1, const point3_t* p2, const point3_t* p3,
                                   const point3_t* centre);
/* *out = a x b; a null argument writes nothing. */
KA_API void calv1chachengv2(const point3_t* a, const point3_t* b, point3_t* out);

KA_EXTERN_C_END

#endif
