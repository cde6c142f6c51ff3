// Forward kinematics and Jacobians of every model family against Orocos KDL's recursive FK
// and Jacobian solvers, on the same chains (the factory tables) and the same joint vectors.
#include <benchmark/benchmark.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <vector>

#include "ka_jacobian.h"
#include "ka_kinematics.h"
#include "ka_robot_param.h"
#include "support/dh_oracle.hpp"
#include "support/kdl_chain.hpp"

namespace {

constexpr int kSets = 256;  // joint vectors cycled through, so no branch predictor learns one

// The name becomes the suffix of the benchmark names, as in "FK_closed_form/Tarsa"; the code
// selects the model in the library and in the oracle and also shifts the sampler seed.
struct Family {
  const char* name;
  int code;
};
const Family kFamilies[] = {{"Tarsa", 0},  {"Velto", 1}, {"QuellB", 3},
                            {"QuellC", 4}, {"Nimbo", 5}, {"Hollo", 7}};

// q and kdl_q are parallel: index i holds the same configuration in both, as floats for the
// library and as KDL joint arrays.
struct Workload {
  kin_oracle::Dh dh;
  std::vector<std::array<float, 8>> q;
  std::vector<KDL::JntArray> kdl_q;
};

// Selecting the robot is a side effect the library benchmarks depend on: their timed calls pass no
// model code, so this must run before them.
Workload workload(int code) {
  libalgo_set_robot_and_sensor_type(code, 0);
  Workload w{kin_oracle::dh_of(code), {}, {}};
  // The seed depends on the code alone (42 for Tarsa, 49 for Hollo), so all benchmarks of one
  // family draw the same joint vectors.
  kin_oracle::Sampler s(42u + static_cast<unsigned>(code));
  for (int i = 0; i < kSets; ++i) {
    const auto qd = s.joints(code);
    std::array<float, 8> qf{};
    double widened[8] = {};
    for (int j = 0; j < 8; ++j) {
      qf[static_cast<std::size_t>(j)] = static_cast<float>(qd[static_cast<std::size_t>(j)]);
      // Widening the rounded float, not copying the sampled double, gives KDL exactly the angles
      // the library receives.
      widened[j] = qf[static_cast<std::size_t>(j)];
    }
    w.q.push_back(qf);
    // The last argument is true for QuellC only.
    w.kdl_q.push_back(kin_oracle::kdl_joints(w.dh, widened, code == 4));
  }
  return w;
}

void closed_form(benchmark::State& st, int code) {
  const Workload w = workload(code);
  std::size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(forward_kinematics_e(w.q[i].data()));
    // Wraps from 255 to 0, so the index stays valid however many iterations are run.
    i = (i + 1) % kSets;
  }
}

void generic_chain(benchmark::State& st, int code) {
  const Workload w = workload(code);
  std::size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(kin_universal_kinematics_Tn(w.q[i].data(), "machine", "T0n"));
    i = (i + 1) % kSets;
  }
}

void jacobian_flange(benchmark::State& st, int code) {
  const Workload w = workload(code);
  std::size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(kin_calc_jacobe_Jn(w.q[i].data(), "machine"));
    i = (i + 1) % kSets;
  }
}

void jacobian_work(benchmark::State& st, int code) {
  const Workload w = workload(code);
  std::size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(kin_calc_jacobe_J0(w.q[i].data(), "machine"));
    i = (i + 1) % kSets;
  }
}

void kdl_fk(benchmark::State& st, int code) {
  const Workload w = workload(code);
  const KDL::Chain chain = kin_oracle::kdl_chain(w.dh);
  // Chain, solver and result are built ahead of the loop, so their construction is not timed.
  KDL::ChainFkSolverPos_recursive solver(chain);
  KDL::Frame f;
  std::size_t i = 0;
  for (auto _ : st) {
    // JntToCart returns a status and writes the pose to f, so both are kept from being optimized
    // away.
    benchmark::DoNotOptimize(solver.JntToCart(w.kdl_q[i], f));
    benchmark::DoNotOptimize(f);
    i = (i + 1) % kSets;
  }
}

void kdl_jacobian(benchmark::State& st, int code) {
  const Workload w = workload(code);
  const KDL::Chain chain = kin_oracle::kdl_chain(w.dh);
  KDL::ChainJntToJacSolver solver(chain);
  // JntToJac needs one column per chain joint, so the size comes from the same dh as the chain.
  KDL::Jacobian j(static_cast<unsigned>(w.dh.dof));
  std::size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(solver.JntToJac(w.kdl_q[i], j));
    benchmark::DoNotOptimize(j.data.data());
    i = (i + 1) % kSets;
  }
}

// Initializing this constant registers six benchmarks per family, 36 in total, before main starts
// running them.
const bool kRegistered = [] {
  for (const Family& f : kFamilies) {
    const std::string n = f.name;
    benchmark::RegisterBenchmark(("FK_closed_form/" + n).c_str(), closed_form, f.code);
    benchmark::RegisterBenchmark(("FK_generic_chain/" + n).c_str(), generic_chain, f.code);
    benchmark::RegisterBenchmark(("FK_kdl_recursive/" + n).c_str(), kdl_fk, f.code);
    benchmark::RegisterBenchmark(("Jacobian_flange/" + n).c_str(), jacobian_flange, f.code);
    benchmark::RegisterBenchmark(("Jacobian_work/" + n).c_str(), jacobian_work, f.code);
    benchmark::RegisterBenchmark(("Jacobian_kdl/" + n).c_str(), kdl_jacobian, f.code);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
