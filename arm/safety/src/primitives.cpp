// Pure geometric primitives: points, lines, segments, DH links, planes, the box, vectors.
#include <algorithm>
#include <cmath>

#include "distance.hpp"
#include "ka_safety.h"
#include "primitives.hpp"

namespace ka::safety {

// Measures points, segments and capsules against planes and an axis-aligned box given as six
// bounds (x, y, z, low before high), and builds single DH transforms. The functions in the
// namespace take the box pointer unchecked; the C exports below either pass their arguments on or
// do a short sum themselves, and those that take pointers test them for null. Nothing is stored
// between calls, so they can come in any order. Results differ in sense: some are distances or
// gaps, others are 0 or 1 flags, so check the return value before using one as a condition.
FaceDistances face_distances(const float* cuboid, const point3_t& p) {
  // Excess of p beyond the box along each axis: 0 inside the slab, bounds included.
  auto excess = [](float v, float lo, float hi) -> float {
    if (v >= lo && v <= hi) return 0.0f;
    return lo - v > v - hi ? lo - v : v - hi;  // NaN stays NaN
  };
  const float ex = excess(p.x, cuboid[0], cuboid[1]);
  const float ey = excess(p.y, cuboid[2], cuboid[3]);
  const float ez = excess(p.z, cuboid[4], cuboid[5]);
  // Joins the excess along the face's two in-plane axes with the offset along its normal. For the
  // unit box and p = (2, 0.5, 0.5), ex is 1 and the others 0: x_max gives 1, x_min 2 and z_max
  // sqrt(1 + 0.25) = 1.118.
  auto face = [](float eu, float ev, float dw) { return std::sqrt(eu * eu + ev * ev + dw * dw); };
  return {{face(ex, ey, p.z - cuboid[5]), face(ex, ey, p.z - cuboid[4]),
           face(ey, ez, p.x - cuboid[1]), face(ey, ez, p.x - cuboid[0]),
           face(ex, ez, p.y - cuboid[2]), face(ex, ez, p.y - cuboid[3])}};
}

// The gap is to the surface, from either side: at the centre of a 1 m cube, r = 0.1 gives 0.4.
// inside_box tells the two sides apart.
float sphere_box_gap(const float* cuboid, const point3_t& p, float r) {
  const FaceDistances f = face_distances(cuboid, p);
  float c = 1.0f;
  for (float v : f.d) c = lower(c, v - r);
  return c;
}

float capsule_edges_gap(const float* cuboid, float r, const point3_t& a, const point3_t& b) {
  const float x0 = cuboid[0], x1 = cuboid[1], y0 = cuboid[2], y1 = cuboid[3];
  const float z0 = cuboid[4], z1 = cuboid[5];
  // One sum tests all thirteen inputs, because a NaN or infinity in any term leaves it non-finite.
  if (!std::isfinite(a.x + a.y + a.z + b.x + b.y + b.z + r + x0 + x1 + y0 + y1 + z0 + z1))
    return std::nanf("");
  // Corners of the top and the bottom rectangle, in the same order around.
  const point3_t top[4] = {{x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {x0, y0, z1}};
  const point3_t bottom[4] = {{x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {x0, y0, z0}};
  // An edge is measured only when the gap between its bounding box and the capsule axis's
  // bounding box (a lower bound of their distance) could beat the nearest edge so far; gaps
  // of a metre or more do not count (the result is capped at 1.0).
  // Inputs are finite from here on, so plain comparisons serve as min and max.
  const double lo[3] = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
  const double hi[3] = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
  // Starts just past the cap once r is taken off, so an edge skipped at this bound cannot change
  // the result. With r = 0.05 it is 1.050001: an edge 1.2 away is skipped and the function returns
  // 1.0.
  double nearest = 1.0 + static_cast<double>(r) + 1e-6;
  auto edge = [&](const point3_t& p, const point3_t& q) {
    const double plo[3] = {std::min(p.x, q.x), std::min(p.y, q.y), std::min(p.z, q.z)};
    const double phi[3] = {std::max(p.x, q.x), std::max(p.y, q.y), std::max(p.z, q.z)};
    double gap2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      // At most one of the two differences is positive, the space between the ranges; overlapping
      // ranges give 0.
      const double g = std::max(0.0, std::max(plo[k] - hi[k], lo[k] - phi[k]));
      gap2 += g * g;
    }
    // Comparing squares saves a root but needs nearest to be non-negative, as it is for r >= 0.
    if (gap2 >= nearest * nearest) return;
    nearest = std::min(nearest, segment_segment(v3(a), v3(b), v3(p), v3(q)));
  };
  for (int i = 0; i < 4; ++i) {
    // Wraps so that the last corner joins the first and both rectangles close.
    const int j = (i + 1) % 4;
    edge(top[i], top[j]);
    edge(top[i], bottom[i]);
    edge(bottom[i], bottom[j]);
  }
  // Negative once an edge lies within r of the axis: 0.02 away with r = 0.05 gives -0.03.
  return lower(1.0f, static_cast<float>(nearest) - r);
}

// A NaN coordinate fails its comparisons, so such a point counts as not inside.
bool inside_box(const float* cuboid, const point3_t& p) {
  return p.x >= cuboid[0] && p.x <= cuboid[1] && p.y >= cuboid[2] && p.y <= cuboid[3] &&
         p.z >= cuboid[4] && p.z <= cuboid[5];
}

// Takes each axis in turn as the face normal w, finds where the segment crosses the two face
// planes, and tests that crossing against the bounds on u and v. For the unit box, (0.5, 0.5, -1)
// to (0.5, 0.5, 0.5) crosses z = 0 at t = 0.667, within bounds, so the answer is 0.
int segment_meets_box_surface(const point3_t& p0, const point3_t& p1, const float* cuboid) {
  const float a0[3] = {p0.x, p0.y, p0.z}, a1[3] = {p1.x, p1.y, p1.z};
  // Axis w with its two other axes u, v: z (x, y), y (x, z), x (y, z).
  static constexpr int order[3][3] = {{2, 0, 1}, {1, 0, 2}, {0, 1, 2}};
  for (const auto& axes : order) {
    const int w = axes[0], u = axes[1], v = axes[2];
    const float umin = cuboid[2 * u], umax = cuboid[2 * u + 1];
    const float vmin = cuboid[2 * v], vmax = cuboid[2 * v + 1];
    for (int side = 0; side < 2; ++side) {
      const float f = cuboid[2 * w + side];
      // A segment parallel to the face would divide by zero below.
      if (a0[w] != a1[w]) {
        const float t = (f - a0[w]) / (a1[w] - a0[w]);
        if (t >= 0.0f && t <= 1.0f) {
          const float pu = a0[u] + t * (a1[u] - a0[u]);
          const float pv = a0[v] + t * (a1[v] - a0[v]);
          if (pu >= umin && pu <= umax && pv >= vmin && pv <= vmax) return 0;
        }
      }
      if (a0[w] == f && a0[u] >= umin && a1[u] <= umax && a0[v] >= vmin && a1[v] <= vmax) return 0;
    }
  }
  // Also the answer for a segment strictly inside the box, which reaches no face.
  return 1;
}

// The normal is not scaled to unit length, and its direction follows the order of the points:
// (0,0,1), (1,0,1), (0,1,1) give n = (0,0,1), d = -1, and swapping the last two flips both signs.
// Collinear points give a zero normal.
plane_t plane_from_points(const point3_t& p1, const point3_t& p2, const point3_t& p3) {
  const point3_t u{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
  const point3_t v{p3.x - p1.x, p3.y - p1.y, p3.z - p1.z};
  const point3_t n = cross3(u, v);
  return {n.x, n.y, n.z, -n.x * p1.x - n.y * p1.y - n.z * p1.z};
}

// Dividing by the normal's length makes up for unscaled coefficients. A zero normal with d = 0
// gives 0/0, a NaN.
float plane_distance(const point3_t& p, const plane_t& pl) {
  return std::fabs(pl.a * p.x + pl.b * p.y + pl.c * p.z + pl.d) /
         std::sqrt(pl.a * pl.a + pl.b * pl.b + pl.c * pl.c);
}

// Compares with exact zero, without tolerance; a NaN also gives 0.
int plane_side(const point3_t& p, const plane_t& pl) {
  const float s = pl.a * p.x + pl.b * p.y + pl.c * p.z + pl.d;
  return s > 0.0f ? 1 : (s < 0.0f ? -1 : 0);
}

// The conventions differ in where a is applied: modified shifts along x before the theta turn,
// standard after it. With theta = 90 degrees, a = 0.5 and d = alpha = 0, the translation is (0.5,
// 0, 0) for modified and (0, 0.5, 0) for standard.
matrix4_t dh_link(bool modified, float theta, float d, float a, float alpha) {
  const float ct = std::cos(theta), st = std::sin(theta);
  const float ca = std::cos(alpha), sa = std::sin(alpha);
  matrix4_t m{};
  m.rows = 4;
  m.cols = 4;
  if (modified) {
    m.data[0][0] = ct, m.data[0][1] = -st, m.data[0][2] = 0.0f, m.data[0][3] = a;
    m.data[1][0] = st * ca, m.data[1][1] = ct * ca, m.data[1][2] = -sa, m.data[1][3] = -sa * d;
    m.data[2][0] = st * sa, m.data[2][1] = ct * sa, m.data[2][2] = ca, m.data[2][3] = ca * d;
  } else {
    m.data[0][0] = ct, m.data[0][1] = -ca * st, m.data[0][2] = sa * st, m.data[0][3] = a * ct;
    m.data[1][0] = st, m.data[1][1] = ca * ct, m.data[1][2] = -sa * ct, m.data[1][3] = a * st;
    m.data[2][0] = 0.0f, m.data[2][1] = sa, m.data[2][2] = ca, m.data[2][3] = d;
  }
  m.data[3][3] = 1.0f;
  return m;
}

}  // namespace ka::safety

using namespace ka::safety;

extern "C" {

KA_API float distance_p2p(point3_t a, point3_t b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Tests only whether the foot of p falls between a and b, not whether p lies on the line: (0.5, 3,
// 0) against (0,0,0) to (1,0,0) gives 1.
KA_API int isPinL(point3_t p, point3_t a, point3_t b) {
  const V3 vp = v3(p), va = v3(a), vb = v3(b);
  const double t = foot_parameter(vp, va, vb);
  if (std::isnan(t)) return (vp.x == va.x && vp.y == va.y && vp.z == va.z) ? 1 : 0;
  return (t >= 0.0 && t <= 1.0) ? 1 : 0;
}

KA_API line_foot_t distance_p2l(point3_t p, point3_t a, point3_t b) {
  const V3 vp = v3(p), va = v3(a), vb = v3(b);
  double t = foot_parameter(vp, va, vb);
  if (std::isnan(t)) t = 0.0;  // a = b: the foot is a
  // t is not clamped, so the foot may lie beyond a or b on the infinite line.
  const V3 f = va + t * (vb - va);
  line_foot_t r;
  r.foot = {static_cast<float>(f.x), static_cast<float>(f.y), static_cast<float>(f.z)};
  r.distance = static_cast<float>(norm(vp - f));
  return r;
}

KA_API float distance_p2ls(point3_t p, point3_t a, point3_t b) {
  return point_segment(p, a, b);
}

KA_API float distance_ls2ls(point3_t a, point3_t b, point3_t c, point3_t d) {
  return segment_segment(a, b, c, d);
}

KA_API float distanceSegmentToSegment(point3_t p0, point3_t p1, point3_t q0, point3_t q1) {
  return segment_segment(p0, p1, q0, q1);
}

KA_API matrix4_t standard_dh(float theta, float d, float a, float alpha) {
  return dh_link(false, theta, d, a, alpha);
}

KA_API matrix4_t modified_dh(float theta, float d, float a, float alpha) {
  return dh_link(true, theta, d, a, alpha);
}

KA_API matrix4_t T_eye(void) {
  matrix4_t m{};
  m.rows = 4;
  m.cols = 4;
  for (int i = 0; i < 4; ++i) m.data[i][i] = 1.0f;
  return m;
}

KA_API plane_t getPlaneFromPoints(point3_t p1, point3_t p2, point3_t p3) {
  return plane_from_points(p1, p2, p3);
}

KA_API int getPointSideOfPlane(point3_t p, plane_t plane) {
  return plane_side(p, plane);
}

KA_API float pointToPlaneDistance(point3_t p, plane_t plane) {
  return plane_distance(p, plane);
}

// 1 means strictly farther than r; touching gives 0, and so does the NaN from a degenerate plane.
KA_API int is_point_to_plane(point3_t p, float r, plane_t plane) {
  return plane_distance(p, plane) > r ? 1 : 0;
}

// Gives 1 when the cross product is exactly zero, that is for collinear or coincident points such
// as (0,0,0), (1,1,1), (2,2,2).
KA_API int isCoplanar(point3_t p1, point3_t p2, point3_t p3) {
  const point3_t u{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
  const point3_t v{p3.x - p1.x, p3.y - p1.y, p3.z - p1.z};
  const point3_t n = cross3(u, v);
  return (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) ? 1 : 0;
}

// Moves p along n onto the plane through p0. n need not be a unit vector: n = (0,0,2), p0 at the
// origin and p = (0,0,3) give t = -1.5 and distance 3.
KA_API float distance_p2surf(point3_t n, point3_t p0, point3_t p) {
  const float nn = n.x * n.x + n.y * n.y + n.z * n.z;
  const float t = (n.x * (p0.x - p.x) + n.y * (p0.y - p.y) + n.z * (p0.z - p.z)) / nn;
  const point3_t f{p.x + t * n.x, p.y + t * n.y, p.z + t * n.z};
  return distance_p2p(f, p);
}

// Returns a gap, not a flag; a null box reads as the 1.0 cap.
KA_API float isLink2CuboidCollision(const float* cuboid, float r, point3_t a, point3_t b) {
  if (cuboid == nullptr) return 1.0f;
  return capsule_edges_gap(cuboid, r, a, b);
}

// Zero means the segment meets the surface.
KA_API int check_intersection(point3_t p0, point3_t p1, fence_area_t area) {
  return segment_meets_box_surface(p0, p1, area.cuboid);
}

KA_API point3_t crossProduct(const point3_t* u, const point3_t* v) {
  if (u == nullptr || v == nullptr) return {0.0f, 0.0f, 0.0f};
  return cross3(*u, *v);
}

KA_API float dotProduct(point3_t u, point3_t v) {
  return u.x * v.x + u.y * v.y + u.z * v.z;
}

KA_API void V1ReduceV2(point3_t* out, point3_t u, point3_t v) {
  if (out == nullptr) return;
  *out = {u.x - v.x, u.y - v.y, u.z - v.z};
}

KA_API void vector2norm(const float* in, float* out) {
  if (in == nullptr || out == nullptr) return;
  // All three are read before any write, so in and out may be the same array.
  const float x = in[0], y = in[1], z = in[2];
  const float len = std::sqrt(x * x + y * y + z * z);
  out[0] = x / len;
  out[1] = y / len;
  out[2] = z / len;
}

// The tolerance is absolute: from 16 up, neighbouring floats are about 1.9e-6 apart, so only
// identical values pass.
KA_API bool IsEqual(float a, float b) {
  const float diff = a - b;
  return std::fabs(static_cast<double>(diff)) < 1e-6;
}

}  // extern "C"
