// Single-solution inverse kinematics of the Nimbo family: the eight closed-form branches,
// each joint placed on its turn nearest the reference inside the limits, the cheapest branch
// kept. Double precision throughout.
#include <cmath>
#include <initializer_list>
#include <limits>

#include "ik_internal.hpp"

extern "C" int inverse_kinematics_nimb(const float* q_ref, float* q_out, matrix4_t T) {
  using namespace ka::ik;
  if (q_ref == nullptr || q_out == nullptr) return -1;
  const int dof = store_dof();
  const int n = dof < kJoints ? dof : kJoints;
  double turns;
  if (!all_finite(q_ref, n) || !whole_turns(q_ref[5], &turns)) return -1;
  const double wrap = turns * kTwoPi;
  double ref[kJoints];
  for (int k = 0; k < kJoints; ++k) ref[k] = k < dof ? static_cast<double>(q_ref[k]) : 0.0;
  ref[5] -= wrap;

  const StoreSnapshot store = StoreSnapshot::read();
  const float* off = store.offset();
  for (int k = 0; k < kJoints; ++k) ref[k] += off[k];

  // One degree of tolerance for the turn placement; the output test below allows half of it.
  const double tol = 0.017453292519943295;
  const matrix4_t M = flange_in_arm_base(T);
  double q1c[2];
  if (!nimbo_shoulders(M, store.d(), q1c)) return -1;
  // The shoulder nearer the reference goes first; the other one's branches are solved only
  // when its joint 1 alone does not already score above the best branch (the other joints
  // only add). The choice is the one over all eight: lowest score, ties to the lower branch.
  double d1[2];
  for (int i = 0; i < 2; ++i) {
    double q = q1c[i];
    d1[i] = nearest_turn(store.model_min[0], store.model_max[0], ref[0], &q, tol);
  }
  const int first = d1[1] < d1[0] ? 1 : 0;
  Branches br;
  for (bool& inv : br.invalid) inv = true;
  double score[8];
  for (double& v : score) v = std::numeric_limits<double>::infinity();
  int best = -1;
  for (int i : {first, 1 - first}) {
    if (best >= 0 && score[best] < 1000000.0 &&
        (2.4 * d1[i] > score[best] || (2.4 * d1[i] == score[best] && 4 * i > best)))
      continue;
    nimbo_shoulder_branches(M, store.d(), store.a(), ref, i, q1c[i], &br);
    for (int b = 4 * i; b < 4 * i + 4; ++b) {
      double dist[kJoints];
      for (int k = 0; k < kJoints; ++k)
        dist[k] = nearest_turn(store.model_min[k], store.model_max[k], ref[k], &br.q[b][k], tol);
      score[b] = 2.4 * (dist[0] + dist[1] + dist[2]) + dist[3] + dist[4] + dist[5];
    }
    best = find_min_index(score, 8);
  }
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
