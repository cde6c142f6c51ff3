// Single-solution closed form of the Tarsa and QuellB arms: up to eight configurations,
// those outside the joint windows dropped, the one nearest the reference returned.
// Single precision throughout, with the turn corrections in double.
#include <cmath>
#include <initializer_list>

#include "ik_internal.hpp"

namespace {

using namespace ka::ik;

enum class Arm { kTarsa, kQuellB };

struct Candidate {
  float q[kJoints] = {};
  float score = kNoScore;
};

// Score term of one arm joint (1 to 3), weighing more than a wrist joint.
float arm_term(float q, float r) {
  const float d = q - r;
  return 2.0f * ((d * 1.2f) * d);
}

// 2.4 (d1^2 + d2^2 + d3^2) + d4^2 + d5^2 + d6^2, summed in joint order.
float weighted_score(const float* q, const float* r) {
  float score = 0.0f;
  for (int i = 0; i < kJoints; ++i) {
    const float d = q[i] - r[i];
    score += i < 3 ? arm_term(q[i], r[i]) : d * d;
  }
  return score;
}

// Wrist-singular split: q5 kept, q4 + q6 = phi on the split nearest the references r4, r6
// inside the windows (equal moves where they allow; the turn of phi nearest r4 + r6). Joints
// 4 and 6 become NaN when no split lies in the windows.
void split_combined_angle(const matrix4_t& E, const float* r, float* q, const float* lo,
                          const float* hi) {
  const float s1 = std::sin(q[0]), c1 = std::cos(q[0]);
  const double raw =
      std::atan2(s1 * E.data[0][0] - c1 * E.data[1][0], s1 * E.data[0][1] - c1 * E.data[1][1]);
  double q4, q6;
  if (window_split(raw, r[3], r[5], 1, lo[3], hi[3], lo[5], hi[5], &q4, &q6)) {
    q[3] = static_cast<float>(q4);
    q[5] = static_cast<float>(q6);
  } else {
    q[3] = q[5] = std::nanf("");  // no split inside the windows
  }
}

// Joint 5 near its aligned position: model angle 0 on the Tarsa arm, pi on the QuellB arm,
// whose joint 5 carries a half-turn offset (machine 0 is aligned there too).
bool near_aligned(bool quell, float q5, float window = 0.087f) {
  const float a = quell ? static_cast<float>(std::remainder(q5 - kPi, kTwoPi)) : q5;
  return std::fabs(a) < window;
}

// Two wrist solutions of one arm configuration. g = +1 for the Tarsa twists, -1 for the
// QuellB twists of joints 5 and 6 (the two closed forms differ only in these signs).
// Returns the magnitude of sin q5 that the arguments of joint 4 give: below about 1e-5 the
// wrist is aligned (or flipped) to within rounding and joints 4 and 6 come from noise.
float wrist_pair(const matrix4_t& E, float g, float c1, float s1, float c23, float s23,
                 float w[2][3]) {
  const float R00 = E.data[0][0], R01 = E.data[0][1], R02 = E.data[0][2];
  const float R10 = E.data[1][0], R11 = E.data[1][1], R12 = E.data[1][2];
  const float R20 = E.data[2][0], R21 = E.data[2][1], R22 = E.data[2][2];
  const float Y = g * (c1 * c23 * R02 + s1 * c23 * R12) + s23 * R22;
  const float Z = s1 * R02 - c1 * R12;
  const float P = -(c1 * s23 * R00 + s1 * s23 * R10) + g * (c23 * R20);
  const float Q = c1 * s23 * R01 + s1 * s23 * R11 - g * (c23 * R21);
  const float S = g * (c1 * s23 * R02 + s1 * s23 * R12) - c23 * R22;
  const float q4 = std::atan2(Z, Y);
  const float c4 = std::cos(q4), s4 = std::sin(q4);
  w[0][0] = q4;
  w[0][1] = std::atan2(R02 * (g * (c1 * c23 * c4) + s1 * s4) +
                           R12 * (g * (s1 * c23 * c4) - c1 * s4) + R22 * s23 * c4,
                       S);
  w[0][2] = std::atan2(Q, P);
  // The second solution, atan2(-Z, -Y) and atan2(-Q, -P) for joints 4 and 6 and the joint-5
  // formula with the cosine and sine of that q4, is the first turned by half a turn in joints
  // 4 and 6 and mirrored in joint 5 (equal up to the last bit): taken from the first, it costs
  // no arc tangent. This runs once per control period.
  w[1][0] = half_turn(q4);
  w[1][1] = -w[0][1];
  w[1][2] = half_turn(w[0][2]);
  return std::sqrt(Y * Y + Z * Z);
}

// A wrist this close to aligned in sin q5 is solved with the split of the combined angle.
constexpr float kAlignedWrist = 1e-4f;

// One search over the eight configurations for the nearest candidate whose joints all lie in
// their windows [lo, hi] (model angles), each joint on its turn nearest the reference r.
struct Search {
  const matrix4_t& E;
  bool quell, split;
  const float* d;
  const float* a;
  const float* r;
  const float* lo;
  const float* hi;
  float px, py, pz;
  float q1[2];

