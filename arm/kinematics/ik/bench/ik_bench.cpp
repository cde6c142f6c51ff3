// Single-solution inverse kinematics of every six-joint family against Orocos KDL's
// ChainIkSolverPos_LMA and ChainIkSolverPos_NR_JL on the same chains, targets and seeds.
//
// Targets: FK of random in-limit configurations away from singularities (smallest singular
// value of the Jacobian above 0.01), identity frames. Seeds (the library's reference, KDL's
// initial guess): the true configuration plus Gaussian noise of 0.05 or 0.5 rad, clamped
// into the joint limits (a reference is a configuration of the arm). Acceptance,
// the same for all: the oracle FK of the answer within 1e-5 m and 1e-4 rad of the target and
// every joint inside its limits (KDL's answers may be moved by whole turns to get there; the
// library's -1 and -2 count as failures). The library works in float, KDL in double.
//
// The singular set: joint 5 (machine) at 0, 1e-6, 1e-3, 0.02 rad and 2 degrees in turn
// (aligned and nearly aligned wrists: machine 0 is aligned on every model), the other joints
// random in their limits, no singular-value filter, seeds with noise 0.05.
//
// Counters: success (fraction accepted), median_us, p99_us and max_us (per call, one by one),
// ref_dist (mean joint-space distance of accepted answers from the seed, rad), same_branch
// (fraction of answers equal to the true configuration), false_success (fraction reported as
// solved whose pose misses the target), worst_pos_m / worst_rot_rad (largest pose error of the
// accepted answers: exactness).
#include <benchmark/benchmark.h>
#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_lma.hpp>
#include <kdl/chainiksolverpos_nr_jl.hpp>
#include <kdl/chainiksolvervel_pinv.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ik_bench_timing.hpp"
#include "ik_oracle_support.hpp"

namespace {

using namespace ik_test;
using Q = std::array<double, 8>;

constexpr int kTargets = 1000;

struct Fixture {
  int code = 0;
  std::vector<Q> truth, seed;
  std::vector<Mat4> target;
  std::vector<pose_t> pose;
  std::vector<KDL::Frame> frame;
  double lo[6] = {}, hi[6] = {};
};

KDL::Frame to_kdl(const Mat4& t) {
  return KDL::Frame(KDL::Rotation(t(0, 0), t(0, 1), t(0, 2), t(1, 0), t(1, 1), t(1, 2), t(2, 0),
                                  t(2, 1), t(2, 2)),
                    KDL::Vector(t(0, 3), t(1, 3), t(2, 3)));
}

// The model's chain in KDL: per joint the fixed twist and length, then the revolute joint.
// KDL's solvers see model angles: offsets are added to its seeds and taken off its answers
// (QuellC's closed form turns joints 5 and 6 by another half turn).
KDL::Chain kdl_chain(int code) {
  const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
  KDL::Chain chain;
  for (int j = 0; j < 6; ++j) {
    const auto k = size_t(j);
    chain.addSegment(
        KDL::Segment(KDL::Joint(KDL::Joint::Fixed),
                     KDL::Frame(KDL::Rotation::RotX(dh.alpha[k]), KDL::Vector(dh.a[k], 0, 0))));
    chain.addSegment(
        KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame(KDL::Vector(0, 0, dh.d[k]))));
  }
  return chain;
}

double model_offset(int code, int j) {
  return kin_oracle::dh_of(code, 0).offset[size_t(j)] + ((code == 4 && j >= 4) ? kPi : 0.0);
}

