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

// Wrist-singular split of the best candidate: q5 kept, q4 + q6 = phi with the turn of phi
// nearest r4 + r6 and equal moves of both joints from their references. (References of
// joints 4 and 6 can sum to more than three half turns, so one turn of correction is not
// always enough: the nearest turn is taken outright.)
void split_combined_angle(const matrix4_t& E, const float* r, float* q) {
  const float s1 = std::sin(q[0]), c1 = std::cos(q[0]);
  const double raw =
      std::atan2(s1 * E.data[0][0] - c1 * E.data[1][0], s1 * E.data[0][1] - c1 * E.data[1][1]);
  const double sum = static_cast<double>(r[3]) + r[5];
  const double phi = sum + std::remainder(raw - sum, kTwoPi);
  q[3] = static_cast<float>((r[3] + phi - r[5]) * 0.5);
  q[5] = static_cast<float>((phi - r[3] + r[5]) * 0.5);
}

// Joint 5 near its aligned position: model angle 0 on the Tarsa arm, pi on the QuellB arm,
// whose joint 5 carries a half-turn offset (machine 0 is aligned there too).
bool near_aligned(bool quell, float q5, float window = 0.087f) {
  const float a = quell ? static_cast<float>(std::remainder(q5 - kPi, kTwoPi)) : q5;
  return std::fabs(a) < window;
}

// Two wrist solutions of one arm configuration. g = +1 for the Tarsa twists, -1 for the
// QuellB twists of joints 5 and 6 (the two closed forms differ only in these signs).
void wrist_pair(const matrix4_t& E, float g, float c1, float s1, float c23, float s23,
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
}