  float place(float x, int j) const {
    // Mostly the value itself: inside its window and within half a turn of the reference.
    if (lies_in(x, lo[j], hi[j]) && std::fabs(x - r[j]) <= 3.1415925f) return x;
    return static_cast<float>(nearest_in_window(x, lo[j], hi[j], r[j]));
  }
  bool inside(const float* q, int j) const { return lies_in(q[j], lo[j], hi[j]); }

  Candidate run(int* best_index_out) const {
    const float a1 = a[1], a2 = a[2], a3 = a[3], d4 = d[3];
    const float L2 = a3 * a3 + d4 * d4;
    Candidate best;
    int best_index = 8;
    // Configuration c (shoulder c & 1, elbow c >> 1) owns candidates 2c and 2c + 1. Its score
    // is summed joint by joint from the arm on, and every term is >= 0, so a part of the sum
    // known early bounds it from below: once that part lies above the best score, or equals
    // it with a later index, the rest of the configuration is never solved. The choice is the
    // one of the plain order: lowest score, ties to the earlier candidate.
    const auto beaten = [&](float bound, int c) {
      return bound > best.score || (bound == best.score && 2 * c > best_index);
    };
    float p1[2], t1[2];
    for (int s = 0; s < 2; ++s) {
      p1[s] = place(q1[s], 0);
      t1[s] = arm_term(p1[s], r[0]);
    }
    const int first_shoulder = t1[1] < t1[0] ? 1 : 0;
    for (int s : {first_shoulder, 1 - first_shoulder}) {
      if (!lies_in(p1[s], lo[0], hi[0]) || beaten(t1[s], s)) continue;
      const float c1 = std::cos(q1[s]), s1 = std::sin(q1[s]);
      const float rho = px * c1 + py * s1;
      // Direction of the wrist centre in the arm plane, the same for both elbows. (The Tarsa
      // form divides both arguments by the elbow's r > 0 first, which leaves the angle as is.)
      const float reach_angle = quell ? std::atan2(rho - a1, pz) : std::atan2(pz, rho);
      float q3[2];  // elbow +, -
      if (!quell) {
        float K = (rho * rho + pz * pz - d4 * d4 - a2 * a2) / (2.0f * d4 * a2);
        float root;
        if (K > 1.0f && K < 1.0002f) {
          K = 1.0f;  // full stretch, lost to rounding
          root = 0.0f;
        } else {
          root = std::sqrt(1.0f - K * K);
        }
        q3[0] = std::atan2(K, root);
        q3[1] = std::atan2(K, -root);
      } else {
        const float x = rho - a1;
        const float K = (x * x + pz * pz - a2 * a2 - a3 * a3 - d4 * d4) / (2.0f * a2);
        // At full stretch K reaches L and rounding can push L^2 - K^2 just below zero; such a
        // target may be reachable, so its root is taken as 0 (the acceptance check decides).
        const float disc = L2 - K * K;
        const float root = (disc < 0.0f && disc > -2e-4f * L2) ? 0.0f : std::sqrt(disc);
        const float beta = std::atan2(a3, -d4);
        q3[0] = beta - std::atan2(K, root);
        q3[1] = beta - std::atan2(K, -root);
      }
      // Joints 1 and 3 bound the score of each elbow (0 + t1 is t1: the terms are never -0).
      float p3[2], t13[2];
      for (int e = 0; e < 2; ++e) {
        p3[e] = place(q3[e], 2);
        t13[e] = t1[s] + arm_term(p3[e], r[2]);
      }
      const int first_elbow = t13[1] < t13[0] ? 1 : 0;
      for (int e : {first_elbow, 1 - first_elbow}) {
        const int c = s + 2 * e;
        if (!lies_in(p3[e], lo[2], hi[2]) || beaten(t13[e], c)) continue;
        const float c3 = std::cos(q3[e]), s3 = std::sin(q3[e]);
        const float phi23 = quell ? reach_angle - std::atan2(a2 * c3 + a3, a2 * s3 + d4)
                                  : reach_angle + std::atan2(a2 * s3 + d4, a2 * c3);
        const float q2 = place(phi23 - q3[e], 1);
        if (!lies_in(q2, lo[1], hi[1])) continue;
        const float arm[kJoints] = {p1[s], q2, p3[e], r[3], r[4], r[5]};
        // The wrist terms are +0 here, so this is also the arm's share of every candidate's
        // score: the sum in joint order continues from it.
        const float arm_score = weighted_score(arm, r);
        if (beaten(arm_score, c)) continue;
        float w[2][3];
        const float sin5 =
            wrist_pair(E, quell ? -1.0f : 1.0f, c1, s1, std::cos(phi23), std::sin(phi23), w);
        for (int sol = 0; sol < 2; ++sol) {
          float cand[kJoints] = {p1[s], q2, p3[e], w[sol][0], w[sol][1], w[sol][2]};
          // At an aligned wrist joints 4 and 6 share one rotation: it is split evenly around
          // the references. With the avoid-singularity flag, within 1e-3 rad of aligned the
          // closed-form q4 and q6 are mostly rounding noise, far from the references, and would
          // lose this branch to another one (a jump of the whole arm on a path through the
          // aligned wrist): such a candidate, which is going to be split anyway, is scored
          // with its split joints.
          if ((sin5 < kAlignedWrist && near_aligned(quell, cand[4], 1e-2f)) ||
              (split && near_aligned(quell, cand[4], 1e-3f)))
            split_combined_angle(E, r, cand, lo, hi);
          for (int j = 3; j < kJoints; ++j) cand[j] = place(cand[j], j);
          if (!inside(cand, 3) || !inside(cand, 4) || !inside(cand, 5)) continue;
          float score = arm_score;
          for (int j = 3; j < kJoints; ++j) {
            const float dj = cand[j] - r[j];
            score += dj * dj;
          }
          const int index = 2 * c + sol;
          if (score < best.score ||
              (score == best.score && index < best_index && score < kNoScore)) {
            for (int i = 0; i < kJoints; ++i) best.q[i] = cand[i];
            best.score = score;
            best_index = index;
          }
        }
      }
    }
    *best_index_out = best_index;
    return best;
  }
};

int spherical_single(const Model& m, Arm arm, const float* q_ref, float* q_out,
                     const matrix4_t& T) {
  if (q_ref == nullptr || q_out == nullptr || !all_finite(q_ref, kJoints)) return -1;
  const bool quell = arm == Arm::kQuellB;
  const StoreSnapshot store(m);
  const float* d = store.d();
  const float* off = store.offset();

  // The output windows: the configured limits of the Tarsa arm, the limits with half a degree
  // of margin of the QuellB arm.
  float lo[kJoints], hi[kJoints];
  for (int i = 0; i < kJoints; ++i) {
    lo[i] = quell ? widen_min(store.model_min[i]) : store.model_min[i];
    hi[i] = quell ? widen_max(store.model_max[i]) : store.model_max[i];
  }
  float r[kJoints];
  for (int i = 0; i < kJoints; ++i) r[i] = q_ref[i] + off[i];

  // Wrist centre seen from the shoulder: installation rotation and a lift of d1 removed in
  // front, the tool and the flange length d6 behind.
  static thread_local FrameInverse kept_shoulder;
  matrix4_t m0 = m.param.install_matrix;
  for (int i = 0; i < 3; ++i) m0.data[i][3] = m0.data[i][2] * d[0];
  matrix4_t E = product(kept_shoulder.of(m0), product(tool_inverse(m), T, true));
  // Times the shift of -d6 along z, written out: the same float products summed in double as
  // the general product gives.
  for (int i = 0; i < 3; ++i)
    E.data[i][3] = static_cast<float>(static_cast<double>(E.data[i][2] * -d[5]) + E.data[i][3]);

  Search search{E,
                quell,
                m.avoid_singularity(),
                d,
                store.a(),
                r,
                lo,
                hi,
                E.data[0][3],
                E.data[1][3],
                E.data[2][3],
                {}};
  if (std::fabs(search.px) < 0.00005f && std::fabs(search.py) < 0.00005f) {
    search.q1[0] = search.q1[1] = r[0];  // wrist centre on the joint-1 axis: joint 1 stays
  } else {
    const double at = std::atan2(search.px, search.py);
    search.q1[0] = static_cast<float>(kPi / 2.0 - at);
    search.q1[1] = static_cast<float>(-kPi / 2.0 - at);
  }
  int index = 8;
  Candidate best = search.run(&index);
  int rc = 0;
  if (index == 8) {
    // No candidate inside the windows: the nearest one outside them, if the target has one.
    const float none_lo[kJoints] = {-1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f};
    const float none_hi[kJoints] = {1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f};
    search.lo = none_lo;
    search.hi = none_hi;
    best = search.run(&index);
    if (index == 8) return -1;
    rc = -2;
  }
  // Near (not at) an aligned wrist the avoid-singularity flag starts from the split as well.
  if (search.split && near_aligned(quell, best.q[4])) {
    float split[kJoints];
    for (int j = 0; j < kJoints; ++j) split[j] = best.q[j];
    split_combined_angle(E, r, split, lo, hi);
    if (lies_in(split[3], lo[3], hi[3]) && lies_in(split[5], lo[5], hi[5]))
      for (int j = 0; j < kJoints; ++j) best.q[j] = split[j];
  }
  float q[8] = {};
  for (int i = 0; i < kJoints; ++i) q[i] = best.q[i] - off[i];
  if (!settle(m, q, T)) return -1;
  float mlo[kJoints], mhi[kJoints];
  for (int i = 0; i < kJoints; ++i) {
    mlo[i] = lo[i] - off[i];
    mhi[i] = hi[i] - off[i];
  }
  nearest_split(m, q, q_ref, T, mlo, mhi);
  for (int i = 0; i < kJoints; ++i) q_out[i] = q[i];
  if (rc == 0)
    for (int i = 0; i < kJoints; ++i)
      if (!lies_in(q[i] + off[i], lo[i], hi[i])) rc = -2;
  return rc;
}

}  // namespace

namespace ka::ik {

int inverse_kinematics_tars(const Model& m, const float* q_ref, float* q_out, const matrix4_t& T) {
  return spherical_single(m, Arm::kTarsa, q_ref, q_out, T);
}

int inverse_kinematics_quellb(const Model& m, const float* q_ref, float* q_out,
                              const matrix4_t& T) {
  return spherical_single(m, Arm::kQuellB, q_ref, q_out, T);
}

}  // namespace ka::ik

extern "C" {

int inverse_kinematics_tars(const float* q_ref, float* q_out, matrix4_t T) {
  return ka::ik::inverse_kinematics_tars(ka::kin::store_model(), q_ref, q_out, T);
}

int inverse_kinematics_quellb(const float* q_ref, float* q_out, matrix4_t T) {
  return ka::ik::inverse_kinematics_quellb(ka::kin::store_model(), q_ref, q_out, T);
}

}  // extern "C"
