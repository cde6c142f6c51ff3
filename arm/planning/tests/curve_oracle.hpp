// Curves of the tests' own, in double: a cubic B-spline run through its points (Cox-de Boor
// basis, chord-length knots, its control points by a dense solve of the interpolation
// conditions), and any parametric curve (a B-spline, a Bezier) sampled densely: the parameter
// of the point nearest to a set-point, the curve's length and its largest parametric speed.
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

// Cubic B-spline basis (textbook Cox-de Boor: half-open spans, the last one closed).
inline double basis(int i, int k, const std::vector<double>& t, double u) {
  if (k == 0) {
    const bool last = u == t.back() && t[i] < t[i + 1] && t[i + 1] == t.back();
    return (t[i] <= u && u < t[i + 1]) || last ? 1.0 : 0.0;
  }
  double r = 0.0;
  if (t[i + k] != t[i]) r += (u - t[i]) / (t[i + k] - t[i]) * basis(i, k - 1, t, u);
  if (t[i + k + 1] != t[i + 1])
    r += (t[i + k + 1] - u) / (t[i + k + 1] - t[i + 1]) * basis(i + 1, k - 1, t, u);
  return r;
}

// One run's curve: chord-length knots over its n points, n + 2 control points whose first two
// and last two sit on the end points (the curve leaves and reaches them at rest).
struct RunCurve {
  std::vector<V3> pts;
  std::vector<double> t;  // n + 6 knots
  std::vector<V3> ctrl;   // n + 2
  // The knot span of u (3 .. n + 1).
  int span(double u) const {
    const int n = static_cast<int>(pts.size());
    const auto it = std::upper_bound(t.begin() + 3, t.begin() + n + 2, u);
    return std::clamp(static_cast<int>(it - t.begin()) - 1, 3, n + 1);
  }
  V3 at(double u) const {
    // Only the four basis functions of u's span are not zero: the Cox-de Boor triangle of
    // that span, built up degree by degree.
    const int sp = span(u);
    double b[4] = {1, 0, 0, 0}, left[4], right[4];
    for (int k = 1; k <= 3; ++k) {
      left[k] = u - t[sp + 1 - k];
      right[k] = t[sp + k] - u;
      double saved = 0;
      for (int r = 0; r < k; ++r) {
        const double f = b[r] / (right[r + 1] + left[k - r]);
        b[r] = saved + right[r + 1] * f;
        saved = left[k - r] * f;
      }
      b[k] = saved;
    }
    V3 p{0, 0, 0};
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 3; ++i) p[i] += b[j] * ctrl[sp - 3 + j][i];
    return p;
  }
};

inline RunCurve chord_run(const std::vector<V3>& pts) {
  RunCurve r;
  r.pts = pts;
  const int n = static_cast<int>(pts.size());
  double total = 0;
  for (int k = 0; k + 1 < n; ++k) total += norm(sub(pts[k + 1], pts[k]));
  r.t.assign(n + 6, 0.0);
  for (int k = n + 2; k < n + 6; ++k) r.t[k] = 1.0;
  double acc = 0;
  for (int k = 1; k + 1 < n; ++k) r.t[3 + k] = (acc += norm(sub(pts[k], pts[k - 1]))) / total;
  r.ctrl.assign(n + 2, V3{});
  r.ctrl[0] = r.ctrl[1] = pts[0];
  r.ctrl[n] = r.ctrl[n + 1] = pts[n - 1];
  return r;
}

// The interior control points that make the curve pass through every point of the whole run:
// a dense solve of the interpolation conditions at the interior knots (Gaussian elimination
// with partial pivoting, then back substitution).
inline void interpolate(RunCurve& r) {
  const int n = static_cast<int>(r.pts.size()), m = n - 2;
  std::vector<std::vector<double>> a(m, std::vector<double>(m + 3, 0.0));
  for (int row = 0; row < m; ++row) {
    const int k = row + 1;
    const double u = r.t[3 + k];
    V3 rhs = r.pts[k];
    for (int j : {0, 1, n, n + 1}) {
      const double b = basis(j, 3, r.t, u);
      for (int i = 0; i < 3; ++i) rhs[i] -= b * r.ctrl[j][i];
    }
    for (int j = 2; j <= n - 1; ++j)
      if (std::abs(j - (k + 2)) <= 3) a[row][j - 2] = basis(j, 3, r.t, u);
    for (int i = 0; i < 3; ++i) a[row][m + i] = rhs[i];
  }
  for (int c = 0; c < m; ++c) {
    int piv = c;
    for (int row = c + 1; row < m; ++row)
      if (std::fabs(a[row][c]) > std::fabs(a[piv][c])) piv = row;
    std::swap(a[c], a[piv]);
    for (int row = c + 1; row < m; ++row) {
      if (a[row][c] == 0.0) continue;
      const double f = a[row][c] / a[c][c];
      for (int col = c; col < m + 3; ++col) a[row][col] -= f * a[c][col];
    }
  }
  for (int c = m - 1; c >= 0; --c)
    for (int i = 0; i < 3; ++i) {
      double x = a[c][m + i];
      for (int col = c + 1; col < m; ++col) x -= a[c][col] * r.ctrl[col + 2][i];
      r.ctrl[c + 2][i] = x / a[c][c];
    }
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
    for (int i = 0; i < 40; ++i) {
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
