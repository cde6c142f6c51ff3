// Cubic B-spline runs through spline targets. Fixed buffers only: a run is at most the plan's
// 300 points, so nothing is allocated.
#include "ka_nurbs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plan.hpp"
#include "segment_kinds.hpp"

KA_API float u_before = 0.0f;

namespace ka::plan {
namespace {

struct Work {
  float knots[KA_NURBS_WORK];
  point3_t ctrl[KA_NURBS_WORK];
};
Work& work() {
  static Work w{};
  return w;
}

bool run_fits(int n, int s, int c = 0) {
  return n >= 3 && s >= 0 && c >= 0 && s + n <= KA_PLAN_SEGMENTS &&
         s + 2 * c + n + 2 <= kSplineControls;
}

float dist(point3_t a, point3_t b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}
point3_t lerp(point3_t a, point3_t b, float t) {
  return point3_t{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

// Point k of the run starting at end point s: after a closed circle, the run starts where the
// circle started.
point3_t run_point(const trajectory_plan_t& p, int s, int k) {
  int e = s + k;
  if (k == 0 && closed_circle(p, s - 1)) e = s - 1;
  const float* q = p.end_point[e].end.position;
  return point3_t{q[0], q[1], q[2]};
}

// The interpolation system of m points (3 up to a whole run) with parameter steps
// e[0 .. m-2] (e[-1] and e[m-1] are 0): the m control points x that put the curve on every
// point, its first and last two control points on the end points. Each row couples a control
// point to its two neighbours only, so the tridiagonal system is solved by elimination in
// double, without pivoting (the collocation matrix of a cubic B-spline at its knots is totally
// positive).
void solve_run(const point3_t* q, int m, const float* steps, point3_t* x) {
  double upper[KA_PLAN_SEGMENTS], rhs[KA_PLAN_SEGMENTS][3];
  auto E = [&](int k) { return k < 0 || k > m - 2 ? 0.0 : static_cast<double>(steps[k]); };
  auto ratio = [](double a, double b) { return b != 0.0 ? a / b : 0.0; };
  const auto point = [&](int i, double w, double* out) {
    out[0] = w * q[i].x, out[1] = w * q[i].y, out[2] = w * q[i].z;
  };
  upper[0] = 0.0;
  point(0, 1.0, rhs[0]);
  for (int i = 1; i < m; ++i) {
    double lower = 0.0, diag = 1.0, up = 0.0, r[3];
    if (i == m - 1) {
      point(i, 1.0, r);
    } else {
      const double d0 = E(i - 2) + E(i - 1) + E(i), d1 = E(i - 1) + E(i) + E(i + 1);
      lower = ratio(E(i) * E(i), d0);
      diag = ratio(E(i) * (E(i - 2) + E(i - 1)), d0) + ratio(E(i - 1) * (E(i) + E(i + 1)), d1);
      up = ratio(E(i - 1) * E(i - 1), d1);
      point(i, E(i - 1) + E(i), r);
    }
    const double pivot = diag - lower * upper[i - 1];
    upper[i] = ratio(up, pivot);
    for (int j = 0; j < 3; ++j) rhs[i][j] = ratio(r[j] - lower * rhs[i - 1][j], pivot);
  }
  for (int i = m - 2; i >= 0; --i)
    for (int j = 0; j < 3; ++j) rhs[i][j] -= upper[i] * rhs[i + 1][j];
  for (int i = 0; i < m; ++i)
    x[i] = point3_t{static_cast<float>(rhs[i][0]), static_cast<float>(rhs[i][1]),
                    static_cast<float>(rhs[i][2])};
}

void load_run(int s, int n, int c) {
  Work& w = work();
  const SplineStores& st = spline_stores();
  std::memset(&w, 0, sizeof w);
  for (int k = 0; k < n; ++k) w.knots[3 + k] = st.knots_plan[s + k];
  for (int k = n + 3; k <= n + 5; ++k) w.knots[k] = 1.0f;
  for (int k = 0; k < n + 2; ++k) {
    const float* q = st.p_control_plan[s + 2 * c + k];
    w.ctrl[k] = point3_t{q[0], q[1], q[2]};
  }
}

float basis(int i, int k, const float* t, float u) {
  if (k == 0) return (t[i] <= u && u <= t[i + 1]) ? 1.0f : 0.0f;
  const float d0 = t[i + k] - t[i], d1 = t[i + k + 1] - t[i + 1];
  const float a = d0 != 0.0f ? (u - t[i]) / d0 * basis(i, k - 1, t, u) : 0.0f;
  const float b = d1 != 0.0f ? (t[i + k + 1] - u) / d1 * basis(i + 1, k - 1, t, u) : 0.0f;
  return a + b;
}

// The span of u, kept inside the loaded run so that no control point past it is read.
int span_of(int n, float u) {
  return std::clamp(check_i(n, u), 3, n + 1);
}

constexpr float kNarrowest = 1e-3f;  // of the run's parameter

// narrowest: an interval narrower than this is not halved again.
float simpson(int n, float a, float b, float eps, float narrowest, int depth) {
  const float h6 = (b - a) / 6.0f, m = (a + b) / 2.0f;
  const float fa = derivative(n, a), fm = derivative(n, m), fb = derivative(n, b);
  const float whole = h6 * (fa + 4.0f * fm + fb);
  const float halves = (h6 / 2.0f) * (fa + 4.0f * derivative(n, (a + m) / 2.0f) + fm) +
                       (h6 / 2.0f) * (fm + 4.0f * derivative(n, (m + b) / 2.0f) + fb);
  eps = std::max(eps, 1e-8f);
  // The speed comes from differences of single-precision points 1e-4 apart, whose noise keeps
  // the halves from ever agreeing to a few micrometres on a short run: an interval narrower
  // than a few such steps is not halved again (Simpson is exact to far below that noise on a
  // piece that narrow), and the depth stays capped.
  if (std::fabs(whole - halves) - eps <= 0.0f || b - a < narrowest || depth >= 30) return halves;
  return simpson(n, a, m, eps / 2.0f, narrowest, depth + 1) +
         simpson(n, m, b, eps / 2.0f, narrowest, depth + 1);
}

}  // namespace
}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API int calc_knots(int n, const trajectory_plan_t* plan, float* knots, int s) {
  if (plan == nullptr || knots == nullptr || !run_fits(n, s)) return -1;
  float chord[KA_PLAN_SEGMENTS];
  float total = 0.0f;
  for (int k = 0; k + 1 < n; ++k)
    total += chord[k] = dist(run_point(*plan, s, k + 1), run_point(*plan, s, k));
  for (int k = 0; k <= 3; ++k) knots[k] = 0.0f;
  for (int k = n + 2; k <= n + 5; ++k) knots[k] = 1.0f;
  // Coincident points only: equal steps instead of a division by zero.
  for (int k = 0; k + 3 <= n; ++k)
    knots[k + 4] =
        knots[k + 3] + (total > 0.0f ? chord[k] / total : 1.0f / static_cast<float>(n - 1));
  return 0;
}

KA_API void calc_points_ctrl_one(const point3_t* q, point3_t* out) {
  if (q == nullptr || out == nullptr) return;
  float steps[6];
  float total = 0.0f;
  for (int k = 0; k < 6; ++k) total += steps[k] = dist(q[k + 1], q[k]);
  for (float& e : steps) e = total > 0.0f ? e / total : 1.0f / 6.0f;
  out[0] = q[0];
  solve_run(q, 7, steps, out + 1);
  out[8] = q[6];
}

KA_API void pctrl_matching(const point3_t* a, const point3_t* b, point3_t* out, int k) {
  if (a == nullptr || b == nullptr || out == nullptr || k < 4) return;
  for (int i = 0; i <= k - 5; ++i) out[i] = a[i];
  for (int i = 0; i < 5; ++i) out[k - 4 + i] = b[4 + i];
}

KA_API int calc_points_ctrl_of_small(int n, const trajectory_plan_t* plan, point3_t* ctrl, int s) {
  if (n > 7) return -1;
  return calc_points_ctrl_all(n, plan, ctrl, s);
}

// The whole run in one system: seven-point windows stitched together assume the curve stops at
// each window's right end, and left runs of eight points and more up to a millimetre and more
// off their own interior points.
KA_API int calc_points_ctrl_all(int n, const trajectory_plan_t* plan, point3_t* ctrl, int s) {
  if (plan == nullptr || ctrl == nullptr || !run_fits(n, s)) return -1;
  float knots[KA_PLAN_SEGMENTS + 6];
  calc_knots(n, plan, knots, s);
  point3_t q[KA_PLAN_SEGMENTS];
  float steps[KA_PLAN_SEGMENTS];
  for (int k = 0; k < n; ++k) q[k] = run_point(*plan, s, k);
  for (int k = 0; k + 1 < n; ++k) steps[k] = knots[k + 4] - knots[k + 3];
  ctrl[0] = q[0];
  solve_run(q, n, steps, ctrl + 1);
  ctrl[n + 1] = q[n - 1];
  return 0;
}

KA_API matrix73_t matrix_m73(matrix_more_t a, matrix73_t b) {
  matrix73_t r{};
  r.rows = a.rows;
  r.cols = 3;
  const int rows = std::clamp<int>(a.rows, 0, 7), inner = std::clamp<int>(a.cols, 0, 7);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < inner; ++k) sum += static_cast<double>(a.data[i][k]) * b.data[k][j];
      r.data[i][j] = static_cast<float>(sum);
    }
  return r;
}

