// Single-solution closed form of the QuellC arm (shoulder offset d2 on top of the QuellB
// offsets): a table of eight rows with invalid marks, then one pass that picks the row nearest
// the reference. Single precision, turn corrections in double.
#include <cmath>
#include <initializer_list>

#include "ik_internal.hpp"

namespace ka::ik {

int inverse_kinematics_quellc(const Model& m, const float* q_ref, float* q_out,
                              const matrix4_t& T) {
  if (q_ref == nullptr || q_out == nullptr || !all_finite(q_ref, kJoints)) return -1;
  const StoreSnapshot store(m);
  const float* d = store.d();
  const float* a = store.a();
  const float* off = store.offset();
  // The output windows: the limits with half a degree of margin; a second search without
  // them finds the nearest answer outside when no branch lies inside.
  float lim_lo[kJoints], lim_hi[kJoints];
  for (int i = 0; i < kJoints; ++i) {
    lim_lo[i] = widen_min(store.model_min[i]);
    lim_hi[i] = widen_max(store.model_max[i]);
  }
  const float open_lo[kJoints] = {-1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f};
  const float open_hi[kJoints] = {1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f};
  const float* lo = lim_lo;
  const float* hi = lim_hi;
  float r[kJoints];
  for (int i = 0; i < kJoints; ++i) r[i] = q_ref[i] + off[i];
  // Each joint on its turn nearest the reference inside its window (NaN when none is).
  const auto place = [&](float x, int j) {
    // Mostly the value itself: inside its window and within half a turn of the reference.
    if (lies_in(x, lo[j], hi[j]) && std::fabs(x - r[j]) <= 3.1415925f) return x;
    return static_cast<float>(nearest_in_window(x, lo[j], hi[j], r[j]));
  };

  const matrix4_t E = flange_in_arm_base(m, T);
  const float R00 = E.data[0][0], R01 = E.data[0][1], R02 = E.data[0][2];
  const float R10 = E.data[1][0], R11 = E.data[1][1], R12 = E.data[1][2];
  const float R20 = E.data[2][0], R21 = E.data[2][1], R22 = E.data[2][2];
  const float d1 = d[0], d2 = d[1], d4 = d[3], d6 = d[5], a1 = a[1], a2 = a[2], a3 = a[3];
  const float L2 = a3 * a3 + d4 * d4;
  const float wx = E.data[0][3] - d6 * R02, wy = E.data[1][3] - d6 * R12;
  const float wz = E.data[2][3] - d6 * R22;

  const float reach = wx * wx + wy * wy - d2 * d2;
  if (reach < 0.0f) return -1;  // wrist centre inside the shoulder-offset cylinder
  const float beta = std::atan2(-wx, wy), g1 = std::atan2(std::sqrt(reach), d2);
  const float q1s[2] = {beta + g1, beta - g1};
  const float h = wz - d1;

  // Arm part of the four (shoulder, elbow) pairs; rows 2p and 2p + 1 share it.
  struct Pair {
    bool invalid = true;
    float q1, q2, q3, c1, s1, c23, s23, M, Y4, B4, A;
    float arm[3];   // joints 1 to 3 after the wrap and the bring-near of the choice
    float partial;  // their share of the score
  } pairs[4];
  const auto build_shoulder = [&](int s) {
    const float q1 = q1s[s], c1 = std::cos(q1), s1 = std::sin(q1);
    const float t = c1 * wx + s1 * wy - a1;
    const float R2 = t * t + h * h;
    const float K = (a2 * a2 + R2 - L2) / (2.0f * a2);
    // At full stretch rounding can leave R2 - K^2 a hair below zero: root 0 then (the
    // acceptance check decides whether the stretched arm reaches the pose).
    const float disc = R2 - K * K;
    if (disc < -2e-4f * R2) return;  // both elbows of this shoulder out of reach
    const float u = std::atan2(-h, t), g2 = std::atan2(disc > 0.0f ? std::sqrt(disc) : 0.0f, K);
    for (int e = 0; e < 2; ++e) {
      Pair& p = pairs[2 * s + e];
      p.q1 = q1;
      p.c1 = c1;
      p.s1 = s1;
      p.q2 = e == 0 ? u + g2 : u - g2;
      const float c2 = std::cos(p.q2), s2 = std::sin(p.q2);
      const float ex = t - a2 * c2, ey = h + a2 * s2;
      p.Y4 = d4 * ex - a3 * ey;
      p.B4 = a3 * ex + d4 * ey;
      p.q3 = std::atan2(p.Y4, p.B4) - p.q2;
      const float c3 = std::cos(p.q3), s3 = std::sin(p.q3);
      p.c23 = c2 * c3 - s2 * s3;
      p.s23 = c2 * s3 + c3 * s2;
      p.M = R02 * c1 + R12 * s1;
      p.A = p.M * (p.Y4 / L2) + R22 * (p.B4 / L2);
      if (std::fabs(std::fabs(p.A) - 1.0f) < 0.000001f) p.A = p.A > 0.0f ? 1.0f : -1.0f;
      if (std::fabs(p.A) > 1.0f) continue;  // wrist cosine out of range: both rows dropped
      const float q[3] = {p.q1, p.q2, p.q3};
      p.partial = 0.0f;
      bool inside = true;
      for (int j = 0; j < 3; ++j) {
        p.arm[j] = place(q[j], j);
        inside = inside && lies_in(p.arm[j], lo[j], hi[j]);
        const float dj = p.arm[j] - r[j];
        p.partial += dj * (2.4f * dj);
      }
      p.invalid = !inside;
    }
  };

  int chosen = -1;
  float best = kNoScore;
  float chosen_q[kJoints] = {};
  // Rows (2p, 2p + 1) of pair p, unless its arm alone already scores above the best row.
  const auto solve_wrist = [&](int pi) {
    const Pair& p = pairs[pi];
    if (p.invalid || p.partial > best || (p.partial == best && 2 * pi > chosen)) return;
    const float q5 = std::acos(p.A);
    float q4[2], q6[2];
    if (std::fabs(p.A) < 1.0f) {
      const float G4 = p.M * (p.B4 / L2) - R22 * (p.Y4 / L2), H4 = R12 * p.c1 - R02 * p.s1;
      const float N6 = R21 * p.c23 + (R01 * p.c1 + R11 * p.s1) * p.s23;
      const float D6 = -R20 * p.c23 - (R00 * p.c1 + R10 * p.s1) * p.s23;
      q4[0] = std::atan2(H4, G4);
      q6[0] = std::atan2(N6, D6);
      q4[1] = half_turn(q4[0]);  // atan2(-H4, -G4)
      q6[1] = half_turn(q6[0]);  // atan2(-N6, -D6)
    } else {
      // Wrist aligned (A = 1) or flipped (A = -1): joints 4 and 6 share the rotation phi.
      const float phi = std::atan2(p.c1 * R10 - p.s1 * R00, p.c1 * R11 - p.s1 * R01);
      double w4 = std::nan(""), w6 = std::nan("");
      if (!window_split(phi, r[3], r[5], p.A > 0.0f ? 1 : -1, lo[3], hi[3], lo[5], hi[5], &w4, &w6))
        w4 = w6 = std::nan("");  // no split inside the windows
      q4[0] = q4[1] = static_cast<float>(w4);
      q6[0] = q6[1] = static_cast<float>(w6);
    }
    for (int k = 0; k < 2; ++k) {
      float q[kJoints] = {p.arm[0], p.arm[1], p.arm[2], q4[k], k == 0 ? q5 : -q5, q6[k]};
      float score = p.partial;
      bool inside = true;
      for (int j = 3; j < kJoints; ++j) {
        q[j] = place(q[j], j);
        inside = inside && lies_in(q[j], lo[j], hi[j]);
        const float dj = q[j] - r[j];
        score += dj * dj;
      }
      if (!inside) continue;
      const int row = 2 * pi + k;
      if (best > score || (score == best && row < chosen && score < kNoScore)) {
        chosen = row;
        best = score;
        for (int j = 0; j < kJoints; ++j) chosen_q[j] = q[j];
      }
    }
  };

  // Rows are scored nearest arm first: the shoulder whose joint 1 is nearer the reference,
  // then within a shoulder the nearer elbow. A shoulder or a pair whose share of the score
  // already lies above the best row cannot win (the other joints only add), so it is never
  // solved. The choice is the one of the plain row order: lowest score, ties to the lower row.
  const auto search = [&] {
    chosen = -1;
    best = kNoScore;
    for (Pair& p : pairs) p = Pair{};
    float share[2];
    for (int s = 0; s < 2; ++s) {
      const float d = place(q1s[s], 0) - r[0];
      share[s] = d == d ? d * (2.4f * d) : kNoScore;
    }
    const int first = share[1] < share[0] ? 1 : 0;
    for (int s : {first, 1 - first}) {
      if (share[s] > best || (share[s] == best && 4 * s > chosen)) continue;
      build_shoulder(s);
      const Pair &p0 = pairs[2 * s], &p1 = pairs[2 * s + 1];
      const bool second_first = !p1.invalid && (p0.invalid || p1.partial < p0.partial);
      solve_wrist(second_first ? 2 * s + 1 : 2 * s);
      solve_wrist(second_first ? 2 * s : 2 * s + 1);
    }
  };
  search();
  int rc = 0;
  if (chosen < 0) {
    // No row inside the windows (or none at all, or none with a finite score: a target that
    // is not a number): the nearest row outside them gives -2.
    lo = open_lo;
    hi = open_hi;
    search();
    if (chosen < 0) return -1;
    rc = -2;
  }
  float q[8] = {};
  for (int i = 0; i < kJoints; ++i) q[i] = chosen_q[i] - off[i];
  if (!settle(m, q, T)) return -1;
  float mlo[kJoints], mhi[kJoints];
  for (int i = 0; i < kJoints; ++i) {
    mlo[i] = lim_lo[i] - off[i];
    mhi[i] = lim_hi[i] - off[i];
  }
  nearest_split(m, q, q_ref, T, mlo, mhi);
  for (int i = 0; i < kJoints; ++i) {
    q_out[i] = q[i];
    if (!lies_in(q[i] + off[i], lim_lo[i], lim_hi[i])) rc = -2;
  }
  return rc;
}

}  // namespace ka::ik

extern "C" int inverse_kinematics_quellc(const float* q_ref, float* q_out, matrix4_t T) {
  return ka::ik::inverse_kinematics_quellc(ka::kin::store_model(), q_ref, q_out, T);
}
