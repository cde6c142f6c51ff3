// Single-solution inverse kinematics of the Nimbo family: the eight closed-form branches,
// each joint placed on its turn nearest the reference inside the limits, the cheapest branch
// kept. Double precision throughout.
#include <cmath>
#include <initializer_list>
#include <limits>

#include "ik_internal.hpp"

namespace ka::ik {

int inverse_kinematics_nimb(const Model& m, const float* q_ref, float* q_out, const matrix4_t& T) {
  if (q_ref == nullptr || q_out == nullptr) return -1;
  const int dof = m.dof();
  const int n = dof < kJoints ? dof : kJoints;
  if (!all_finite(q_ref, n)) return -1;
  double ref[kJoints];
  for (int k = 0; k < kJoints; ++k) ref[k] = k < dof ? static_cast<double>(q_ref[k]) : 0.0;

  const StoreSnapshot store(m);
  const float* off = store.offset();
  for (int k = 0; k < kJoints; ++k) ref[k] += off[k];
  // The output window of every joint: its limits with half a degree of margin (model angles).
  constexpr double kMargin = 0.008726646259972;
  double lo[kJoints], hi[kJoints];
  for (int k = 0; k < kJoints; ++k) {
    lo[k] = static_cast<double>(store.model_min[k]) - kMargin;
    hi[k] = static_cast<double>(store.model_max[k]) + kMargin;
  }

  const matrix4_t M = flange_in_arm_base(m, T);
  double q1c[2];
  if (!nimbo_shoulders(M, store.d(), q1c)) return -1;

  // Branches are scored as they are solved, the shoulder nearer the reference first. A
  // shoulder or a wrist choice whose joints known so far already score above the best branch
  // cannot win (the other joints only add), so the rest of it is never solved. The choice is
  // the one over all eight: lowest score, ties to the lower branch.
  struct Chooser final : NimboVisitor {
    const double* lo;
    const double* hi;
    const double* ref;
    Branches br;
    double score[8];
    int best = -1;
    Chooser(const double* l, const double* h, const double* r) : lo(l), hi(h), ref(r) {
      for (bool& inv : br.invalid) inv = true;
      for (double& v : score) v = std::numeric_limits<double>::infinity();
    }
    // Distance of joint k from its reference on its turn nearest the reference inside the
    // output window; 1000000 with *q unchanged when no turn lies there.
    double place(int k, double* q) const {
      const double v = nearest_in_window(*q, lo[k], hi[k], ref[k]);
      if (!(v == v)) return 1000000.0;
      *q = v;
      return std::fabs(v - ref[k]);
    }
    bool beaten(double bound, int index) const {
      return best >= 0 && score[best] < 1000000.0 &&
             (bound > score[best] || (bound == score[best] && index > best));
    }
    // Joints 1, 5 and 6 are shared by both elbows of a wrist choice: skip_early() and skip()
    // place them once and done() (always called next for the same choice) reuses them.
    double shared_q[3] = {}, shared_dist[3] = {};
    // Joint 1 of each shoulder, placed once before the shoulders are solved.
    double shoulder_q[2] = {}, shoulder_dist[2] = {};
    // The bound of joints 1 and 5 (the joint-6 term is >= 0).
    bool skip_early(int i, int j, double q5) override {
      shared_q[0] = shoulder_q[i];
      shared_dist[0] = shoulder_dist[i];
      shared_q[1] = q5;
      shared_dist[1] = place(4, &shared_q[1]);
      return beaten(2.4 * shared_dist[0] + shared_dist[1], 4 * i + 2 * j);
    }
    // q1 is the joint 1 of shoulder i, placed already (shoulder_q[i]).
    bool skip(int i, int j, double, double, double q6) override {
      shared_q[2] = q6;
      shared_dist[2] = place(5, &shared_q[2]);
      return beaten((2.4 * shared_dist[0] + shared_dist[1]) + shared_dist[2], 4 * i + 2 * j);
    }
    void done(int i, int j) override {
      for (int b = 4 * i + 2 * j; b < 4 * i + 2 * j + 2; ++b) {
        double* q = br.q[b];
        double dist[kJoints];
        for (int k = 1; k < 4; ++k) dist[k] = place(k, &q[k]);
        q[0] = shared_q[0];
        q[4] = shared_q[1];
        q[5] = shared_q[2];
        dist[0] = shared_dist[0];
        dist[4] = shared_dist[1];
        dist[5] = shared_dist[2];
        score[b] = 2.4 * (dist[0] + dist[1] + dist[2]) + dist[3] + dist[4] + dist[5];
      }
      best = find_min_index(score, 8);
    }
  } chooser(lo, hi, ref);

  double* d1 = chooser.shoulder_dist;
  for (int i = 0; i < 2; ++i) {
    chooser.shoulder_q[i] = q1c[i];
    d1[i] = chooser.place(0, &chooser.shoulder_q[i]);
  }
  const int first = d1[1] < d1[0] ? 1 : 0;
  for (int i : {first, 1 - first}) {
    if (chooser.beaten(2.4 * d1[i], 4 * i)) continue;
    nimbo_shoulder_branches(M, store.d(), store.a(), ref, i, q1c[i], &chooser.br, &chooser);
  }
  Branches& br = chooser.br;
  int best = chooser.best;
  bool any = false;
  for (bool inv : br.invalid) any = any || !inv;
  if (!any) return -1;
  if (!(chooser.score[best] < 1000000.0)) {
    // No branch inside the windows. At an aligned wrist joint 6 kept at its reference may be
    // what pushes joint 2 or 4 out of its window, while another joint 6 of the aligned family
    // keeps every joint inside: the joint-6 values on a grid of 0.05 rad around the reference
    // are tried, nearest first, until joint 6's own distance exceeds the cheapest branch.
    // Nearly aligned wrists (|sin q5| up to 1e-4, where the rounding of a single-precision
    // target alone can put an aligned one) count too: there a joint 6 moved by the family
    // turns the tool by |sin q5| times the move at most, which the acceptance polish takes up.
    bool aligned = false;
    for (int b = 0; b < 8; ++b)
      aligned = aligned || (!br.invalid[b] && std::fabs(std::sin(br.q[b][4])) < kAlignedSine);
    double cheapest = std::numeric_limits<double>::infinity();
    for (int k = 1; aligned && k <= 126; ++k) {
      const double shift = (k % 2 ? 1 : -1) * 0.05 * ((k + 1) / 2);
      if (!(std::fabs(shift) < cheapest)) break;
      double moved[kJoints];
      for (int j = 0; j < kJoints; ++j) moved[j] = ref[j];
      moved[5] += shift;
      Branches trial;
      if (!nimbo_branches(M, store.d(), store.a(), moved, &trial, kAlignedSine)) break;
      for (int b = 0; b < 8; ++b) {
        if (trial.invalid[b] || !(std::fabs(std::sin(trial.q[b][4])) < kAlignedSine)) continue;
        double cost = 0.0;
        for (int j = 0; j < kJoints; ++j)
          cost += (j < 3 ? 2.4 : 1.0) * chooser.place(j, &trial.q[b][j]);
        if (cost < 1000000.0 && cost < cheapest) {
          cheapest = cost;
          for (int j = 0; j < kJoints; ++j) br.q[best][j] = trial.q[b][j];
        }
      }
    }
  }

  // The answer must reach the pose (a branch solved at a stretched elbow or with rounding at an
  // aligned wrist is polished onto it, or given up); within the window it is a solution.
  float q[8] = {};
  for (int k = 0; k < n; ++k) q[k] = static_cast<float>(br.q[best][k] - off[k]);
  if (!settle(m, q, T)) {
    // The cheapest branch does not reach the pose (an elbow solved at its stop): every branch
    // is solved and the cheapest one that reaches it is taken.
    Branches every;
    if (!nimbo_branches(M, store.d(), store.a(), ref, &every)) return -1;
    double cost[8];
    for (int b = 0; b < 8; ++b) {
      cost[b] = std::numeric_limits<double>::infinity();
      if (every.invalid[b]) continue;
      double sum = 0.0;
      for (int k = 0; k < kJoints; ++k)
        sum += (k < 3 ? 2.4 : 1.0) * chooser.place(k, &every.q[b][k]);
      cost[b] = sum;
    }
    bool found = false;
    for (int tries = 0; tries < 8 && !found; ++tries) {
      const int b = find_min_index(cost, 8);
      if (!(cost[b] < std::numeric_limits<double>::infinity())) break;
      cost[b] = std::numeric_limits<double>::infinity();
      for (int k = 0; k < n; ++k) q[k] = static_cast<float>(every.q[b][k] - off[k]);
      found = settle(m, q, T);
    }
    if (!found) return -1;
  }
  for (int k = 0; k < n; ++k) q_out[k] = q[k];
  for (int k = 0; k < n; ++k) {
    const double mn = static_cast<double>(store.model_min[k] - off[k]) - kMargin;
    const double mx = static_cast<double>(store.model_max[k] - off[k]) + kMargin;
    if (!(q[k] >= mn && q[k] <= mx)) return -2;
  }
  return 0;
}

}  // namespace ka::ik

extern "C" int inverse_kinematics_nimb(const float* q_ref, float* q_out, matrix4_t T) {
  return ka::ik::inverse_kinematics_nimb(ka::kin::store_model(), q_ref, q_out, T);
}
