// The one point-to-segment and segment-to-segment distance of the safety layer.
//
// Inputs are the single-precision points of the capsule models, converted exactly to double;
// the closest pair is worked out in double and the distance rounded once by the caller.
// The segment distance takes the smallest of the four end-to-segment distances and, when the
// segments are not parallel, the distance of the interior pair of the two lines' common
// normal if it falls inside both segments. Every candidate is a real pair of points of the two
// segments, so rounding can only move the answer by the rounding of one pair: it never
// reports two segments much farther apart than they are, and near-parallel, axis-aligned or
// degenerate segments need no threshold.
#pragma once

#include <algorithm>
#include <cmath>

#include "ka_safety_geometry.h"

namespace ka::safety {

struct V3 {
  double x, y, z;
};

inline V3 v3(const point3_t& p) {
  return {p.x, p.y, p.z};
}
inline V3 operator-(const V3& a, const V3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator+(const V3& a, const V3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator*(double k, const V3& a) {
  return {k * a.x, k * a.y, k * a.z};
}
inline double dot(const V3& a, const V3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline double norm(const V3& a) {
  return std::sqrt(dot(a, a));
}

// Line parameter of the foot of p on the line a + t (b - a); NaN when a equals b.
inline double foot_parameter(const V3& p, const V3& a, const V3& b) {
  const V3 d = b - a;
  const double dd = dot(d, d);
  if (!(dd > 0.0)) return std::nan("");
  return dot(p - a, d) / dd;
}

// Squared distance from p to the segment ab (a point when a equals b).
inline double point_segment_sq(const V3& p, const V3& a, const V3& b) {
  const V3 d = b - a;
  const double dd = dot(d, d);
  const V3 ap = p - a;
  if (!(dd > 0.0)) return dot(ap, ap);
  const V3 e = ap - std::clamp(dot(ap, d) / dd, 0.0, 1.0) * d;
  return dot(e, e);
}

inline double point_segment(const V3& p, const V3& a, const V3& b) {
  return std::sqrt(point_segment_sq(p, a, b));
}

// Distance between the segments ab and cd. A non-finite input gives NaN (never a finite
// "clear" value).
inline double segment_segment(const V3& a, const V3& b, const V3& c, const V3& d) {
  const double e0 = point_segment_sq(a, c, d), e1 = point_segment_sq(b, c, d);
  const double e2 = point_segment_sq(c, a, b), e3 = point_segment_sq(d, a, b);
  if (std::isnan(e0 + e1 + e2 + e3)) return std::nan("");
  double best = std::min(std::min(e0, e1), std::min(e2, e3));
  const V3 u = b - a, v = d - c, w = a - c;
  const double uu = dot(u, u), vv = dot(v, v), uv = dot(u, v);
  const double den = uu * vv - uv * uv;
  if (den > 0.0) {
    const double uw = dot(u, w), vw = dot(v, w);
    const double s = (uv * vw - vv * uw) / den;
    const double t = (uu * vw - uv * uw) / den;
    if (s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0) {
      const V3 e = w + s * u - t * v;
      best = std::min(best, dot(e, e));
    }
  }
  return std::sqrt(best);
}

inline float point_segment(const point3_t& p, const point3_t& a, const point3_t& b) {
  return static_cast<float>(point_segment(v3(p), v3(a), v3(b)));
}

inline float segment_segment(const point3_t& a, const point3_t& b, const point3_t& c,
                             const point3_t& d) {
  return static_cast<float>(segment_segment(v3(a), v3(b), v3(c), v3(d)));
}

}  // namespace ka::safety
