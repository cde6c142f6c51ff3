// Half-sine acceleration profiles. A phase that changes the speed by dv at amplitude A lasts
// pi dv / (2A); every phase is cut to whole control periods and the distance the rounding
// leaves over (d_rest) is spread evenly over all periods, so the last period lands on the
// distance. A planned segment instead rounds its phases up and lowers its constant speed until
// the distance fits exactly (no rest: a rest spread over a short segment's few periods lifts the
// speed above its bound and steps it where the segment begins). Single precision as the profile
// record, with the period counts formed from the quotients the record's fields were always formed
// from (float floors, double truncations).
#include "profile.hpp"

#include <algorithm>
#include <cmath>

namespace ka::plan {
namespace {

constexpr float kEmptyLength = 1e-5f;    // shorter distances are no motion
constexpr float kTinySpeed = 1e-9f;      // a speed bound below this is no motion
constexpr float kPhaseDistance = 1e-7f;  // a first phase shorter than this is left out
constexpr double kOnBound = 2e-5;  // relative: a planned start this close to its bound is on it

// The ceiling of a quotient, saturated like floor_count.
int32_t ceil_count(float q) {
  const int32_t f = floor_count(q);
  return (static_cast<float>(f) < q && f < KA_PROFILE_MAX_PERIODS) ? f + 1 : f;
}

// n_acc + n_cruise + n_dec, saturated.
int32_t total_count(const sine_profile_t& p) {
  const int64_t t = static_cast<int64_t>(p.n_acc) + p.n_cruise + p.n_dec;
  return static_cast<int32_t>(std::min<int64_t>(t, KA_PROFILE_MAX_PERIODS));
}

float quarter_distance(float from, float to, float a) {
  // Distance of a phase from speed `from` to `to` at amplitude a.
  return kPi * from * (to - from) / (2.0f * a) + kPi * (to - from) * (to - from) / (4.0f * a);
}

sine_profile_t empty_profile(float change_speed) {
  sine_profile_t p{};
  p.kind = SINE_PROFILE_ABSOLUTE;
  p.change_speed = change_speed;
  return p;
}

void set_first_phase_factors(sine_profile_t& p) {
  p.inv_w_acc = p.w_acc != 0.0f ? 1.0f / p.w_acc : 0.0f;
}
void set_last_phase_factors(sine_profile_t& p) {
  p.inv_w_dec = p.w_dec != 0.0f ? 1.0f / p.w_dec : 0.0f;
}

// Rising phase from v0 over n periods at amplitude a: fills t_acc, w_acc, d_acc.
void rising_phase(sine_profile_t& p, float period, int32_t n, float v0, float v1, float a) {
  p.t_acc = static_cast<float>(n) * period;
  p.w_acc = (v1 != v0) ? 2.0f * a / (v1 - v0) : 0.0f;
  p.d_acc = p.w_acc != 0.0f
                ? (p.t_acc - std::sin(p.w_acc * p.t_acc) / p.w_acc) * a / p.w_acc + v0 * p.t_acc
                : v0 * p.t_acc;
  set_first_phase_factors(p);
}

// Last phase on the distance r from speed vc to v_end (shared by the full, peak and re-plan
// shapes). The amplitude is the one that fits r exactly; a phase that would accelerate against
// the motion, or that rounds to no period, is left out.
void last_phase(sine_profile_t& p, float period, float r, float vc, float v_end, float a_max) {
  p.n_dec = 0;
  p.a_dec = p.w_dec = p.inv_w_dec = p.d_dec = p.t_dec = 0.0f;
  if (r == 0.0f) return;
  const float dv = vc - v_end;
  const float a_n = kPi * (2.0f * v_end * dv + dv * dv) / (4.0f * r);
  if (!(a_max * a_n > 0.0f)) return;
  p.n_dec = trunc_count(static_cast<double>(kPi) * dv / (2.0 * a_n * period));
  p.t_dec = static_cast<float>(p.n_dec) * period;
  if (p.t_dec == 0.0f) return;
  p.a_dec = kPi * dv / (2.0f * p.t_dec);
  // Truncating the count shortens the phase and raises its amplitude; one period more keeps it
  // within the acceleration limit (the rest of the distance is spread as always).
  if (std::fabs(p.a_dec) > std::fabs(a_max) && p.n_dec < KA_PROFILE_MAX_PERIODS) {
    ++p.n_dec;
    p.t_dec = static_cast<float>(p.n_dec) * period;
    p.a_dec = kPi * dv / (2.0f * p.t_dec);
  }
  p.w_dec = 2.0f * p.a_dec / dv;
  p.d_dec = (std::sin(p.w_dec * p.t_dec) / p.w_dec + p.t_dec) * p.a_dec / p.w_dec + p.t_dec * v_end;
  set_last_phase_factors(p);
}

// Cruise of n_cruise periods at speed c, then the last phase to v_end, and the rest of the
// distance.
void close_profile(sine_profile_t& p, float period, float length, float c, float v_end, float a_max,
                   int32_t n_cruise) {
  p.n_cruise = std::max(0, n_cruise);
  for (;;) {
    const float cruise = static_cast<float>(p.n_cruise) * c * period;
    p.t_dec_start = p.t_acc + static_cast<float>(p.n_cruise) * period;
    last_phase(p, period, length - p.d_acc - cruise, c, v_end, a_max);
    p.d_rest = length - p.d_acc - p.d_dec - cruise;
    // The last phase, lengthened by a period to keep its amplitude, may run past the distance:
    // a negative rest spread over every period would move the slow first periods of a jog or
    // of a planned segment backwards. One cruise period less gives the distance back (a
    // planned segment's other profiles are synchronised to the counts this gives).
    if (p.d_rest * length >= 0.0f || p.n_cruise == 0) break;
    --p.n_cruise;
  }
  p.n_total = total_count(p);
}

sine_profile_t first_phase_only(float period, float length, float v1, float v_start, float e,
                                float a_max);

// Last phase only, from v_start down to v_end over the whole distance (the distance is too
// short to slow down at the planned amplitude). At least one period. A distance too short to
// come down to v_end even at a_max comes down as far as a_max allows instead: one phase from
// v_start to the speed it reaches (a first-phase shape, whose evaluation does not take the
// caller's end speed), so no period steps the speed beyond the acceleration limit.
sine_profile_t slow_down_only(float period, float length, float v_end, float v_start, float e,
                              float a_max) {
  sine_profile_t p = empty_profile(e);
  const float dv = v_start - v_end;
  const float a_n = kPi * (2.0f * v_end * dv + dv * dv) / (4.0f * length);
  if (dv == 0.0f || !std::isfinite(a_n) || a_n == 0.0f) return p;
  if (std::fabs(a_n) > std::fabs(a_max)) {
    const float left = v_start * v_start - 4.0f * std::fabs(a_max * length) / kPi;
    const float reached = std::copysign(std::sqrt(std::max(0.0f, left)), v_start);
    return first_phase_only(period, length, reached, v_start, e, a_max);
  }
  // Whole periods: rounded down, the phase ends a little faster than v_end, at the speed that
  // makes it cover the distance exactly (a half-sine phase covers its time times the mean of
  // its two speeds), within the acceleration limit. Spreading what a rounded count leaves over
  // its few periods would run it up to a tenth slower or faster than the speed it reports, and
  // step the speed where the next profile takes over.
  const float exact = kPi * dv / (2.0f * a_n * period);
  const int32_t n = std::max(1, floor_count(exact));
  const float t = static_cast<float>(n) * period;
  const float reached = 2.0f * length / t - v_start;
  // (A distance shorter than whole periods of braking can hold ends even a little faster than
  // it starts: the mean speed its periods need.)
  const float amplitude = kPi * (reached - v_start) / (2.0f * t);
  if ((reached - v_end) * dv >= 0.0f && reached != v_start &&
      std::fabs(amplitude) <= std::fabs(a_max)) {
    sine_profile_t q = empty_profile(e);
    q.kind = SINE_PROFILE_FIRST;
    q.n_acc = q.n_total = n;
    q.a_acc = amplitude;
    rising_phase(q, period, n, v_start, reached, q.a_acc);
    q.d_rest = length - q.d_acc;
    q.v_cruise = reached;
    return q;
  }
  p.kind = SINE_PROFILE_LAST;
  // Rounded up: the phase then covers at least the distance, so the spread rest never lifts
  // the speed and the amplitude stays at most that of the exact fit.
  p.n_dec = std::max(1, ceil_count(exact));
  p.n_total = p.n_dec;
  p.t_dec = static_cast<float>(p.n_dec) * period;
  p.a_dec = kPi * dv / (2.0f * p.t_dec);
  p.w_dec = 2.0f * p.a_dec / dv;
  p.d_dec = dv * (v_start + v_end) * kPi / (4.0f * p.a_dec);
  p.d_rest = length - p.d_dec;
  set_last_phase_factors(p);
  return p;
}

// First phase only: the speed goes from v_start to v1 at the end of the distance, or, when that
// needs more than a_max, to the speed a_max reaches there (the caller's junction speeds decide
// whether v1 was feasible; a step beyond the limit never is). At least one period, rounded up
// as slow_down_only.
sine_profile_t first_phase_only(float period, float length, float v1, float v_start, float e,
                                float a_max) {
  sine_profile_t p = empty_profile(e);
  float a_n = kPi * (v1 * v1 - v_start * v_start) / (4.0f * length);
  if (std::isfinite(a_n) && std::fabs(a_n) > std::fabs(a_max) && a_max != 0.0f) {
    // Rising (or slowing) at a_max over the whole distance: v1^2 = v_start^2 +- 4 a L / pi.
    const float sq = v_start * v_start + std::copysign(4.0f * std::fabs(a_max * length) / kPi,
                                                       v1 * v1 - v_start * v_start);
    v1 = std::copysign(std::sqrt(std::max(0.0f, sq)), v1 != 0.0f ? v1 : v_start);
    a_n = kPi * (v1 * v1 - v_start * v_start) / (4.0f * length);
  }
  const float dv = v1 - v_start;
  if (dv == 0.0f || !std::isfinite(a_n) || a_n == 0.0f) return p;
  p.kind = SINE_PROFILE_FIRST;
  p.n_acc = std::max(1, ceil_count(kPi * dv / (2.0f * a_n * period)));
  p.n_total = p.n_acc;
  p.t_acc = static_cast<float>(p.n_acc) * period;
  // Whole periods, rounded up, would cover more than the distance: the phase ends at the speed
  // that makes it cover the distance exactly (short of v1, at a lower amplitude), instead of
  // spreading a negative rest that can move its first periods backwards.
  const float fitted = 2.0f * length / p.t_acc - v_start;
  if ((fitted - v_start) * dv > 0.0f && std::fabs(fitted - v_start) <= std::fabs(dv)) v1 = fitted;
  p.a_acc = kPi * (v1 - v_start) / (2.0f * p.t_acc);
  rising_phase(p, period, p.n_acc, v_start, v1, p.a_acc);
  p.d_rest = length - p.d_acc;
  p.v_cruise = v1;
  return p;
}

sine_profile_t plan_replan(float period, int32_t type, float a, float v_max, float length,
                           float v_end, float v_start, float e) {
  const float change = quarter_distance(e, v_max, a);
  // An end speed beyond the change speed (a re-plan that cannot brake down to its new bound
  // before the end, so its end keeps more speed) needs no distance after the change: a
  // distance too short for the change is then one slow-down to the end speed.
  const float to_end =
      std::fabs(v_end) > std::fabs(e) && v_end * e >= 0.0f ? 0.0f : quarter_distance(v_end, e, a);
  if (std::fabs(length) < std::fabs(change + to_end) || std::fabs(e) < kTinySpeed)
    return slow_down_only(period, length, v_end, v_start, e, a);
  sine_profile_t p = empty_profile(e);
  p.kind = type >= 0 && type <= 2 ? SINE_PROFILE_REPLAN : SINE_PROFILE_REPLAN_ABS;
  p.a_acc = a;
  p.v_cruise = v_max;
  if (std::fabs(change) >= kPhaseDistance) {
    p.n_acc = floor_count((v_start - e) * kPi * 0.5f / a / period);
    if (p.n_acc != 0) {
      p.t_acc = static_cast<float>(p.n_acc) * period;
      p.w_acc = 2.0f * a / (v_start - e);
      p.v_cruise = v_start;
      p.d_acc = (std::sin(p.w_acc * p.t_acc) / p.w_acc + p.t_acc) * a / p.w_acc + p.t_acc * e;
      set_first_phase_factors(p);
    } else {
      p.v_cruise = v_start != 0.0f ? v_start : v_max;
    }
  }
  close_profile(p, period, length, e, v_end, a,
                floor_count((length - p.d_acc - to_end) / (e * period)));
  return p;
}

// Phase counts and the constant speed of a profile that fills whole periods exactly, for a
// planned segment: v0 to vc over na periods, vc for nc, vc to v1 over nd. Worked in the sense
// of the motion (every value positive) and in double, time in periods.
struct WholeFit {
  double l, v0, v1, vmax, alpha;  // alpha: the largest speed change of one period's half-sine
  int64_t na = 0, nc = 0, nd = 0;
  double vc = 0.0;
  double ideal = 0.0;  // periods of the continuous optimum

