// Single-solution inverse kinematics of the Nimbo family: the eight closed-form branches,
// each joint placed on its turn nearest the reference inside the limits, the cheapest branch
// kept. Double precision throughout.
#include <cmath>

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

  Branches br;
  if (!nimbo_branches(flange_in_arm_base(T), store.d(), store.a(), ref, &br)) return -1;
  bool any = false;
  for (bool inv : br.invalid) any = any || !inv;
  if (!any) return -1;

  // One degree of tolerance for the turn placement; the output test below allows half of it.
  const double tol = 0.017453292519943295;
  double score[8];
  for (int b = 0; b < 8; ++b) {
    double dist[kJoints];
    for (int k = 0; k < kJoints; ++k)
      dist[k] = find_nearest_joint(store.model_min[k], store.model_max[k], &ref[k], &br.q[b][k], &tol);
    score[b] = 2.4 * (dist[0] + dist[1] + dist[2]) + dist[3] + dist[4] + dist[5];
  }
  const int best = find_min_index(score, 8);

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
