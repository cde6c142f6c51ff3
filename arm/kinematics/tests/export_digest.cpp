// Digest of every forward kinematics, Jacobian, singularity and inverse kinematics export
// over a large seeded sample: every model with random tool, work and installation frames,
// random joint vectors, near and far references. One line per model and export family,
// `<model> <family> <hash>`, then the total. Two builds whose outputs are equal give the
// same lines; a change meant to leave the exports as they are is checked by comparing the
// output of the tool built before and after it. (Not a test: it has no expected values.)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "ka_ikine.h"
#include "ka_jacobian.h"
#include "ka_kinematics.h"
#include "ka_robot_param.h"

namespace {

// splitmix64: the same stream on every platform and library.
struct Rng {
  // The whole generator state; each draw advances it by one fixed step, so a seed and a draw count
  // fix everything that follows.
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits scaled by 2^-53 give a fraction in [0, 1). A shifted value of 2^52, for
  // example, is 0.5 and maps lo = -3, hi = 3 to 0.
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1.0p-53);
  }
};

struct Hash {
  uint64_t h = 1469598103934665603ull;
  // Each byte is mixed in by xor and then a multiplication modulo 2^64, so the order of the bytes
  // counts as well as their values.
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  // Hashes the bit pattern, not the value: 0.0f and -0.0f compare equal but give different
  // digests, so even a changed sign of zero shows.
  void f(float v) { bytes(&v, sizeof v); }
  void i(int64_t v) { bytes(&v, sizeof v); }
  // The full data array goes in, cells outside rows x cols included, so a leftover value in an
  // unused cell changes the digest too.
  void m4(const matrix4_t& m) {
    i(m.rows);
    i(m.cols);
    bytes(m.data, sizeof m.data);
  }
  void mm(const matrix_more_t& m) {
    i(m.rows);
    i(m.cols);
    bytes(m.data, sizeof m.data);
  }
  void pose(const pose_t& p) { bytes(&p, sizeof p); }
  // Both arrays are hashed whole whatever count says, so the contents of slots beyond the reported
  // solutions are part of what must stay equal.
  void all(const ikine_all_result_t& r) {
    i(r.flag);
    i(r.count);
    bytes(r.q_ref, sizeof r.q_ref);
    bytes(r.q_solve, sizeof r.q_solve);
  }
};

// Operator[] creates an entry with the starting hash on first use. The map iterates in string
// order, which fixes the order of the printed lines and of the total: "10/0 fk" comes before "2/0
// fk".
std::map<std::string, Hash> hashes;

// Bit 0 of variant drives the avoidance flag, variants 2 and 3 add random frames, and 3 also sets
// custom thresholds. The load result is not checked, so a refused pair is sampled like the rest.
void setup_model(Rng& rng, int code, int sensor, int variant) {
  libalgo_set_robot_and_sensor_type(code, sensor);
  libalgo_set_is_avoid_Singularity(variant & 1);
  if (variant >= 2) {
    // Braced initialisers are evaluated left to right, so the draws land in the same fields with
    // every compiler. Function arguments would give no such guarantee.
    cs_params_t tool{
        static_cast<float>(rng.uniform(-0.1, 0.1)), static_cast<float>(rng.uniform(-0.1, 0.1)),
        static_cast<float>(rng.uniform(0, 0.2)),    static_cast<float>(rng.uniform(-3, 3)),
        static_cast<float>(rng.uniform(-1.5, 1.5)), static_cast<float>(rng.uniform(-3, 3))};
    cs_params_t work{
        static_cast<float>(rng.uniform(-0.5, 0.5)), static_cast<float>(rng.uniform(-0.5, 0.5)),
        static_cast<float>(rng.uniform(-0.5, 0.5)), static_cast<float>(rng.uniform(-3, 3)),
        static_cast<float>(rng.uniform(-1.5, 1.5)), static_cast<float>(rng.uniform(-3, 3))};
    const float install[3] = {static_cast<float>(rng.uniform(-3, 3)),
                              static_cast<float>(rng.uniform(-1.5, 1.5)),
                              static_cast<float>(rng.uniform(-3, 3))};
    libalgo_set_tool_cs_params(&tool);
    libalgo_set_work_cs_params(&work);
    libalgo_set_robot_install_angle(install);
  }
  if (variant == 3)
    kin_set_singularity_thresholds(0.3f, 0.2f, 0.1f);
  else
    kin_singularity_thresholds_init();
}