KA_API float basis_function(int i, int k, const float* t, float u) {
  if (t == nullptr || i < 0 || k < 0 || k > 3) return 0.0f;
  return basis(i, k, t, u);
}

KA_API int check_i(int n, float u) {
  if (u >= 0.9999999f) return n + 2;
  if (std::fabs(u) < 1e-6f) return 3;
  const float* t = work().knots;
  for (int i = 3; i <= n + 5 && i + 1 < KA_NURBS_WORK; ++i)
    if (t[i] <= u && u < t[i + 1]) return i;
  return n + 6;
}

KA_API point3_t deboor(int i, int k, float u) {
  const Work& w = work();
  if (i < 0 || i >= KA_NURBS_WORK || k < 0 || k > 3 || i - k < 0) return point3_t{0, 0, 0};
  if (k == 0) return w.ctrl[i];
  const float d = w.knots[std::min(i + 4 - k, KA_NURBS_WORK - 1)] - w.knots[i];
  const float a = d != 0.0f ? (u - w.knots[i]) / d : 0.0f;
  return lerp(deboor(i - 1, k - 1, u), deboor(i, k - 1, u), a);
}

KA_API point3_t de_boor_nurbs(int s, int n, int c, int reload, float u, point3_t end) {
  u_before = u;
  if (u >= 0.9999999f || !run_fits(n, s, c)) return end;
  // The run is loaded before its span is looked up, so a new run never uses the last one's knots.
  if (reload <= 1) load_run(s, n, c);
  return deboor(span_of(n, u), 3, u);
}