  int64_t total() const { return na + nc + nd; }

  bool rise = false;  // a last phase may speed up (the last resort)

  // The constant speed that covers the distance with these counts, and whether every phase
  // keeps within the amplitude and the cruise within the bound, ending on the end speed (with
  // `lower`, a profile without a last phase may end below it, at its constant speed).
  bool fits(int64_t a, int64_t c, int64_t d, double end, bool lower = false) {
    const double span = 0.5 * static_cast<double>(a + d) + static_cast<double>(c);
    if (!(span > 0.0)) return false;
    const double v =
        (l - 0.5 * static_cast<double>(a) * v0 - 0.5 * static_cast<double>(d) * end) / span;
    // Below the single-precision record's rounding: a phase left out joins speeds this close.
    const double tol = 1e-5 * vmax;
    if (!(v >= 0.0) || v > vmax + tol) return false;
    if (std::fabs(v - v0) > alpha * static_cast<double>(a) + tol) return false;
    if (d > 0 && std::fabs(v - end) > alpha * static_cast<double>(d) + tol) return false;
    // The last phase never speeds up: a lowering of the ratio met in it is braking already.
    if (!rise && d > 0 && v < end - tol) return false;
    if (d == 0 && (v > end + tol || (!lower && v < end - tol))) return false;
    na = a, nc = c, nd = d, vc = v;
    v1 = d == 0 ? std::min(v, end) : end;
    return true;
  }