int spherical_single(const Model& m, Arm arm, const float* q_ref, float* q_out,
                     const matrix4_t& T) {
  if (q_ref == nullptr || q_out == nullptr || !all_finite(q_ref, kJoints)) return -1;
  const bool quell = arm == Arm::kQuellB;
  const StoreSnapshot store(m);
  const float* d = store.d();
  const float* a = store.a();
  const float* off = store.offset();

  // Joint windows: half a degree of margin, except joints 3 and 5 of the Tarsa arm.
  float lo[kJoints], hi[kJoints];
  for (int i = 0; i < kJoints; ++i) {
    const bool widen = quell || (i != 2 && i != 4);
    lo[i] = widen ? widen_min(store.model_min[i]) : store.model_min[i];
    hi[i] = widen ? widen_max(store.model_max[i]) : store.model_max[i];
  }
  float r[kJoints];
  for (int i = 0; i < 5; ++i) r[i] = q_ref[i] + off[i];
  const double turns = std::trunc(static_cast<float>(static_cast<double>(q_ref[5]) / kTwoPi));
  r[5] = static_cast<float>((static_cast<double>(q_ref[5]) + off[5]) - turns * kTwoPi);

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
  const float px = E.data[0][3], py = E.data[1][3], pz = E.data[2][3];

  float q1[2];
  if (std::fabs(px) < 0.00005f && std::fabs(py) < 0.00005f) {
    q1[0] = q1[1] = r[0];  // wrist centre on the joint-1 axis: joint 1 stays
  } else {
    const double at = std::atan2(px, py);
    q1[0] = wrap_into(static_cast<float>(kPi / 2.0 - at), lo[0], hi[0]);
    q1[1] = wrap_into(static_cast<float>(-kPi / 2.0 - at), lo[0], hi[0]);
  }

  const float a1 = a[1], a2 = a[2], a3 = a[3], d4 = d[3];
  const float L2 = a3 * a3 + d4 * d4;
  const bool split = m.avoid_singularity();
  Candidate best;
  int best_index = 8;
  // Configuration c (shoulder c & 1, elbow c >> 1) owns candidates 2c and 2c + 1. Its score
  // is summed joint by joint from the arm on, and every term is >= 0, so a part of the sum
  // known early bounds it from below: once that part lies above the best score, or equals it
  // with a later index, the rest of the configuration is never solved. The choice is the one
  // of the plain order: lowest score, ties to the earlier candidate.
  const auto beaten = [&](float bound, int c) {
    return bound > best.score || (bound == best.score && 2 * c > best_index);
  };
  float t1[2];
  for (int s = 0; s < 2; ++s) t1[s] = arm_term(q1[s], r[0]);
  const int first_shoulder = t1[1] < t1[0] ? 1 : 0;
  for (int s : {first_shoulder, 1 - first_shoulder}) {
    if (!lies_in(q1[s], lo[0], hi[0]) || beaten(t1[s], s)) continue;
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
      q3[0] = wrap_into(std::atan2(K, root), lo[2], hi[2]);
      q3[1] = wrap_into(std::atan2(K, -root), lo[2], hi[2]);
    } else {
      const float x = rho - a1;
      float K = (x * x + pz * pz - a2 * a2 - a3 * a3 - d4 * d4) / (2.0f * a2);
      if (K > 1.0f && K < 1.0002f) K = 1.0f;
      // At full stretch K reaches L and rounding can push L^2 - K^2 just below zero; such a
      // target is reachable, so its root is taken as 0 rather than lost.
      const float disc = L2 - K * K;
      const float root = (disc < 0.0f && disc > -1e-6f) ? 0.0f : std::sqrt(disc);
      const float beta = std::atan2(a3, -d4);
      q3[0] = wrap_into(beta - std::atan2(K, root), lo[2], hi[2]);
      q3[1] = wrap_into(beta - std::atan2(K, -root), lo[2], hi[2]);
    }
    // Joints 1 and 3 bound the score of each elbow (0 + t1 is t1: the terms are never -0).
    float t13[2];
    for (int e = 0; e < 2; ++e) t13[e] = t1[s] + arm_term(q3[e], r[2]);
    const int first_elbow = t13[1] < t13[0] ? 1 : 0;
    for (int e : {first_elbow, 1 - first_elbow}) {
      const int c = s + 2 * e;
      if (!lies_in(q3[e], lo[2], hi[2]) || beaten(t13[e], c)) continue;
      const float c3 = std::cos(q3[e]), s3 = std::sin(q3[e]);
      const float phi23 = quell ? reach_angle - std::atan2(a2 * c3 + a3, a2 * s3 + d4)
                                : reach_angle + std::atan2(a2 * s3 + d4, a2 * c3);
      const float q2 = wrap_into(phi23 - q3[e], lo[1], hi[1]);
      if (!lies_in(q2, lo[1], hi[1])) continue;
      const float arm[kJoints] = {q1[s], q2, q3[e], r[3], r[4], r[5]};
      if (beaten(weighted_score(arm, r), c)) continue;  // the wrist terms are 0 here
      float w[2][3];
      wrist_pair(E, quell ? -1.0f : 1.0f, c1, s1, std::cos(phi23), std::sin(phi23), w);
      for (int sol = 0; sol < 2; ++sol) {
        float cand[kJoints] = {q1[s], q2, q3[e], w[sol][0], w[sol][1], bring_near(w[sol][2], r[5])};
        if (quell) cand[4] = bring_near(cand[4], r[4]);
        // Within 1e-3 rad of an aligned wrist the closed-form q4 and q6 are mostly rounding
        // noise, far from the references, and would lose this branch to another one (a jump of
        // the whole arm on a path through the aligned wrist). Such a candidate that is going to
        // be split anyway is scored with its split joints.
        if (split && near_aligned(quell, cand[4], 1e-3f)) split_combined_angle(E, r, cand);
        if (!lies_in(cand[3], lo[3], hi[3]) || !lies_in(cand[4], lo[4], hi[4]) ||
            !lies_in(cand[5], lo[5], hi[5]))
          continue;
        const float score = weighted_score(cand, r);
        const int index = 2 * c + sol;
        if (score < best.score || (score == best.score && index < best_index && score < kNoScore)) {
          for (int i = 0; i < kJoints; ++i) best.q[i] = cand[i];
          best.score = score;
          best_index = index;
        }
      }
    }
  }

  // Also run on the placeholder when nothing was found.
  if (split && near_aligned(quell, best.q[4])) split_combined_angle(E, r, best.q);

  best.q[5] = bring_near(best.q[5], r[5]);
  for (int i = 0; i < 5; ++i) q_out[i] = best.q[i] - off[i];
  q_out[5] = static_cast<float>(static_cast<double>(best.q[5]) + turns * kTwoPi) - off[5];
  if (std::fabs(static_cast<double>(best.score) - kNoScore) < 0.000001) return -1;
  // Tarsa: the configured limits; QuellB: its windows, margin included.
  for (int i = 0; i < kJoints; ++i) {
    const float mx = quell ? hi[i] : store.model_max[i];
    const float mn = quell ? lo[i] : store.model_min[i];
    if (q_out[i] > mx - off[i] || q_out[i] < mn - off[i]) return -2;
  }
  return 0;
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