// noise < 0: the singular set (with noise 0.05).
const Fixture& fixture(int code, double noise) {
  static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[{code, int(noise * 1000)}];
  const bool singular = noise < 0;
  if (singular) noise = 0.05;
  if (slot) return *slot;
  slot = std::make_unique<Fixture>();
  Fixture& f = *slot;
  f.code = code;
  const kin_oracle::Model& m = kin_oracle::model(code);
  for (int j = 0; j < 6; ++j) {
    f.lo[j] = m.lower_deg[size_t(j)] * kin_oracle::kDeg;
    f.hi[j] = m.upper_deg[size_t(j)] * kin_oracle::kDeg;
  }
  kin_oracle::Sampler rng(20261231u + unsigned(code));
  std::normal_distribution<double> gauss(0.0, noise);
  const double wrist[5] = {0.0, 1e-6, 1e-3, 0.02, 2 * kin_oracle::kDeg};
  while (int(f.truth.size()) < kTargets) {
    Q q = rng.joints(code);
    if (singular)
      q[4] = wrist[f.truth.size() % 5];
    else if (sigma_min(code, q.data()) < 0.01)
      continue;
    Q s = q;  // a seed is a joint configuration: noisy, but inside the limits
    for (int j = 0; j < 6; ++j)
      s[size_t(j)] = std::clamp(s[size_t(j)] + gauss(rng.rng), f.lo[j], f.hi[j]);
    f.truth.push_back(q);
    f.seed.push_back(s);
    f.target.push_back(oracle_pose(code, q.data()));
    f.pose.push_back(to_pose(f.target.back()));
    f.frame.push_back(to_kdl(f.target.back()));
  }
  return f;
}

// Moves each joint by whole turns into its limits when that is possible.
bool into_limits(const Fixture& f, double* q) {
  for (int j = 0; j < 6; ++j) {
    const double t = q[j] - 2 * kPi * std::floor((q[j] - f.lo[j]) / (2 * kPi));
    if (t > f.hi[j] + 1e-9) return false;
    q[j] = t;
  }
  return true;
}

struct Quality {
  int accepted = 0, same = 0, false_success = 0;
  double dist = 0, worst_pos = 0, worst_rot = 0;
};

void judge(const Fixture& f, int i, bool solved, double* q, Quality* out) {
  if (!solved) return;
  const bool inside = into_limits(f, q);
  const PoseError e = pose_error(oracle_pose(f.code, q), f.target[size_t(i)]);
  if (e.position > 1e-5 || e.rotation > 1e-4) {
    ++out->false_success;
    return;
  }
  if (!inside) return;  // (the library grants some solvers half a degree beyond a limit)
  ++out->accepted;
  out->worst_pos = std::fmax(out->worst_pos, e.position);
  out->worst_rot = std::fmax(out->worst_rot, e.rotation);
  double d2 = 0, dq = 0;
  for (int j = 0; j < 6; ++j) {
    const double d = std::remainder(q[j] - f.seed[size_t(i)][size_t(j)], 2 * kPi);
    d2 += d * d;
    dq = std::fmax(dq, std::fabs(std::remainder(q[j] - f.truth[size_t(i)][size_t(j)], 2 * kPi)));
  }
  out->dist += std::sqrt(d2);
  if (dq < 1e-3) ++out->same;
}

using ik_bench::Solve;

void run(benchmark::State& state, const Fixture& f, const Solve& solve) {
  Quality quality;
  for (int i = 0; i < kTargets; ++i) {
    double q[8] = {};
    const bool ok = solve(i, q);
    judge(f, i, ok, q, &quality);
  }
  ik_bench::time_calls(state, kTargets, solve);
  state.counters["success"] = double(quality.accepted) / kTargets;
  state.counters["ref_dist"] = quality.accepted ? quality.dist / quality.accepted : 0.0;
  state.counters["same_branch"] = double(quality.same) / kTargets;
  state.counters["false_success"] = double(quality.false_success) / kTargets;
  state.counters["worst_pos_m"] = quality.worst_pos;
  state.counters["worst_rot_rad"] = quality.worst_rot;
}