  // The fastest shape first: each phase rounded up from the continuous optimum; a first phase
  // that has to dip below the start speed grown period by period; then (for short segments)
  // every split of a few totals. With `lower`, a cruise that falls below the end speed ends
  // there. False when none fits.
  bool solve(bool lower) {
    const double peak = std::sqrt(0.5 * (2.0 * l * alpha + v0 * v0 + v1 * v1));
    const double top = std::min(vmax, peak);
    if (top < std::max(v0, v1)) return false;
    // Counts a hair above a whole number (single-precision lengths) round down.
    int64_t a = static_cast<int64_t>(std::ceil((top - v0) / alpha - 1e-6));
    int64_t d = static_cast<int64_t>(std::ceil((top - v1) / alpha - 1e-6));
    const double ta = (top - v0) / alpha, td = (top - v1) / alpha;
    ideal = ta + td + std::max(0.0, (l - 0.5 * ta * (v0 + top) - 0.5 * td * (top + v1)) / top);
    const double left =
        l - 0.5 * static_cast<double>(a) * (v0 + top) - 0.5 * static_cast<double>(d) * (top + v1);
    int64_t c = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(left / top - 1e-6)));
    if (a + c + d > KA_PROFILE_MAX_PERIODS / 2) return false;
    const double goal = v1;
    const int64_t n0 = a + c + d;
    for (int k = 0; k < 64; ++k) {
      if (fits(a, c, d, goal) || (lower && fits(a, c + d, 0, goal, true))) return true;
      const double span = 0.5 * static_cast<double>(a + d) + static_cast<double>(c);
      const double v =
          (l - 0.5 * static_cast<double>(a) * v0 - 0.5 * static_cast<double>(d) * goal) / span;
      if (v > vmax) {
        ++c;
      } else if (v0 - v > alpha * static_cast<double>(a) && c > 0) {
        ++a;  // a cruise period becomes one of the dip
        --c;
      } else {
        break;
      }
    }
    if (n0 > 40) return false;
    for (int64_t n = std::max<int64_t>(1, n0 - 2); n <= n0 + 2; ++n)
      for (int64_t x = 0; x <= n; ++x)
        for (int64_t y = 0; x + y <= n; ++y)
          if (fits(x, n - x - y, y, goal, lower)) return true;
    return false;
  }