// Takes exactly one draw per joint on either branch, so the limits never shift the random stream.
// A joint whose range is empty, hi equal to lo for example, falls back to +-3.5 rad.
void random_q(Rng& rng, float* q, bool in_limits) {
  float hi[8], lo[8];
  libalgo_get_jointlim_max(hi);
  libalgo_get_jointlim_min(lo);
  for (int k = 0; k < 8; ++k) {
    if (in_limits && hi[k] > lo[k])
      q[k] = static_cast<float>(rng.uniform(lo[k], hi[k]));
    else
      q[k] = static_cast<float>(rng.uniform(-3.5, 3.5));
  }
}

void sample(Rng& rng, const std::string& tag, int code) {
  const char* names[] = {"T0n", "T0t", "Tbn", "Tbt", "Twn", "Twt", "T02", "T05", "T06", "other"};
  const char* modes[] = {"machine", "modeling"};
  dh_value_t dh;
  libalgo_get_dh_value(&dh);
  using Closed = matrix4_t (*)(const float*, int, dh_value_t);
  const Closed closed[] = {forward_kinematics_tarsa,  forward_kinematics_velto,
                           forward_kinematics_quellb, forward_kinematics_quellc,
                           forward_kinematics_nimb,   forward_kinematics_holl};
  for (int n = 0; n < 1000; ++n) {
    float q[8], ref[8], far[8];
    // Every fifth vector ignores the joint limits, so poses outside them are covered as well.
    random_q(rng, q, n % 5 != 0);
    // The near reference is built before joints 5 and 3 are zeroed below, so in those samples it
    // may lie far from q in the zeroed joint.
    for (int k = 0; k < 8; ++k) ref[k] = q[k] + static_cast<float>(rng.uniform(-0.05, 0.05));
    random_q(rng, far, true);
    // Some targets at an aligned wrist and with joint values on the singular set.
    if (n % 7 == 0) q[4] = 0.0f;
    // Both conditions hold at multiples of 77, which gives 13 samples out of 1000 with both joints
    // at zero.
    if (n % 11 == 0) q[2] = 0.0f;

    // This reference stays valid while the other families add their keys, because inserting into a
    // std::map does not move existing elements.
    Hash& fk = hashes[tag + " fk"];
    for (int i = 0; i < 8; ++i) {
      fk.m4(kin_get_MDH_Ti(i, &dh.param, q));
      fk.m4(kin_get_SDH_Ti(i, &dh.param, q));
    }
    for (const char* mode : modes)
      for (const char* name : names) fk.m4(kin_universal_kinematics_Tn(q, mode, name));
    // All six families run on the loaded DH values, not just the model's own, and kind 3 covers
    // the path for an unknown kind.
    if (n % 4 == 0)
      for (Closed c : closed)
        for (int kind = 0; kind < 4; ++kind) fk.m4(c(q, kind, dh));
    fk.m4(forward_kinematics_e(q));
    fk.m4(forward_kinematics_world_to_flange(q));
    fk.m4(forward_kinematics_rotate_flange(q));
    fk.m4(forward_kinematics_rotate(q));
    const fk_position_t p1 = forward_kinematics_pos(q), p2 = forward_kinematics_pos_calibration(q);
    fk.bytes(&p1, sizeof p1);
    fk.bytes(&p2, sizeof p2);
    const fk_pose_matrix_t u = forward_kinematics_for_unity(q);
    fk.pose(u.pose);
    fk.m4(u.matrix);
    const pose_t pose = forward_kinematics(q);
    fk.pose(pose);
    for (int kind = 0; kind < 3; ++kind) fk.m4(forward_kinematics_double_arm(q, kind, dh.param));

    Hash& jac = hashes[tag + " jacobian"];
    for (const char* mode : modes) {
      jac.mm(kin_calc_jacobe_Jn(q, mode));
      jac.mm(kin_calc_jacobe_Jt(q, mode));
      jac.mm(kin_calc_jacobe_J0(q, mode));
      float dist = -1.0f;
      jac.i(kin_robot_singularity_analyse(q, mode, &dist));
      jac.f(dist);
    }
    // A non-null threshold is rewritten to its absolute value, so it is hashed after the call: n =
    // 1 passes -0.2 and hashes 0.2, while n = 2 passes null and hashes -0.2 unchanged.
    float thr = n % 3 == 0 ? 0.05f : -0.2f;
    jac.i(kine_robot_universal_singularity_analyse(q, n % 2 ? &thr : nullptr));
    jac.f(thr);

    Hash& ik = hashes[tag + " ik"];
    for (uint8_t flag : {uint8_t{0}, uint8_t{1}}) {
      ik.m4(calc_Tbase2tool_from_Pose(&pose, flag));
      for (const float* r : {static_cast<const float*>(ref), static_cast<const float*>(far)}) {
        // Cleared for each call, so a solver that fails without writing hashes zeros and not the
        // previous solution.
        float out[8] = {};
        ik.i(inverse_kinematics(r, &pose, out, flag));
        ik.bytes(out, sizeof out);
        ik.all(inverse_kinematics_all(r, &pose, flag));
      }
    }
    const float weights[8] = {2, 2, 2, 1, 1, 1, 1, 1};
    const ikine_all_result_t all = inverse_kinematics_all(ref, &pose, 0);
    ik.i(ikine_select_ik_solve(weights, &all));
    ik.i(joint_overspeed_judgment(q, ref, 3.0f));
    ik.i(ikine_check_joint_position_limit(q));
    ik.i(ikine_check_joint_velocity_limit(q, far, 0.01f));
    const matrix4_t T = calc_Tbase2tool_from_Pose(&pose, 0);
    if (n % 2 == 0) {
      ik.all(ikine_tars_solver(ref, T));
      ik.all(ikine_nimb_solver(ref, T));
      ik.all(ikine_quellb_solver(far, T));
      using Single = int (*)(const float*, float*, matrix4_t);
      for (Single s : {inverse_kinematics_tars, inverse_kinematics_nimb, inverse_kinematics_quellb,
                       inverse_kinematics_quellc}) {
        float out[8] = {};
        ik.i(s(ref, out, T));
        ik.bytes(out, sizeof out);
      }
    }
    // The arm angle found for qc is fed back as the target for the inverse solution. The copies
    // are hashed after the calls, so anything written into them shows in the digest.
    if (code == LIBALGO_MODEL_VELTO) {
      float qc[8], rc[8], out[8] = {}, psi = 0.0f;
      std::memcpy(qc, q, sizeof qc);
      ik.i(calculate_arm_angle_from_config_velto(qc, &psi));
      ik.f(psi);
      ik.bytes(qc, sizeof qc);
      std::memcpy(rc, ref, sizeof rc);
      ik.i(inverse_kinematics_velto_for_arm_angle(n % 2, rc, out, psi, pose));
      ik.bytes(rc, sizeof rc);
      ik.bytes(out, sizeof out);
    }
  }
}

}  // namespace

