// Single-solution inverse kinematics of the seven-joint arms (Velto, Hollo and its variant)
// against Orocos KDL's ChainIkSolverPos_LMA on the same chains, targets and seeds.
//
// Targets: FK of random in-limit configurations away from singular sets (smallest singular
// value of the Jacobian at least 0.02; for the Hollo arms also det(J J^T) at least 2e-5, the
// side of the band the tracking strategy counts as regular), identity frames. Seeds (the
// library's reference, KDL's initial guess): the true configuration plus Gaussian noise of
// 0.05 or 0.5 rad, clamped into the joint limits. Acceptance, the same for all: the oracle FK
// of the answer within 1e-5 m and 1e-4 rad of the target and every joint inside its limits
// (KDL's answers may be moved by whole turns to get there; the library's -1 and -2 count as
// failures). The library works in float, KDL in double.
//
// Library modes: "default" is the factory setting (Velto local search, Hollo tracking);
// "full" is the full search (Velto range 3.14: the arm-angle sweep; Hollo strategy 0: joint 7
// sampled over a turn).
//
// Counters: success (fraction accepted), median_us, p99_us and max_us (per call, measured one
// by one over every timed call), worst_us (the slowest target's fastest of 5 runs: the worst
// case of the work without the machine's interruptions), ref_dist (mean joint-space distance
// of accepted answers from the seed, rad).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>
#include <kdl/chainiksolverpos_lma.hpp>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ik_bench_timing.hpp"
#include "ik_oracle_support.hpp"
#include "support/kdl_chain.hpp"