  // One phase from v0 to the highest end speed that fits, at most v1, over the fewest periods:
  // the end speed a segment too short for the planned one can keep (the next segment starts
  // from it).
  bool lower_end() {
    if (!(v0 + v1 > 0.0)) return false;
    const int64_t first =
        std::max<int64_t>(1, static_cast<int64_t>(std::ceil(2.0 * l / (v0 + v1) - 1e-5)));
    for (int64_t n = first; n < first + 64; ++n) {
      const double end = 2.0 * l / static_cast<double>(n) - v0;
      if (end < 0.0) return false;
      // A first phase alone: its evaluation ends at its own speed, not the caller's.
      if (end <= v1 + 1e-5 * vmax && fits(n, 0, 0, end)) return true;
    }
    return false;
  }
};

// The planned segment's profile in whole periods with no rest to spread: false when the
// input is outside what the fit covers (a start against the motion or above the bound, an end
// the distance cannot brake to), and the caller plans it as before.
bool plan_whole(float period, float a, float v_max, float length, float v_end_in, float v_start,
                float e, sine_profile_t& out, float* reached_end) {
  const double sense = length > 0.0f ? 1.0 : -1.0;
  WholeFit f{};
  f.l = sense * static_cast<double>(length) / period;
  f.v0 = sense * static_cast<double>(v_start);
  f.vmax = sense * static_cast<double>(v_max);
  f.v1 = std::min(sense * static_cast<double>(v_end_in), f.vmax);
  f.alpha = 2.0 * std::fabs(static_cast<double>(a)) * period / static_cast<double>(kPi);
  // A start a rounding above the bound (the end of a fit that met it) counts as on it.
  if (f.v0 > f.vmax && f.v0 <= f.vmax * (1.0 + kOnBound)) f.vmax = f.v0;
  if (!(f.v0 >= 0.0) || f.v0 > f.vmax || !(f.v1 >= 0.0) || !(f.alpha > 0.0) || !(f.vmax > 0.0))
    return false;
  // A fit that keeps the end speed but takes much longer than the optimum (a deep dip) gives
  // way to one that ends slower.
  const WholeFit asked = f;
  bool found = f.solve(false);
  if (!found || static_cast<double>(f.total()) > f.ideal * 1.05 + 2.0) {
    // Of the ways to end slower, the one that keeps the most speed for the next segment.
    WholeFit cruise = asked, phase = asked;
    const bool by_cruise = cruise.solve(true), by_phase = phase.lower_end();
    if (by_cruise || by_phase) {
      // (about as much speed: the shorter)
      const double close = 1e-3 * asked.vmax;
      const bool cruise_better = cruise.v1 > phase.v1 + close ||
                                 (cruise.v1 > phase.v1 - close && cruise.total() <= phase.total());
      f = by_cruise && (!by_phase || cruise_better) ? cruise : phase;
      found = true;
    }
  }
  // The last resort before a rest: a dip below the end speed that the last phase climbs out of.
  if (!found) {
    f = asked;
    f.rise = true;
    found = f.solve(false);
  }
  if (!found) return false;
  // One phase alone is a first phase (its record carries the speed it ends at): a regulation
  // re-plans a profile before its last phase, and one that is all last phase it never would.
  if (f.na == 0 && f.nc == 0) {
    std::swap(f.na, f.nd);
    f.vc = f.v1;
  }
  sine_profile_t p = empty_profile(e);
  p.n_acc = static_cast<int32_t>(f.na);
  p.n_cruise = static_cast<int32_t>(f.nc);
  p.n_dec = static_cast<int32_t>(f.nd);
  p.n_total = total_count(p);
  if (f.nc > 0)
    p.kind = SINE_PROFILE_ABSOLUTE;
  else if (f.na > 0 && f.nd > 0)
    p.kind = SINE_PROFILE_PEAK;
  else if (f.na > 0)
    p.kind = SINE_PROFILE_FIRST;
  else
    p.kind = SINE_PROFILE_LAST;
  // Never above the bound, even by a fit's rounding (a start above it would be a slow-down).
  const double top = sense * static_cast<double>(v_max);
  const float vc = static_cast<float>(sense * std::min(f.vc, std::max(top, f.v0)));
  const float v1 = static_cast<float>(sense * std::min(f.v1, std::max(top, f.v0)));
  p.v_cruise = vc;
  if (p.n_acc > 0) {
    p.a_acc = kPi * (vc - v_start) / (2.0f * static_cast<float>(p.n_acc) * period);
    rising_phase(p, period, p.n_acc, v_start, vc, p.a_acc);
  }
  p.t_dec_start = p.t_acc + static_cast<float>(p.n_cruise) * period;
  if (p.n_dec > 0) {
    p.t_dec = static_cast<float>(p.n_dec) * period;
    const float dv = vc - v1;
    p.a_dec = kPi * dv / (2.0f * p.t_dec);
    p.w_dec = dv != 0.0f ? 2.0f * p.a_dec / dv : 0.0f;
    p.d_dec =
        p.w_dec != 0.0f
            ? (std::sin(p.w_dec * p.t_dec) / p.w_dec + p.t_dec) * p.a_dec / p.w_dec + p.t_dec * v1
            : p.t_dec * v1;
    set_last_phase_factors(p);
  }
  p.d_rest = length - p.d_acc - p.d_dec - static_cast<float>(p.n_cruise) * vc * period;
  out = p;
  if (reached_end != nullptr) *reached_end = v1;
  return true;
}