KA_API float derivative(int n, float u) {
  const double h = 1e-4, x = u;
  // Both points on the cubic piece of u's span (the piece extends smoothly past its knots, and
  // a parameter below 0 has no span of its own).
  const int span = span_of(n, u);
  auto at = [&](double v) { return deboor(span, 3, static_cast<float>(v)); };
  point3_t a, b;
  double step;
  if (std::fabs(x) <= 1e-5) {
    a = at(x + h), b = at(x), step = h;
  } else if (x >= 0.99999) {
    a = at(x), b = at(x - h), step = h;
  } else {
    a = at(x + h), b = at(x - h), step = 2 * h;
  }
  return static_cast<float>(dist(a, b) / step);
}

KA_API float simpsonIntegration(int n, float a, float b, float eps) {
  return simpson(n, a, b, eps, kNarrowest, 0);
}

KA_API float simpsonIntegration_nurbs_position_length(int s, int n, int c, float a, float b) {
  if (!run_fits(n, s, c)) return 0.0f;
  if (a == 0.0f) load_run(s, n, c);
  // 10 micrometres: an absolute tolerance of 0.0585 m let the first five samples pass, which
  // miss the slow ends of a run and under-measured it by up to a quarter, and the speed limits
  // of a spline are scaled by this length. Span by span (each one cubic piece, on which a
  // sixteenth of the span is far finer than needed), each with its share of the tolerance:
  // halving stops there at the latest, where the speed's rounding noise would keep it going.
  const float* t = work().knots;
  float sum = 0.0f;
  for (int i = 3; i <= n + 1; ++i) {
    const float lo = std::max(a, t[i]), hi = std::min(b, t[i + 1]);
    if (!(hi > lo)) continue;
    sum += simpson(n, lo, hi, 1e-5f * (hi - lo) / (b - a), (hi - lo) / 4.0f, 0);
  }
  return sum;
}

KA_API point3_t nurbs_curve(int s, int n, int c, float u, point3_t end) {
  u_before = u;
  if (static_cast<double>(u) >= 0.9999999 || !run_fits(n, s, c)) return end;
  load_run(s, n, c);
  const Work& w = work();
  const int span = span_of(n, u);
  const int first = span < 3 ? 0 : span - 3;
  point3_t sum{0, 0, 0};
  float weight = 0.0f;
  for (int j = first; j <= span + 2 && j < KA_NURBS_WORK; ++j) {
    const float b = basis(j, 3, w.knots, u);
    sum.x += b * w.ctrl[j].x, sum.y += b * w.ctrl[j].y, sum.z += b * w.ctrl[j].z;
    weight += b;
  }
  if (weight == 0.0f) return end;
  return point3_t{sum.x / weight, sum.y / weight, sum.z / weight};
}

KA_API int libalgo_get_size_of_keypoints_data(void) {
  return 0;
}

}  // extern "C"
