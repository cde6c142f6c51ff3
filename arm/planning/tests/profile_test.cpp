// The half-sine profile: the worked numbers as fixtures, and properties of the set-point
// stream over seeded random profiles checked from the stream itself (speed and acceleration
// limits, continuity, the end state, mirror symmetry).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "profile.hpp"

namespace ka::plan {
namespace {

constexpr float kT = 0.002f;

struct Sample {
  float pos;
  float speed;
};

std::vector<Sample> run(const sine_profile_t& p, float period, float start, float length,
                        float v_end, float v_start) {
  std::vector<Sample> out;
  float prev = start;
  for (int32_t n = 0; n <= p.n_total + 1; ++n) {
    float v = 0.0f;
    prev = eval_profile(period, n, &v, start, length, v_end, v_start, prev, p);
    out.push_back({prev, v});
  }
  return out;
}

TEST(SineProfile, WorkedNumbersOfTheFullAndPeakShapes) {
  sine_profile_t p = plan_profile(kT, {}, 0, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(p.kind, SINE_PROFILE_FULL);
  EXPECT_EQ(p.n_acc, 392);
  EXPECT_EQ(p.n_cruise, 609);
  EXPECT_EQ(p.n_dec, 393);
  EXPECT_EQ(p.n_total, 1394);
  EXPECT_NEAR(p.v_cruise, 0.49911f, 1e-5);
  EXPECT_NEAR(p.d_acc, 0.195651f, 1e-6);
  EXPECT_NEAR(p.d_dec, 0.196150f, 1e-6);
  EXPECT_NEAR(p.d_rest, 0.000283f, 1e-6);
  EXPECT_NEAR(p.t_dec_start, 2.002f, 1e-6);
  EXPECT_NEAR(p.a_dec, 0.997455f, 1e-6);
  EXPECT_EQ(plan_profile(kT, {}, 3, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f).kind, SINE_PROFILE_ABSOLUTE);

  p = plan_profile(kT, {}, 0, 1.0f, 0.5f, 0.2f, 0.0f, 0.0f);
  EXPECT_EQ(p.kind, SINE_PROFILE_PEAK);
  EXPECT_EQ(p.n_acc, 280);
  EXPECT_EQ(p.n_dec, 280);
  EXPECT_NEAR(p.v_cruise, 0.356507f, 1e-6);

  p = plan_profile(kT, {}, 0, 1.0f, 0.5f, 5e-6f, 0.0f, 0.0f);
  EXPECT_EQ(p.n_total, 0);
  EXPECT_EQ(p.kind, SINE_PROFILE_ABSOLUTE);
}

TEST(SineProfile, WorkedNumbersOfTheReplanAndTheSynchronisedShape) {
  sine_profile_t p = plan_profile(kT, {1, 0.3f}, 0, 1.0f, 0.5f, 1.0f, 0.0f, 0.5f);
  EXPECT_EQ(p.kind, SINE_PROFILE_REPLAN);
  EXPECT_EQ(p.n_acc, 157);
  EXPECT_NEAR(p.w_acc, 10.0f, 1e-5);
  EXPECT_NEAR(p.d_acc, 0.125616f, 1e-6);
  EXPECT_EQ(p.n_cruise, 1339);
  EXPECT_EQ(p.n_dec, 236);
  EXPECT_FLOAT_EQ(p.change_speed, 0.3f);

  float v_end = 0.0f;
  p = plan_synchronized(kT, {}, 100, 200, 100, &v_end, 3, 1.0f, 0.0f);
  EXPECT_EQ(p.kind, SINE_PROFILE_ABSOLUTE);
  EXPECT_NEAR(p.v_cruise, 1.0f / 0.6f, 1e-5);
  EXPECT_NEAR(p.a_acc, 13.089969f, 1e-4);
  EXPECT_NEAR(p.a_dec, 13.089969f, 1e-4);
  EXPECT_NEAR(p.w_acc, 5.0f * kPi, 1e-4);
  EXPECT_NEAR(p.w_dec, 5.0f * kPi, 1e-4);
  const auto s = run(p, kT, 0.0f, 1.0f, v_end, 0.0f);
  EXPECT_EQ(s[400].pos, 1.0f);
  EXPECT_NEAR(s[400].speed, 0.0f, 1e-4);
}

TEST(SineProfile, EvaluationAtAndBeyondTheEnd) {
  const sine_profile_t p = plan_profile(kT, {}, 0, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f);
  const auto s = run(p, kT, 2.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(s[p.n_total].pos, 3.0f);
  EXPECT_NEAR(s[p.n_total].speed, 0.0f, 1e-5);
  EXPECT_EQ(s[p.n_total + 1].pos, 3.0f);
  EXPECT_EQ(s[p.n_total + 1].speed, 0.0f);
}

TEST(SineProfile, DegenerateInputIsNoMotionWithoutUndefinedBehaviour) {
  const float inf = INFINITY, nan = NAN;
  struct Row {
    float a, v, length, v_end, v_start, period;
  } rows[] = {
      {1, 0, 1, 0, 0, kT},      {1, 1e-12f, 1, 0, 0, kT}, {0, 0.5f, 1, 0, 0, kT},
      {1, 0.5f, nan, 0, 0, kT}, {1, inf, 1, 0, 0, kT},    {1, 0.5f, 1, 0, 0, 0.0f},
      {nan, 0.5f, 1, 0, 0, kT}, {1, 0.5f, 1, 0, 0, -kT},
  };
  for (const Row& r : rows) {
    const sine_profile_t p = plan_profile(r.period, {}, 0, r.a, r.v, r.length, r.v_end, r.v_start);
    EXPECT_EQ(p.n_total, 0);
    float v = 1.0f;
    // An empty profile of a real distance does not jump to its end.
    if (std::isfinite(r.length)) {
      EXPECT_EQ(eval_profile(kT, 5, &v, 0.0f, r.length, 0, 0, 0, p), 0.0f);
    }
  }
  // A tiny ratio gives saturated, finite counts.
  const sine_profile_t p = plan_profile(kT, {}, 0, 1.0f, 1e-8f, 10.0f, 0.0f, 0.0f);
  EXPECT_GE(p.n_total, 0);
  EXPECT_LE(p.n_cruise, KA_PROFILE_MAX_PERIODS);
  float v_end = 1.0f;
  EXPECT_EQ(plan_synchronized(kT, {}, 0, 0, 0, &v_end, 3, 1.0f, 0.0f).n_total, 0);
  EXPECT_GE(plan_synchronized(kT, {}, 0, 1, 0, &v_end, 3, 1.0f, 0.0f).n_total, 0);
  EXPECT_GE(plan_synchronized(kT, {}, 5, 0, 0, &v_end, 3, 1.0f, 0.0f).n_total, 0);
  EXPECT_EQ(floor_count(NAN), 0);
  EXPECT_EQ(trunc_count(1e300), KA_PROFILE_MAX_PERIODS);
  EXPECT_EQ(floor_count(-INFINITY), -KA_PROFILE_MAX_PERIODS);
}

// Inconsistent input still gives a defined profile: mixed signs of amplitude, bound, distance
// and speeds, start speeds that cannot come down (or end speeds that cannot be reached) within
// the distance at the amplitude. Counts are never negative, every field is finite, the stream
// ends on the distance and its speed never changes by more than one period of acceleration.
// (A distance shorter than one period's travel at the start speed is still covered in one
// period: its set-point moves less than the speed says; nothing can do better in whole
// periods.)
TEST(SineProfile, InconsistentInputsGiveADefinedProfile) {
  struct Row {
    float a, v, length, v_end, v_start;
    int32_t type, mode;
    float change;
  } rows[] = {
      {-1, 0.5f, 1, 0, 0, 0, 0, 0},
      {1, -0.5f, 1, 0, 0, 0, 0, 0},
      {1, 0.5f, -1, 0, 0, 3, 0, 0},
      {-1, -0.5f, 1, 0.2f, 0, 3, 0, 0},
      {1, 0.5f, 1, -0.3f, 0, 0, 0, 0},
      {1, 0.5f, 1, 0, -0.2f, 3, 0, 0},
      {5, 0.5f, 0.003f, 0, 0.5f, 1, 0, 0},
      {5, 0.5f, 0.0008f, 0, 0.5f, 3, 0, 0},
      {2.5f, 0.5f, 3e-4f, 0, 0.5f, 1, 0, 0},
      {1, 0.5f, 0.001f, 0.5f, 0, 3, 0, 0},
      {1, 0.5f, 5e-4f, 0.4f, 0.45f, 3, 0, 0},
      {4, 0.5f, 0.002f, 0, 0.5f, 0, 1, 0.1f},
      {4, 0.5f, -0.002f, 0, -0.5f, 3, 1, 0.1f},
      {4, -0.5f, 0.01f, 0, 0.5f, 0, 1, -0.1f},
  };
  for (const Row& r : rows) {
    const std::string what = "a " + std::to_string(r.a) + " v " + std::to_string(r.v) + " L " +
                             std::to_string(r.length) + " ve " + std::to_string(r.v_end) + " vs " +
                             std::to_string(r.v_start) + " mode " + std::to_string(r.mode);
    SCOPED_TRACE(what);
    const sine_profile_t p =
        plan_profile(kT, {r.mode, r.change}, r.type, r.a, r.v, r.length, r.v_end, r.v_start);
    ASSERT_GE(p.n_acc, 0);
    ASSERT_GE(p.n_cruise, 0);
    ASSERT_GE(p.n_dec, 0);
    ASSERT_EQ(p.n_total, p.n_acc + p.n_cruise + p.n_dec);
    ASSERT_GT(p.n_total, 0);
    const float fields[] = {p.w_acc,    p.inv_w_acc, p.w_dec, p.inv_w_dec,   p.d_acc,
                            p.d_rest,   p.d_dec,     p.t_acc, p.t_dec_start, p.t_dec,
                            p.v_cruise, p.a_acc,     p.a_dec, p.change_speed};
    for (float f : fields) ASSERT_TRUE(std::isfinite(f));
    const auto st = run(p, kT, 0.0f, r.length, r.v_end, r.v_start);
    ASSERT_EQ(st[p.n_total].pos, r.length);
    for (int n = 1; n <= p.n_total; ++n) {
      ASSERT_TRUE(std::isfinite(st[n].pos) && std::isfinite(st[n].speed)) << n;
      ASSERT_LE(std::fabs(st[n].speed - st[n - 1].speed), std::fabs(r.a) * kT * (1.0f + 1e-5f))
          << "n=" << n << " of " << p.n_total << " kind " << int(p.kind);
    }
  }
}

// Checks one stream against the limits it was planned with.
struct Limits {
  float a, v;
  bool amplitude_bound;  // whether speed changes are checked against the amplitude
};

void check_stream(const std::vector<Sample>& s, const sine_profile_t& p, float period, float start,
                  float length, float v_end, const Limits& lim, const char* what) {
  SCOPED_TRACE(what);
  const int nt = p.n_total;
  ASSERT_GT(nt, 0);
  EXPECT_EQ(s[nt].pos, start + length);
  // Whole periods lower the cruise speed by less than one period of acceleration, so an end
  // speed close to the speed bound is met within that.
  EXPECT_NEAR(s[nt].speed, v_end, std::fabs(lim.a) * period);
  // The rounding rest spread over the periods (the one allowance on the speed bound: the motion
  // may run faster than the profile's speed by d_rest / (n_total T)) stays below a few periods
  // of motion.
  EXPECT_LE(std::fabs(p.d_rest), 3.0f * std::fabs(lim.v) * period + 1e-6f);
  // Float rounding of the positions: one rounding per period, accumulated by the incremental
  // shapes until the last period lands on the distance.
  const float mag = std::fabs(start) + std::fabs(length) + 1.0f;
  const float ulp = std::nextafter(mag, INFINITY) - mag;
  // Speeds are formed from float times n T - t_phase; their rounding moves the sine's argument.
  const float t_end = static_cast<float>(nt) * period;
  const float time_noise =
      4.0f * std::fabs(lim.a) * (std::nextafter(t_end, INFINITY) - t_end) + 2e-7f;
  const float amp = std::max({std::fabs(lim.a), std::fabs(p.a_acc), std::fabs(p.a_dec)});
  for (int n = 1; n <= nt; ++n) {
    const float v0 = s[n - 1].speed, v1 = s[n].speed;
    ASSERT_LE(std::fabs(v1), std::fabs(lim.v) * (1.0f + 1e-5f)) << "n=" << n;
    if (lim.amplitude_bound) {
      ASSERT_LE(std::fabs(v1 - v0), std::fabs(lim.a) * period * (1.0f + 1e-5f) + time_noise)
          << "n=" << n << " a_acc " << p.a_acc << " a_dec " << p.a_dec;
    }
    // The position advances by the mean of the two speeds (plus the spread rest).
    const float step = s[n].pos - s[n - 1].pos;
    const float expect = 0.5f * (v0 + v1) * period;
    const float rounding = (n == nt ? static_cast<float>(nt) : 4.0f) * ulp;
    ASSERT_NEAR(step, expect, amp * period * period + std::fabs(p.d_rest) / nt + rounding + 1e-7f)
        << "n=" << n;
  }
}

TEST(SineProfile, SeededRandomProfilesKeepTheirLimitsAndEndExactly) {
  std::mt19937 rng(20261231);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float periods[] = {0.001f, 0.002f, 0.004f};
  int kinds[7] = {};
  for (int i = 0; i < 3000; ++i) {
    const float period = periods[i % 3];
    const float a = 0.5f + 9.5f * u(rng);
    const float v = 0.05f + 1.95f * u(rng);
    const float length = std::pow(10.0f, -3.5f + 4.0f * u(rng));
    const float vs = u(rng) < 0.3f ? 0.0f : v * u(rng);
    const float ve = u(rng) < 0.5f ? 0.0f : v * u(rng);
    const int type = i % 4;
    const sine_profile_t p = plan_profile(period, {}, type, a, v, length, ve, vs);
    if (p.n_total == 0) continue;
    ++kinds[p.kind];
    // Every shape keeps the amplitude: a distance too short to reach the end speed at a_max
    // ends at the speed a_max reaches.
    const bool bound = true;
    const auto s = run(p, period, 0.5f, length, ve, vs);
    const std::string what = "kind " + std::to_string(p.kind) + " a " + std::to_string(a) + " v " +
                             std::to_string(v) + " L " + std::to_string(length) + " vs " +
                             std::to_string(vs) + " ve " + std::to_string(ve) + " T " +
                             std::to_string(period) + " n " + std::to_string(p.n_acc) + "/" +
                             std::to_string(p.n_cruise) + "/" + std::to_string(p.n_dec);
    check_stream(s, p, period, 0.5f, length, p.kind == SINE_PROFILE_FIRST ? p.v_cruise : ve,
                 {a, v, bound}, what.c_str());
    // Mirror: the same counts, negated values.
    const sine_profile_t m = plan_profile(period, {}, type, -a, -v, -length, -ve, -vs);
    ASSERT_EQ(m.n_acc, p.n_acc);
    ASSERT_EQ(m.n_cruise, p.n_cruise);
    ASSERT_EQ(m.n_dec, p.n_dec);
    ASSERT_EQ(m.kind, p.kind);
    const auto sm = run(m, period, -0.5f, -length, -ve, -vs);
    for (size_t k = 0; k < s.size(); ++k) {
      ASSERT_EQ(sm[k].pos, -s[k].pos) << k;
      ASSERT_EQ(sm[k].speed, -s[k].speed) << k;
    }
  }
  // The sample reaches every shape of a plain plan.
  EXPECT_GT(kinds[SINE_PROFILE_FULL], 0);
  EXPECT_GT(kinds[SINE_PROFILE_ABSOLUTE], 0);
  EXPECT_GT(kinds[SINE_PROFILE_PEAK], 0);
  EXPECT_GT(kinds[SINE_PROFILE_FIRST] + kinds[SINE_PROFILE_LAST], 0);
}

TEST(SineProfile, ReplansNeverStepTheSpeed) {
  // A re-plan starts at the current speed whether it slows down (change-speed mode), speeds up
  // (mode 1 with a higher change speed) or starts above its own bound (mode 0).
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 1500; ++i) {
    const float a = 0.5f + 5.0f * u(rng);
    const float cur = 0.1f + u(rng);
    const float next = 0.05f + u(rng);
    const float length = 2.0f + 8.0f * u(rng);
    const int type = i % 4;
    const int mode = i % 3 == 0 ? 0 : 1;
    const float bound = mode == 1 ? std::max(cur, next) : next;
    const sine_profile_t p = plan_profile(kT, {mode, next}, type, a, bound, length, 0.0f, cur);
    ASSERT_GT(p.n_total, 0);
    const auto s = run(p, kT, 0.0f, length, 0.0f, cur);
    ASSERT_LE(std::fabs(s[1].speed - cur), a * kT * 1.001f) << "i=" << i;
    for (int n = 1; n <= p.n_total; ++n)
      ASSERT_LE(std::fabs(s[n].speed - s[n - 1].speed), a * kT * 1.001f + 1e-6f)
          << "i=" << i << " n=" << n;
    // The speed settles at the new bound.
    const int mid = p.n_acc + p.n_cruise / 2;
    if (p.n_cruise > 2) {
      // (a rising plan lowers its cruise speed by less than one period of acceleration)
      ASSERT_NEAR(s[mid].speed, next, a * kT) << "i=" << i;
    }
  }
}

TEST(SineProfile, SynchronisedProfilesFillTheGivenPeriods) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 2000; ++i) {
    const int na = static_cast<int>(400 * u(rng)), nc = static_cast<int>(400 * u(rng)),
              nd = static_cast<int>(400 * u(rng));
    if (na + nc + nd == 0) continue;
    const float length = 0.01f + u(rng);
    const float vs = u(rng) < 0.5f ? 0.0f : 0.5f * u(rng);
    float ve = u(rng) < 0.5f ? 0.0f : 0.5f * u(rng);
    const sine_profile_t p = plan_synchronized(kT, {}, na, nc, nd, &ve, 3, length, vs);
    ASSERT_GE(p.n_acc, 0);
    ASSERT_GE(p.n_cruise, 0);
    ASSERT_GE(p.n_dec, 0);
    ASSERT_EQ(p.n_total, p.n_acc + p.n_cruise + p.n_dec);
    // The given periods are filled, all of them; only a distance that the start speed covers
    // sooner ends earlier, and then at rest.
    if (p.n_total != na + nc + nd) {
      ASSERT_LT(p.n_total, na + nc + nd);
      ASSERT_GT(vs * kT * static_cast<float>(na + nc + nd) / 2.0f, length * 0.999f);
      ASSERT_EQ(ve, 0.0f);
    }
    ASSERT_GT(p.n_total, 0);
    const auto s = run(p, kT, 0.0f, length, ve, vs);
    ASSERT_EQ(s[p.n_total].pos, length);
    // It ends at the end speed it reports.
    ASSERT_NEAR(s[p.n_total].speed, ve, 1e-3f);
    for (const Sample& x : s) {
      ASSERT_TRUE(std::isfinite(x.pos));
      ASSERT_TRUE(std::isfinite(x.speed));
    }
  }
}

}  // namespace
}  // namespace ka::plan
