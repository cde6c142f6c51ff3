// A parametric curve of the tests' own (a B-spline or a Bezier evaluated in double), sampled
// densely: the parameter of the point nearest to a set-point, the curve's length and its
// largest parametric speed.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "plan_oracle.hpp"

namespace ka::plan::oracle {

inline double dist(const V3& a, const V3& b) {
  return norm(sub(a, b));
}

class SampledCurve {
 public:
  SampledCurve(std::function<V3(double)> at, int samples = 20000)
      : at_(std::move(at)), n_(samples) {
    for (int k = 0; k <= n_; ++k) pts_.push_back(at_(static_cast<double>(k) / n_));
  }
  V3 at(double u) const { return at_(u); }
  double length() const {
    double l = 0;
    for (int k = 1; k <= n_; ++k) l += dist(pts_[k], pts_[k - 1]);
    return l;
  }
  // Largest |C'(u)| (chords of the samples).
  double max_speed() const {
    double m = 0;
    for (int k = 1; k <= n_; ++k) m = std::max(m, dist(pts_[k], pts_[k - 1]) * n_);
    return m;
  }
  // Largest |C''(u)| (second differences of the samples).
  double max_accel() const {
    double m = 0;
    for (int k = 1; k < n_; ++k) {
      V3 d;
      for (int i = 0; i < 3; ++i) d[i] = pts_[k + 1][i] - 2 * pts_[k][i] + pts_[k - 1][i];
      m = std::max(m, dist(d, V3{0, 0, 0}) * n_ * n_);
    }
    return m;
  }
  // |C'(u)| by a central difference.
  double speed(double u) const {
    const double h = 1e-6, a = std::max(0.0, u - h), b = std::min(1.0, u + h);
    return dist(at_(b), at_(a)) / (b - a);
  }
  // The parameter of the point nearest to x within [lo, hi] of the parameter; its distance.
  double nearest(const V3& x, double lo, double hi, double* distance) const {
    lo = std::clamp(lo, 0.0, 1.0), hi = std::clamp(hi, 0.0, 1.0);
    int best = static_cast<int>(lo * n_);
    for (int k = best; k <= static_cast<int>(std::ceil(hi * n_)) && k <= n_; ++k)
      if (dist(pts_[k], x) < dist(pts_[best], x)) best = k;
    // Golden-section refinement between the neighbouring samples.
    double a = std::max(0.0, (best - 1.0) / n_), b = std::min(1.0, (best + 1.0) / n_);
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 60; ++i) {
      const double c = b - g * (b - a), d = a + g * (b - a);
      if (dist(at_(c), x) < dist(at_(d), x))
        b = d;
      else
        a = c;
    }
    const double u = (a + b) / 2;
    *distance = dist(at_(u), x);
    return u;
  }

 private:
  std::function<V3(double)> at_;
  int n_;
  std::vector<V3> pts_;
};

}  // namespace ka::plan::oracle