sine_profile_t plan_normal(float period, int32_t type, float a, float v_max, float length,
                           float v_end_in, float v_start, float e) {
  sine_profile_t p = empty_profile(e);
  const float d_up = quarter_distance(v_start, v_max, a);
  const bool end_replaced = std::fabs(v_end_in) > std::fabs(v_max);
  const float v_end = end_replaced ? v_max : v_end_in;
  float d_down;
  float x;
  if (end_replaced) {
    d_down = kPi * v_max * v_max / (4.0f * a);
    x = 0.0f;
  } else {
    d_down = quarter_distance(v_end, v_max, a);
    x = quarter_distance(v_end, v_start, a);
  }
  const float m = std::fabs(v_end);

  if (std::fabs(length) > std::fabs(d_up + d_down)) {
    p.kind = type >= 0 && type <= 2 ? SINE_PROFILE_FULL : SINE_PROFILE_ABSOLUTE;
    float vc = v_max;
    if (std::fabs(d_up) >= kPhaseDistance) {
      p.n_acc = floor_count((kPi * (v_max - v_start) / 2.0f / a) / period);
      if (p.n_acc != 0) {
        const float t = static_cast<float>(p.n_acc) * period;
        vc = 2.0f * a * t / kPi + v_start;
        rising_phase(p, period, p.n_acc, v_start, vc, a);
      } else if (v_start != 0.0f) {
        vc = v_start;
      }
    }
    p.a_acc = a;
    p.v_cruise = vc;
    if (d_down != 0.0f) d_down = quarter_distance(v_end, vc, a);
    close_profile(p, period, length, vc, v_end, a,
                  floor_count((length - p.d_acc - d_down) / (vc * period)));
    return p;
  }

  const float d_se = quarter_distance(v_start, v_end_in, a);
  if (std::fabs(d_se) >= std::fabs(length) && m > std::fabs(v_start)) {
    return first_phase_only(period, length, v_end, v_start, e, a);
  }
  if (std::fabs(x) >= std::fabs(length) && std::fabs(v_start) > m)
    return slow_down_only(period, length, v_end, v_start, e, a);

  // Peak: the speed limit is not reached.
  p.kind = SINE_PROFILE_PEAK;
  float vp = std::sqrt(
      std::max(0.0f, (4.0f * a * length / kPi + v_end * v_end + v_start * v_start) / 2.0f));
  if (v_max < 0.0f) vp = -vp;
  p.n_acc = floor_count(((vp - v_start) * kPi / (2.0f * a)) / period);
  float peak = v_start;
  if (p.n_acc > 0) {
    const float t = static_cast<float>(p.n_acc) * period;
    peak = 2.0f * t * a / kPi + v_start;
    rising_phase(p, period, p.n_acc, v_start, peak, a);
  } else {
    p.n_acc = 0;
  }
  p.v_cruise = peak;
  p.a_acc = a;
  p.t_dec_start = p.t_acc;
  last_phase(p, period, length - p.d_acc, peak, v_end, a);
  p.d_rest = length - p.d_acc - p.d_dec;
  p.n_total = total_count(p);
  // Whole periods leave a rest, spread over every period as a constant speed offset: over the
  // few periods of a short profile it can move the first periods backwards, or step the speed
  // where the profile starts. With both counts kept, the peak that covers the distance exactly
  // (each half-sine phase covers its time times the mean of its two speeds) is taken instead
  // when both phases stay within the acceleration limit.
  if (p.n_acc > 0 && p.n_dec > 0 && std::fabs(p.d_rest) > 0.0f) {
    const float ta = static_cast<float>(p.n_acc) * period,
                td = static_cast<float>(p.n_dec) * period;
    const float vp = (2.0f * length - v_start * ta - v_end * td) / (ta + td);
    const float aa = kPi * (vp - v_start) / (2.0f * ta), ad = kPi * (vp - v_end) / (2.0f * td);
    if (aa * a > 0.0f && ad * a > 0.0f && std::fabs(aa) <= std::fabs(a) &&
        std::fabs(ad) <= std::fabs(a)) {
      sine_profile_t q = p;
      rising_phase(q, period, q.n_acc, v_start, vp, aa);
      q.a_acc = aa;
      q.v_cruise = vp;
      q.t_dec_start = q.t_acc;
      q.t_dec = td;
      q.a_dec = ad;
      q.w_dec = 2.0f * ad / (vp - v_end);
      q.d_dec = (std::sin(q.w_dec * td) / q.w_dec + td) * ad / q.w_dec + td * v_end;
      set_last_phase_factors(q);
      q.d_rest = length - q.d_acc - q.d_dec;
      if (std::fabs(q.d_rest) < std::fabs(p.d_rest)) p = q;
    }
  }
  // Whole periods can leave the peak below the end speed, and then no last phase fits: the
  // end speed is reached by the first phase alone instead of jumping over the rest.
  if (p.n_dec == 0 && v_end != p.v_cruise)
    return first_phase_only(period, length, v_end, v_start, e, a);
  // A distance below one period of motion: one period that covers it.
  if (p.n_total == 0) p.n_total = 1;
  return p;
}

// Shape helpers of the evaluator.
struct Eval {
  const sine_profile_t& p;
  float period, start, v_end, v_start, base, share, t;
  int32_t n;
  bool absolute;        // the last phase placed from its start (kinds whose cruise is not summed)
  float phase_start{};  // the position where the last phase begins

