// Exact distance oracle for the safety tests, written independently of the library: the
// distance from a point to a segment by its closed form in long double, and the distance
// between two segments as the minimum over the first segment's parameter of that point
// distance, found by golden-section search (the function is convex, so the search converges to
// the true minimum). It includes no library header.
#pragma once

#include <algorithm>
#include <cmath>

namespace oracle {

struct P {
  long double x, y, z;
};

inline P sub(P a, P b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline long double dot(P a, P b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline P lerp(P a, P b, long double t) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

inline long double point_segment(P p, P a, P b) {
  const P d = sub(b, a);
  const long double dd = dot(d, d);
  long double t = dd > 0 ? dot(sub(p, a), d) / dd : 0;
  t = std::clamp<long double>(t, 0, 1);
  const P e = sub(p, lerp(a, b, t));
  return std::sqrt(dot(e, e));
}

inline long double segment_segment(P a, P b, P c, P d) {
  auto f = [&](long double s) { return point_segment(lerp(a, b, s), c, d); };
  const long double g = (std::sqrt(5.0L) - 1) / 2;
  long double lo = 0, hi = 1;
  long double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
  long double f1 = f(x1), f2 = f(x2);
  for (int i = 0; i < 200; ++i) {
    if (f1 < f2) {
      hi = x2, x2 = x1, f2 = f1;
      x1 = hi - g * (hi - lo), f1 = f(x1);
    } else {
      lo = x1, x1 = x2, f1 = f2;
      x2 = lo + g * (hi - lo), f2 = f(x2);
    }
  }
  return std::min({f1, f2, f(0), f(1)});
}

}  // namespace oracle