void BM_Library(benchmark::State& state, int code, double noise) {
  const Fixture& f = fixture(code, noise);
  libalgo_set_robot_and_sensor_type(code, 0);
  libalgo_set_is_avoid_Singularity(0);
  std::vector<std::array<float, 8>> seeds;
  for (const Q& s : f.seed) seeds.push_back(to_float(s));
  run(state, f, [&](int i, double* q) {
    float out[8];
    const int rc = inverse_kinematics(seeds[size_t(i)].data(), &f.pose[size_t(i)], out, 0);
    for (int j = 0; j < 6; ++j) q[j] = out[j];
    return rc == 0;
  });
}

// KDL's side of a fixture: seeds as model angles, and the offsets to take off its answers.
struct KdlSide {
  std::vector<KDL::JntArray> seed;
  double offset[6];
  KdlSide(const Fixture& f) {
    for (int j = 0; j < 6; ++j) offset[j] = model_offset(f.code, j);
    for (const Q& s : f.seed) {
      KDL::JntArray a(6);
      for (int j = 0; j < 6; ++j) a(unsigned(j)) = s[size_t(j)] + offset[j];
      seed.push_back(a);
    }
  }
  void machine(const KDL::JntArray& out, double* q) const {
    for (int j = 0; j < 6; ++j) q[j] = out(unsigned(j)) - offset[j];
  }
};

void BM_KdlLma(benchmark::State& state, int code, double noise) {
  const Fixture& f = fixture(code, noise);
  const KDL::Chain chain = kdl_chain(code);
  // Unit weights and eps 1e-6 so that a converged answer meets the common acceptance (the
  // default weights let the orientation off by up to 1e-3 rad).
  const Eigen::Matrix<double, 6, 1> weights = Eigen::Matrix<double, 6, 1>::Ones();
  KDL::ChainIkSolverPos_LMA lma(chain, weights, 1e-6, 500, 1e-15);
  const KdlSide side(f);
  KDL::JntArray out(6);
  run(state, f, [&](int i, double* q) {
    const int rc = lma.CartToJnt(side.seed[size_t(i)], f.frame[size_t(i)], out);
    side.machine(out, q);
    return rc >= 0;
  });
}

void BM_KdlNrJl(benchmark::State& state, int code, double noise) {
  const Fixture& f = fixture(code, noise);
  const KDL::Chain chain = kdl_chain(code);
  const KdlSide side(f);
  KDL::JntArray lo(6), hi(6), out(6);
  for (int j = 0; j < 6; ++j) {
    lo(unsigned(j)) = f.lo[j] + side.offset[j];
    hi(unsigned(j)) = f.hi[j] + side.offset[j];
  }
  KDL::ChainFkSolverPos_recursive fk(chain);
  KDL::ChainIkSolverVel_pinv vel(chain);
  KDL::ChainIkSolverPos_NR_JL nr(chain, lo, hi, fk, vel, 100, 1e-6);
  run(state, f, [&](int i, double* q) {
    const int rc = nr.CartToJnt(side.seed[size_t(i)], f.frame[size_t(i)], out);
    side.machine(out, q);
    return rc >= 0;
  });
}

// Tarsa, QuellB, QuellC and Nimbo: one representative model per single-solution solver.
const int kModels[] = {0, 3, 4, 5};
const char* kName[] = {"tarsa", "quellb", "quellc", "nimbo"};

int register_all() {
  for (int m = 0; m < 4; ++m)
    for (double noise : {0.05, 0.5, -1.0}) {
      const std::string tail =
          std::string("/") + kName[m] +
          (noise < 0 ? std::string("/singular")
                     : std::string("/noise_") + (noise < 0.1 ? "0.05" : "0.5"));
      const int code = kModels[m];
      benchmark::RegisterBenchmark(("library" + tail).c_str(), BM_Library, code, noise)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("kdl_lma" + tail).c_str(), BM_KdlLma, code, noise)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("kdl_nr_jl" + tail).c_str(), BM_KdlNrJl, code, noise)
          ->Unit(benchmark::kMicrosecond);
    }
  return 0;
}

const int kRegistered = register_all();

}  // namespace

BENCHMARK_MAIN();
