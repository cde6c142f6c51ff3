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
  double turns;
  if (!all_finite(q_ref, n) || !whole_turns(q_ref[5], &turns)) return -1;
  const double wrap = turns * kTwoPi;
  double ref[kJoints];
  for (int k = 0; k < kJoints; ++k) ref[k] = k < dof ? static_cast<double>(q_ref[k]) : 0.0;
  ref[5] -= wrap;

  const StoreSnapshot store(m);
  const float* off = store.offset();
  for (int k = 0; k < kJoints; ++k) ref[k] += off[k];

  const matrix4_t M = flange_in_arm_base(m, T);
  double q1c[2];
  if (!nimbo_shoulders(M, store.d(), q1c)) return -1;

  // Branches are scored as they are solved, the shoulder nearer the reference first. A
  // shoulder or a wrist choice whose joints known so far already score above the best branch
  // cannot win (the other joints only add), so the rest of it is never solved. The choice is
  // the one over all eight: lowest score, ties to the lower branch.
  struct Chooser final : NimboVisitor {
    const StoreSnapshot& store;
    const double* ref;
    Branches br;
    double score[8];
    int best = -1;
    Chooser(const StoreSnapshot& s, const double* r) : store(s), ref(r) {
      for (bool& inv : br.invalid) inv = true;
      for (double& v : score) v = std::numeric_limits<double>::infinity();
    }
    // Distance of joint k from its reference on its nearest turn within the limits widened by
    // one degree (the output test below allows half of that).
    double place(int k, double* q) const {
      return nearest_turn(store.model_min[k], store.model_max[k], ref[k], q, 0.017453292519943295);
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
  } chooser(store, ref);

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
  const Branches& br = chooser.br;
  const int best = chooser.best;
  bool any = false;
  for (bool inv : br.invalid) any = any || !inv;
  if (!any) return -1;

  const double margin = 0.008726646259972;
  for (int k = 0; k < n; ++k) {
    float v = static_cast<float>(br.q[best][k] - off[k]);
    if (k == 5) v = static_cast<float>(static_cast<double>(v) + wrap);
    q_out[k] = v;
    const double mn = static_cast<double>(store.model_min[k] - off[k]) - margin;
    const double mx = static_cast<double>(store.model_max[k] - off[k]) + margin;
    if (!(v >= mn && v <= mx)) return -2;
  }
  return 0;
}

}  // namespace ka::ik

extern "C" int inverse_kinematics_nimb(const float* q_ref, float* q_out, matrix4_t T) {
  return ka::ik::inverse_kinematics_nimb(ka::kin::store_model(), q_ref, q_out, T);
}