int main() {
  struct Setup {
    int code, sensor;
  };
  // One generator runs through all setups, and each setup takes 96030 draws: 24 in each of 4 x
  // 1000 samples, plus 15 for the frames of variants 2 and 3. Inserting or reordering entries
  // therefore changes the lines of the setups after that point; appending leaves the earlier ones
  // alone.
  const Setup setups[] = {{0, 0}, {0, 2}, {1, 0}, {3, 1}, {4, 0},  {4, 2},  {5, 0}, {5, 3},
                          {6, 0}, {7, 0}, {8, 0}, {9, 5}, {10, 0}, {11, 0}, {2, 0}};
  Rng rng{20261231};
  for (const Setup& s : setups) {
    for (int variant = 0; variant < 4; ++variant) {
      setup_model(rng, s.code, s.sensor, variant);
      // The tag leaves the variant out, so all four variants accumulate into the same three hashes
      // of this model and sensor.
      sample(rng, std::to_string(s.code) + "/" + std::to_string(s.sensor), s.code);
    }
  }
  Hash total;
  for (const auto& [name, h] : hashes) {
    std::printf("%s %016llx\n", name.c_str(), static_cast<unsigned long long>(h.h));
    // Folds in the hash values without their names, in map order.
    total.bytes(&h.h, sizeof h.h);
  }
  std::printf("total %016llx\n", static_cast<unsigned long long>(total.h));
  return 0;
}