  float first(float* speed, float from) const {
    // In double from whole periods: over a phase of thousands of periods a single-precision
    // time and the difference t - sin(w t) / w lose a share of a period's step.
    const double x = double(n) * period;
    const double w = p.w_acc;
    const double k = p.w_acc != 0.0f ? double(p.a_acc) / w : 0.0;
    const double s = p.w_acc != 0.0f ? std::sin(w * x) / w : x;
    *speed = static_cast<float>(from + k * (1.0 - std::cos(w * x)));
    return static_cast<float>(start + from * x + k * (x - s) + double(n) * share);
  }
  float change(float* speed) const {
    const float c = p.change_speed;
    const float k = p.w_acc != 0.0f ? p.a_acc / p.w_acc : 0.0f;
    const float s = p.w_acc != 0.0f ? std::sin(p.w_acc * t) / p.w_acc : -t;
    *speed = c + k * (1.0f + std::cos(p.w_acc * t));
    return start + c * t + k * (t + s) + static_cast<float>(n) * share;
  }
  float cruise(float* speed, float c, bool incremental) const {
    *speed = c;
    if (incremental) return base + c * period + share;
    // In double: c T (n - n_acc) in single precision jitters by its rounding after a long
    // cruise.
    return static_cast<float>(double(start) + p.d_acc + double(n) * share +
                              double(c) * period * double(n - p.n_acc));
  }
  float last(float* speed) const {
    // Time into the phase from whole periods: n T - t_dec_start in single precision loses the
    // phase's time after a long cruise (a float of 2000 s has 0.1 ms steps) and the speed would
    // jitter by the amplitude times that.
    const int32_t n0 = p.n_total - p.n_dec;
    const float x1 = static_cast<float>(n - n0) * period;
    const float x0 = static_cast<float>(n - 1 - n0) * period;
    float k = 0.0f;
    float sweep = 0.0f;
    if (p.w_dec != 0.0f) {
      k = p.a_dec / p.w_dec;
      sweep = (x1 + std::sin(p.w_dec * x1) / p.w_dec) - (x0 + std::sin(p.w_dec * x0) / p.w_dec);
    }
    *speed = v_end + k * (1.0f + std::cos(p.w_dec * x1));
    if (!absolute) return base + share + v_end * period + k * sweep;
    // From the phase's start, in double: summed period by period in single precision, a phase
    // of thousands of periods drops the spread rest (below the position's rounding) and
    // drifts, and its last period would step onto the end by what was lost.
    const double x = double(n - n0) * period;
    double run = double(v_end) * x + double(n - n0) * share;
    if (p.w_dec != 0.0f) run += double(k) * (x + std::sin(double(p.w_dec) * x) / p.w_dec);
    return static_cast<float>(phase_start + run);
  }
};

}  // namespace

int32_t floor_count(float q) {
  if (std::isnan(q)) return 0;
  const float f = std::fabs(q) < 8388608.0f ? std::floor(q) : q;
  const float cap = static_cast<float>(KA_PROFILE_MAX_PERIODS);
  return static_cast<int32_t>(std::clamp(f, -cap, cap));
}

int32_t trunc_count(double q) {
  if (std::isnan(q)) return 0;
  const double cap = KA_PROFILE_MAX_PERIODS;
  return static_cast<int32_t>(std::clamp(std::trunc(q), -cap, cap));
}

sine_profile_t plan_profile(float period, ReplanState replan, int32_t type, float a_max,
                            float v_max, float length, float v_end, float v_start,
                            float* reached_end) {
  float e = replan.change_speed;
  const bool finite = std::isfinite(period) && std::isfinite(a_max) && std::isfinite(v_max) &&
                      std::isfinite(length) && std::isfinite(v_end) && std::isfinite(v_start) &&
                      std::isfinite(e);
  if (!finite || !(period > 0.0f)) return empty_profile(finite ? e : 0.0f);
  if (std::fabs(length) < kEmptyLength || a_max == 0.0f) return empty_profile(e);
  // The sense of the motion is the sign of the distance: the amplitude, the speed bound and the
  // change speed count by their magnitudes in that sense, and an end speed against it as rest
  // (mixed signs would give negative period counts and undefined factors). A start speed
  // against the motion is kept: the first phase turns it round.
  const float sense = length > 0.0f ? 1.0f : -1.0f;
  a_max = std::copysign(a_max, sense);
  v_max = std::copysign(v_max, sense);
  if (e != 0.0f) e = std::copysign(e, sense);
  if (v_end * sense < 0.0f) v_end = 0.0f;
  bool replanning = replan.mode == 1;
  // A re-plan that would have to speed up is a rising profile towards the change speed: the
  // re-plan shape has no rising phase and would step the speed.
  if (replanning && std::fabs(v_start) < std::fabs(e)) {
    replanning = false;
    v_max = e;
  }
  // A plan that starts above its own bound slows down to it first instead of stepping (a
  // planned segment's start a rounding above it is on it).
  const float on_bound =
      type == 3 && reached_end != nullptr ? 1.0f + static_cast<float>(kOnBound) : 1.0f;
  if (!replanning && std::fabs(v_start) > std::fabs(v_max) * on_bound && v_start * v_max >= 0.0f &&
      std::fabs(v_start) >= kTinySpeed) {
    replanning = true;
    e = v_max;
    v_max = v_start;
  }
  if (replanning) return plan_replan(period, type, a_max, v_max, length, v_end, v_start, e);
  if (std::fabs(v_max) < kTinySpeed) return empty_profile(e);
  // A planned segment fills whole periods without a rest: a rest spread over few periods would
  // lift the speed above its bound and step it where the segment begins.
  sine_profile_t whole{};
  if (type == 3 && reached_end != nullptr &&
      plan_whole(period, a_max, v_max, length, v_end, v_start, e, whole, reached_end))
    return whole;
  return plan_normal(period, type, a_max, v_max, length, v_end, v_start, e);
}

