/* Geometric primitives of the arm safety layer: points, distances between points, lines and
 * segments, the two DH link transforms, planes through three points and the clearance of
 * spheres and capsules to an axis-aligned box.
 *
 * Units: metres and radians, single precision at the interface. Every function here is pure
 * (no state, callable from any thread) except distance_p2cuboidface and isP_Cube, which share
 * the one face-distance table described below.
 *
 * Distances. Every name that computes a distance between a point and a segment or between
 * two segments (distance_p2ls, distance_ls2ls, distanceSegmentToSegment) uses one
 * implementation: the exact closest pair, worked out in double precision and rounded once.
 * It never reports two segments farther apart than they are, whatever their length, their
 * angle or how nearly parallel, horizontal or degenerate they are; a segment whose ends
 * coincide is measured as a point. isPinL takes the line parameter by projection.
 */
#ifndef KA_SAFETY_GEOMETRY_H
#define KA_SAFETY_GEOMETRY_H

#include <stdbool.h>
#include <stdint.h>

#include "ka_export.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

/* A point or a vector, metres. */
typedef struct point3_t {
  float x;
  float y;
  float z;
} point3_t;

/* Foot of a point on a line and the point's distance from it. */
typedef struct line_foot_t {
  point3_t foot;
  float distance;
} line_foot_t;

/* The plane a*x + b*y + c*z + d = 0, not normalised; (a, b, c) is its normal. */
typedef struct plane_t {
  float a;
  float b;
  float c;
  float d;
} plane_t;

/* An axis-aligned box is passed as six floats: x_min, x_max, y_min, y_max, z_min, z_max. */
#define KA_CUBOID_WORDS 6

/* ---- points, lines, segments ------------------------------------------------------------- */

KA_API float distance_p2p(point3_t a, point3_t b);
/* 1 when p, taken as a point of the line ab, lies on the segment ab (0 <= t <= 1 for the
 * projection parameter t, ends included), else 0. For a = b: 1 only when p equals a. A NaN
 * input gives 0. */
KA_API int isPinL(point3_t p, point3_t a, point3_t b);
/* Foot of p on the infinite line through a and b and the distance from p to it. For a = b the
 * foot is a and the distance |p - a|. */
KA_API line_foot_t distance_p2l(point3_t p, point3_t a, point3_t b);
/* Distance from p to the segment ab. */
KA_API float distance_p2ls(point3_t p, point3_t a, point3_t b);
/* Distance between the segments ab and cd. */
KA_API float distance_ls2ls(point3_t a, point3_t b, point3_t c, point3_t d);
/* The same distance, the segments p0-p1 and q0-q1 (one implementation serves both names). */
KA_API float distanceSegmentToSegment(point3_t p0, point3_t p1, point3_t q0, point3_t q1);

/* ---- DH link transforms -------------------------------------------------------------------- */

/* Classic convention Rz(theta) Tz(d) Tx(a) Rx(alpha); header 4 x 4. */
KA_API matrix4_t standard_dh(float theta, float d, float a, float alpha);
/* Modified (proximal) convention Rx(alpha) Tx(a) Rz(theta) Tz(d); header 4 x 4. */
KA_API matrix4_t modified_dh(float theta, float d, float a, float alpha);
/* The 4 x 4 identity. */
KA_API matrix4_t T_eye(void);

/* ---- planes ---------------------------------------------------------------------------------- */

/* Normal (p2 - p1) x (p3 - p1) and d = -normal . p1. */
KA_API plane_t getPlaneFromPoints(point3_t p1, point3_t p2, point3_t p3);
/* +1 or -1 by the sign of a*x + b*y + c*z + d; 0 on the plane or for NaN. */
KA_API int getPointSideOfPlane(point3_t p, plane_t plane);
/* Unsigned distance; a zero normal gives a non-finite value. */
KA_API float pointToPlaneDistance(point3_t p, plane_t plane);
/* 1 when the sphere (p, r) is clear of the plane (distance > r), else 0. */
KA_API int is_point_to_plane(point3_t p, float r, plane_t plane);
/* 1 when the three points span no plane (cross product exactly zero), else 0. */
KA_API int isCoplanar(point3_t p1, point3_t p2, point3_t p3);
/* Distance from p to the plane through p0 with normal n. */
KA_API float distance_p2surf(point3_t n, point3_t p0, point3_t p);

/* ---- the box ----------------------------------------------------------------------------------
 */

/* Distances from p to the six face rectangles of the box, kept in one table of the library in
 * the order z_max, z_min, x_max, x_min, y_min, y_max for isP_Cube. Null cuboid: nothing done.
 * The table is shared: not to be called from two threads at once. */
KA_API void distance_p2cuboidface(const float* cuboid, point3_t p);
/* Gap between the sphere (p, r) and the nearest face of the box, inside or outside it, at
 * most 1.0 (refreshes the face table). Null cuboid: 1.0. */
KA_API float isP_Cube(const float* cuboid, point3_t p, float r);
/* Smallest gap between the capsule (segment ab, radius r) and the twelve edges of the box,
 * at most 1.0. Faces are not measured. Null cuboid: 1.0. */
KA_API float isLink2CuboidCollision(const float* cuboid, float r, point3_t a, point3_t b);

/* ---- vectors ----------------------------------------------------------------------------------
 */

/* u x v; a null pointer counts as the zero vector. */
KA_API point3_t crossProduct(const point3_t* u, const point3_t* v);
KA_API float dotProduct(point3_t u, point3_t v);
/* *out = u - v; null out: nothing. */
KA_API void V1ReduceV2(point3_t* out, point3_t u, point3_t v);
/* out[0..2] = in[0..2] / |in|; a zero vector gives non-finite values; null: nothing. */
KA_API void vector2norm(const float* in, float* out);
/* |a - b| < 1e-6 (difference in single precision). */
KA_API bool IsEqual(float a, float b);

KA_EXTERN_C_END

KA_STATIC_ASSERT(sizeof(point3_t) == 12 && sizeof(line_foot_t) == 16 && sizeof(plane_t) == 16,
                 "safety geometry record layout");

#endif
