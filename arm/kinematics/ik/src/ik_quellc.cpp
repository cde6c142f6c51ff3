// Single-solution closed form of the QuellC arm (shoulder offset d2 on top of the QuellB
// offsets): a table of eight rows with invalid marks, then one pass that picks the row nearest
// the reference. Single precision, turn corrections in double.
#include <cmath>

#include "ik_internal.hpp"

namespace {

using namespace ka::ik;

struct Row {
  float q[kJoints] = {};
  bool invalid = false;
};

}  // namespace

extern "C" int inverse_kinematics_quellc(const float* q_ref, float* q_out, matrix4_t T) {
  if (q_ref == nullptr || q_out == nullptr || !all_finite(q_ref, kJoints)) return -1;
  const StoreSnapshot store = StoreSnapshot::read();
  const float* d = store.d();
  const float* a = store.a();
  const float* off = store.offset();
  float lo[kJoints], hi[kJoints];
  for (int i = 0; i < kJoints; ++i) {
    lo[i] = widen_min(store.model_min[i]);
    hi[i] = widen_max(store.model_max[i]);
  }
  const double k2 = std::trunc(static_cast<double>(q_ref[5]) / kTwoPi) * kTwoPi;  // finite here
  float r[kJoints];
  for (int i = 0; i < 5; ++i) r[i] = q_ref[i] + off[i];
  r[5] = static_cast<float>(static_cast<double>(q_ref[5]) - k2) + off[5];

  const matrix4_t E = flange_in_arm_base(T);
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

  Row rows[8];
  for (int s = 0; s < 2; ++s) {
    const float q1 = q1s[s], c1 = std::cos(q1), s1 = std::sin(q1);
    const float t = c1 * wx + s1 * wy - a1;
    const float R2 = t * t + h * h;
    const float K = (a2 * a2 + R2 - L2) / (2.0f * a2);
    if (R2 - K * K < 0.0f) {
      for (int b = 0; b < 4; ++b) rows[4 * s + b].invalid = true;
      continue;
    }
    const float u = std::atan2(-h, t), g2 = std::atan2(std::sqrt(R2 - K * K), K);
    for (int e = 0; e < 2; ++e) {
      Row* pair = &rows[4 * s + 2 * e];
      const float q2 = e == 0 ? u + g2 : u - g2;
      const float c2 = std::cos(q2), s2 = std::sin(q2);
      const float ex = t - a2 * c2, ey = h + a2 * s2;
      const float Y4 = d4 * ex - a3 * ey, B4 = a3 * ex + d4 * ey;
      const float q3 = std::atan2(Y4, B4) - q2;
      const float c3 = std::cos(q3), s3 = std::sin(q3);
      const float c23 = c2 * c3 - s2 * s3, s23 = c2 * s3 + c3 * s2;
      const float M = R02 * c1 + R12 * s1;
      float A = M * (Y4 / L2) + R22 * (B4 / L2);
      if (std::fabs(std::fabs(A) - 1.0f) < 0.000001f) A = A > 0.0f ? 1.0f : -1.0f;
      if (std::fabs(A) > 1.0f) {
        pair[0].invalid = pair[1].invalid = true;
        continue;
      }
      const float q5 = std::acos(A);
      float q4[2], q6[2];
      if (std::fabs(A) < 1.0f) {
        const float G4 = M * (B4 / L2) - R22 * (Y4 / L2), H4 = R12 * c1 - R02 * s1;
        const float N6 = R21 * c23 + (R01 * c1 + R11 * s1) * s23;
        const float D6 = -R20 * c23 - (R00 * c1 + R10 * s1) * s23;
        q4[0] = std::atan2(H4, G4);
        q6[0] = std::atan2(N6, D6);
        q4[1] = half_turn(q4[0]);  // atan2(-H4, -G4)
        q6[1] = half_turn(q6[0]);  // atan2(-N6, -D6)
      } else {
        // Wrist aligned (A = 1) or flipped (A = -1): joints 4 and 6 share the rotation phi.
        const float phi = std::atan2(c1 * R10 - s1 * R00, c1 * R11 - s1 * R01);
        double w4, w6;
        split_wrist(phi, q_ref[3], q_ref[5], A > 0.0f, &w4, &w6);
        q4[0] = q4[1] = static_cast<float>(w4);
        q6[0] = q6[1] = static_cast<float>(w6);
      }
      for (int k = 0; k < 2; ++k) {
        float* q = pair[k].q;
        q[0] = q1; q[1] = q2; q[2] = q3; q[3] = q4[k]; q[4] = k == 0 ? q5 : -q5; q[5] = q6[k];
      }
    }
  }

  int chosen = -1;
  float best = kNoScore;
  for (int b = 0; b < 8; ++b) {
    if (rows[b].invalid) continue;
    float score = 0.0f;
    for (int j = 0; j < kJoints; ++j) {
      float v = bring_near(wrap_into(rows[b].q[j], lo[j], hi[j]), r[j]);
      rows[b].q[j] = v;
      const float dj = v - r[j];
      score += j < 3 ? dj * (2.4f * dj) : dj * dj;
    }
    if (best > score) {
      chosen = b;
      best = score;
    }
  }
  // No row left, or none with a finite score (a target that is not a number).
  if (chosen < 0) return -1;

  for (int i = 0; i < kJoints; ++i) q_out[i] = rows[chosen].q[i];
  q_out[5] = static_cast<float>(static_cast<double>(q_out[5]) + k2);
  for (int i = 0; i < kJoints; ++i) {
    q_out[i] = wrap_into(q_out[i], lo[i], hi[i]) - off[i];
    if (q_out[i] > hi[i] - off[i] || q_out[i] < lo[i] - off[i]) return -2;
  }
  return 0;
}