float eval_profile(float period, int32_t n, float* speed_out, float start, float length,
                   float v_end, float v_start, float previous, const sine_profile_t& p) {
  float speed_local = 0.0f;
  float* speed = speed_out != nullptr ? speed_out : &speed_local;
  if (v_end * length < 0.0f) v_end = 0.0f;  // against the motion: rest, as the planner takes it
  if (n > p.n_total) {
    *speed = 0.0f;
    // An empty profile of a real distance is a refusal to move (zero speed bound), not a
    // distance too short to plan.
    if (p.n_total <= 0 && std::fabs(length) >= kEmptyLength) return start;
    return start + length;
  }
  const float share = p.n_total > 0 ? p.d_rest / static_cast<float>(p.n_total) : 0.0f;
  const bool summed = p.kind == SINE_PROFILE_FULL || p.kind == SINE_PROFILE_REPLAN;
  Eval e{p,       period,
         start,   v_end,
         v_start, n == 1 ? start : previous,
         share,   static_cast<float>(n) * period,
         n,       !summed};
  const bool at_end = n == p.n_total && n > 0;
  float pos;
  if (n <= 0 && p.kind >= SINE_PROFILE_ABSOLUTE && p.kind <= SINE_PROFILE_REPLAN) {
    // The start of every shape (a last-phase formula at n = 0 would give the next period).
    *speed = v_start;
    return start;
  }
  // Where the last phase begins: the earlier phase's own closed form at its last period, so
  // that the phases join as before.
  if (e.absolute && n > p.n_total - p.n_dec) {
    const int32_t n0 = p.n_total - p.n_dec;
    Eval e0 = e;
    e0.n = n0;
    e0.t = static_cast<float>(n0) * period;
    const bool replan = p.kind == SINE_PROFILE_REPLAN_ABS;
    float v0 = 0.0f;
    if (n0 <= 0)
      e.phase_start = start;
    else if (n0 <= p.n_acc)
      e.phase_start = replan ? e0.change(&v0) : e0.first(&v0, v_start);
    else
      e.phase_start = e0.cruise(&v0, replan ? p.change_speed : p.v_cruise, false);
  }
  switch (p.kind) {
    case SINE_PROFILE_ABSOLUTE:
    case SINE_PROFILE_FULL:
    case SINE_PROFILE_REPLAN_ABS:
    case SINE_PROFILE_REPLAN: {
      const bool replan = p.kind == SINE_PROFILE_REPLAN_ABS || p.kind == SINE_PROFILE_REPLAN;
      const bool incremental = p.kind == SINE_PROFILE_FULL || p.kind == SINE_PROFILE_REPLAN;
      if (n <= p.n_acc) {
        pos = replan ? e.change(speed) : e.first(speed, v_start);
      } else if (n <= p.n_acc + p.n_cruise) {
        pos = e.cruise(speed, replan ? p.change_speed : p.v_cruise, incremental);
      } else {
        pos = e.last(speed);
      }
      // The sum of the increments lands on the distance up to rounding; the last period is
      // placed on it exactly.
      return at_end ? start + length : pos;
    }
    // The speed reported is the profile's own in every shape; the spread rest corrects the
    // position only, so the reported speed never jumps by it between phases.
    case SINE_PROFILE_FIRST:
      pos = e.first(speed, v_start);
      return at_end ? start + length : pos;
    case SINE_PROFILE_LAST:
      pos = e.last(speed);
      return at_end ? start + length : pos;
    case SINE_PROFILE_PEAK:
      pos = n <= p.n_acc ? e.first(speed, v_start) : e.last(speed);
      return at_end ? start + length : pos;
    default:
      return previous;
  }
}