namespace {

using namespace ik_test;
using Q = std::array<double, 8>;

constexpr int kTargets = 1000;
constexpr int kJoints = 7;

double manipulability(int code, const double* q) {
  const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
  const auto cols = kin_oracle::jacobian_base(dh, q, Mat4::identity());
  Eigen::Matrix<double, 6, kJoints> J;
  for (int j = 0; j < kJoints; ++j)
    for (int i = 0; i < 6; ++i) J(i, j) = cols[size_t(j)][size_t(i)];
  return (J * J.transpose()).determinant();
}

// One set of targets with its seeds.
struct Set {
  int code = 0;
  std::vector<Q> seed;
  std::vector<Mat4> target;
  std::vector<pose_t> pose;
  double lo[kJoints] = {}, hi[kJoints] = {};
};

const Set& set_of(int code, double noise) {
  static std::map<std::pair<int, int>, std::unique_ptr<Set>> kept;
  auto& slot = kept[{code, int(noise * 1000)}];
  if (slot) return *slot;
  slot = std::make_unique<Set>();
  Set& s = *slot;
  s.code = code;
  const kin_oracle::Model& m = kin_oracle::model(code);
  for (int j = 0; j < kJoints; ++j) {
    s.lo[j] = m.lower_deg[size_t(j)] * kin_oracle::kDeg;
    s.hi[j] = m.upper_deg[size_t(j)] * kin_oracle::kDeg;
  }
  kin_oracle::Sampler rng(20261231u + unsigned(code));
  std::normal_distribution<double> gauss(0.0, noise);
  while (int(s.target.size()) < kTargets) {
    const Q q = rng.joints(code);
    if (sigma_min(code, q.data()) < 0.02) continue;
    if (code != 1 && manipulability(code, q.data()) < 2e-5) continue;
    Q seed = q;
    for (int j = 0; j < kJoints; ++j)
      seed[size_t(j)] = std::clamp(seed[size_t(j)] + gauss(rng.rng), s.lo[j], s.hi[j]);
    s.seed.push_back(seed);
    s.target.push_back(oracle_pose(code, q.data()));
    s.pose.push_back(to_pose(s.target.back()));
  }
  return s;
}

// Each joint moved by whole turns into its limits where that is possible.
bool into_limits(const Set& s, double* q) {
  for (int j = 0; j < kJoints; ++j) {
    const double t = q[j] - 2 * kPi * std::floor((q[j] - s.lo[j]) / (2 * kPi));
    if (t > s.hi[j] + 1e-9) return false;
    q[j] = t;
  }
  return true;
}

using Solver = ik_bench::Solve;

void measure(benchmark::State& state, const Set& s, const Solver& solve) {
  int accepted = 0;
  double dist = 0;
  for (int i = 0; i < kTargets; ++i) {
    double q[8] = {};
    if (!solve(i, q) || !into_limits(s, q)) continue;
    const PoseError e = pose_error(oracle_pose(s.code, q), s.target[size_t(i)]);
    if (e.position > 1e-5 || e.rotation > 1e-4) continue;
    ++accepted;
    double d2 = 0;
    for (int j = 0; j < kJoints; ++j) {
      const double d = std::remainder(q[j] - s.seed[size_t(i)][size_t(j)], 2 * kPi);
      d2 += d * d;
    }
    dist += std::sqrt(d2);
  }
  ik_bench::time_calls(state, kTargets, solve);
  state.counters["worst_us"] = ik_bench::worst_of_best(kTargets, solve);
  state.counters["success"] = double(accepted) / kTargets;
  state.counters["ref_dist"] = accepted ? dist / accepted : 0.0;
}

void BM_Library(benchmark::State& state, int code, double noise, bool full) {
  const Set& s = set_of(code, noise);
  libalgo_set_robot_and_sensor_type(code, 0);
  if (code == 1) {
    ikine_set_solution_range_velto(full ? 3.14f : 0.013f);
  } else {
    ikine_set_7dof_solver_search_strategy(full ? 0 : 1);
  }
  std::vector<std::array<float, 8>> seeds;
  for (const Q& q : s.seed) seeds.push_back(to_float(q));
  measure(state, s, [&](int i, double* q) {
    float out[8];
    const int rc = inverse_kinematics(seeds[size_t(i)].data(), &s.pose[size_t(i)], out, 0);
    for (int j = 0; j < kJoints; ++j) q[j] = out[j];
    return rc == 0;
  });
  ikine_set_7dof_solver_search_strategy(1);
}

void BM_KdlLma(benchmark::State& state, int code, double noise) {
  const Set& s = set_of(code, noise);
  const kin_oracle::Dh dh = kin_oracle::dh_of(code, 0);
  const KDL::Chain chain = kin_oracle::kdl_chain(dh);
  // Unit weights and eps 1e-6 so that a converged answer meets the common acceptance.
  const Eigen::Matrix<double, 6, 1> weights = Eigen::Matrix<double, 6, 1>::Ones();
  KDL::ChainIkSolverPos_LMA lma(chain, weights, 1e-6, 500, 1e-15);
  std::vector<KDL::JntArray> seeds;
  for (const Q& q : s.seed) seeds.push_back(kin_oracle::kdl_joints(dh, q.data()));
  std::vector<KDL::Frame> frames;
  for (const Mat4& t : s.target)
    frames.emplace_back(KDL::Rotation(t(0, 0), t(0, 1), t(0, 2), t(1, 0), t(1, 1), t(1, 2), t(2, 0),
                                      t(2, 1), t(2, 2)),
                        KDL::Vector(t(0, 3), t(1, 3), t(2, 3)));
  KDL::JntArray out(kJoints);
  measure(state, s, [&](int i, double* q) {
    const int rc = lma.CartToJnt(seeds[size_t(i)], frames[size_t(i)], out);
    for (int j = 0; j < kJoints; ++j) q[j] = out(unsigned(j)) - dh.offset[size_t(j)];
    return rc >= 0;
  });
}

int register_all() {
  const std::pair<int, const char*> models[] = {{1, "velto"}, {7, "hollo"}, {11, "hollo11"}};
  for (const auto& [code, name] : models)
    for (double noise : {0.05, 0.5}) {
      const std::string tail = std::string("/") + name + "/noise_" + (noise < 0.1 ? "0.05" : "0.5");
      benchmark::RegisterBenchmark(("library_default" + tail).c_str(), BM_Library, code, noise,
                                   false)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("library_full" + tail).c_str(), BM_Library, code, noise, true)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("kdl_lma" + tail).c_str(), BM_KdlLma, code, noise)
          ->Unit(benchmark::kMicrosecond);
    }
  return 0;
}

const int kRegistered = register_all();

}  // namespace

BENCHMARK_MAIN();