sine_profile_t plan_synchronized(float period, ReplanState replan, int32_t n_acc, int32_t n_cruise,
                                 int32_t n_dec, float* v_end_io, int32_t type, float length,
                                 float v_start) {
  const bool replanning = replan.mode == 1;
  sine_profile_t p = empty_profile(replan.change_speed);
  float ve = v_end_io != nullptr ? *v_end_io : 0.0f;
  int64_t na = std::max(0, n_acc), nc = std::max(0, n_cruise), nd = std::max(0, n_dec);
  if (na + nc + nd == 0) return p;
  if (!std::isfinite(period) || !(period > 0.0f) || !std::isfinite(length) || !std::isfinite(ve) ||
      !std::isfinite(v_start))
    return p;
  if (std::fabs(length) < (replanning ? 1e-6f : 1e-7f)) return p;
  const int64_t total = std::min<int64_t>(na + nc + nd, KA_PROFILE_MAX_PERIODS);
  const float big_t = static_cast<float>(total) * period;
  auto fpn = [&](int64_t k) { return static_cast<float>(k) * period; };

  float v =
      (2.0f * length - v_start * fpn(na) - ve * fpn(nd)) / (fpn(na) + 2.0f * fpn(nc) + fpn(nd));
  // The end speed that covers the distance with one last phase over all periods.
  auto last_over_all = [&]() {
    na = 0;
    nc = 0;
    nd = total;
    v = v_start;
    ve = 2.0f * length / big_t - v_start;
    if (ve * v_start < 0.0f) ve = 0.0f;
  };
  if (na > 0) {
    if (nc == 0 && nd == 0) {
      if (ve * v < 0.0f && v_start != 0.0f) {
        // The motion only stops: the first phase brakes to 0 and the rest is a standstill.
        const int64_t stop =
            std::clamp<int64_t>(floor_count(2.0f * length / (v_start * period)), 1, na);
        nc = na - stop;
        na = stop;
        v = 0.0f;
      }
      ve = v;  // the profile ends at its constant speed
    }
  } else if (nd > 0 && nc > 0) {
    v = v_start;
    if (std::fabs(v_start) > 1e-6f && v_start != ve) {
      const int32_t c =
          floor_count((2.0f * length - (v_start + ve) * big_t) / ((v_start - ve) * period));
      if (c < 0) {
        nc = 0;
        if (std::fabs(length) < std::fabs(v_start * big_t / 2.0f)) {
          ve = 0.0f;
          nd = std::clamp<int64_t>(floor_count(2.0f * length / (v_start * period)), 1, total);
        } else {
          ve = 2.0f * length / big_t - v_start;
          nd = total;
        }
      } else if (c > total) {
        last_over_all();
      } else {
        nc = c;
        nd = total - c;
      }
    } else {
      last_over_all();
    }
  } else if (na == 0 && nd == 0 && std::fabs(ve) > std::fabs(v)) {
    const int64_t half = nc / 2;
    const float v_rise = half > 0 ? length / fpn(half) - v_start : 0.0f;
    if (half > 0 && ve * v_rise > 0.0f) {
      na = half;
      nd = total - half;
      nc = 0;
      v = v_rise;
    } else {
      last_over_all();
    }
  } else if (na == 0 && nc == 0) {
    v = v_start;  // the last phase alone
  }

  // Without a last phase the profile ends at its constant speed: that is its end speed.
  if (nd == 0) ve = v;
  const float t_acc = fpn(na);
  float t_dec = fpn(nd);
  p.a_acc = na > 0 ? kPi * (v - v_start) / (2.0f * t_acc) : 0.0f;
  p.a_dec = nd > 0 ? kPi * (v - ve) / (2.0f * t_dec) : 0.0f;

  if (nc > 0 || (replanning && na > 0)) {
    p.kind = replanning ? SINE_PROFILE_REPLAN_ABS
                        : (type >= 0 && type <= 2 ? SINE_PROFILE_FULL : SINE_PROFILE_ABSOLUTE);
  } else if (na > 0 && nd > 0) {
    p.kind = SINE_PROFILE_PEAK;
  } else if (na > 0) {
    p.kind = SINE_PROFILE_FIRST;
  } else {
    p.kind = SINE_PROFILE_LAST;
  }
  p.n_acc = static_cast<int32_t>(na);
  p.n_cruise = static_cast<int32_t>(nc);
  p.n_dec = static_cast<int32_t>(nd);
  if (na > 0) {
    p.t_acc = t_acc;
    if (replanning) {
      p.w_acc = v_start != v ? 2.0f * p.a_acc / (v_start - v) : 0.0f;
      p.d_acc = p.w_acc != 0.0f
                    ? (t_acc + std::sin(p.w_acc * t_acc) / p.w_acc) * p.a_acc / p.w_acc + v * t_acc
                    : v * t_acc;
      set_first_phase_factors(p);
    } else {
      rising_phase(p, period, p.n_acc, v_start, v, p.a_acc);
    }
  }
  if (p.kind == SINE_PROFILE_LAST && nd > 0) {
    const float covered = fpn(nd) * (v_start + ve) / 2.0f;
    if (std::fabs(length) < std::fabs(covered) && v_start != 0.0f) {
      ve = 0.0f;
      p.n_dec = std::clamp(floor_count(2.0f * length / (v_start * period)), 1, p.n_dec);
      t_dec = fpn(p.n_dec);
      p.a_dec = kPi * (v - ve) / (2.0f * t_dec);
    }
  }
  if (p.n_dec > 0) {
    p.t_dec = t_dec;
    const float dv = v - ve;
    p.w_dec = dv != 0.0f ? 2.0f * p.a_dec / dv : 0.0f;
    p.d_dec = p.w_dec != 0.0f
                  ? (std::sin(p.w_dec * t_dec) / p.w_dec + t_dec) * p.a_dec / p.w_dec + t_dec * ve
                  : ve * t_dec;
    set_last_phase_factors(p);
  }
  p.v_cruise = replanning ? 0.0f : v;
  if (replanning) p.change_speed = v;
  p.t_dec_start = p.t_acc + fpn(p.n_cruise);
  p.d_rest = length - p.d_acc - p.d_dec - fpn(p.n_cruise) * v;
  p.n_total = total_count(p);
  if (v_end_io != nullptr) *v_end_io = ve;
  return p;
}

ReplanState replan_state_of(int32_t type) {
  switch (type) {
    case 0:
      return joint_jog_speed().replan();
    case 1:
      return position_jog_speed().replan();
    case 2:
      return attitude_jog_speed().replan();
    case 3:
      return trajectory_speed().replan();
    default:
      return {};
  }
}

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API sine_profile_t look_ahead_algorithm_ac_and_de_N(int32_t type, float a_max, float v_max,
                                                       float length, float v_end, float v_start) {
  return plan_profile(control_period(ka::kin::store_model()), replan_state_of(type), type, a_max,
                      v_max, length, v_end, v_start);
}

KA_API float look_ahead_algorithm_ac_and_de_length(int32_t n, float* speed_out, float /*a_max*/,
                                                   float /*v_max*/, float start, float length,
                                                   float v_end, float v_start, float previous,
                                                   sine_profile_t profile) {
  return eval_profile(control_period(ka::kin::store_model()), n, speed_out, start, length, v_end,
                      v_start, previous, profile);
}

KA_API sine_profile_t look_ahead_algorithm_ac_and_de_N_synchronization(int32_t n_acc,
                                                                       int32_t n_cruise,
                                                                       int32_t n_dec, float* v_end,
                                                                       int32_t type, float length,
                                                                       float v_start) {
  return plan_synchronized(control_period(ka::kin::store_model()), trajectory_speed().replan(),
                           n_acc, n_cruise, n_dec, v_end, type, length, v_start);
}

}  // extern "C"
