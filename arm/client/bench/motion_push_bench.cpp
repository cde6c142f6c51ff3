// Speed of the real-time push and of the completion wait, on loopback:
// - parse rate of a full (about 3 KB) and of a minimal push on one core;
// - end to end at 5 kHz per port (1 and 5 ports): loss and p99 latency from the pusher's
//   send to the caller's callback;
// - the delay from the controller's completion message to the return of a blocking movej.
// Nothing here is asserted: the figures are reported as counters.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "armclient.h"
#include "fake_controller.h"
#include "motion_script.h"
#include "push_parse.h"
#include "udp_pusher.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

void quiet(const char*, va_list) {}

void parse_rate(benchmark::State& state, const std::string& text) {
  ka_realtime_arm_joint_state s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ka::push::parse_state(text.data(), text.size(), &s));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ParseFullPush(benchmark::State& state) {
  parse_rate(state, jx::sim::push_full(1));
}
void BM_ParseMinimalPush(benchmark::State& state) {
  parse_rate(state, jx::sim::push_minimal(1));
}
BENCHMARK(BM_ParseFullPush);
BENCHMARK(BM_ParseMinimalPush);

// Receive times by stream and sequence number (the datagrams carry [seq, stream]).
struct Arrivals {
  static constexpr int kStreams = 5;
  static constexpr int kMax = 20000;
  std::vector<Clock::time_point> at[kStreams];
  std::atomic<int> count{0};
  void reset() {
    for (auto& v : at) v.assign(kMax, Clock::time_point{});
    count.store(0);
  }
};
Arrivals g_arrivals;

void on_state(ka_realtime_arm_joint_state s) {
  const auto now = Clock::now();
  if (s.parse_result == 0 && s.err.len >= 2 && s.err.err[1] >= 0 &&
      s.err.err[1] < Arrivals::kStreams && s.err.err[0] >= 0 && s.err.err[0] < Arrivals::kMax)
    g_arrivals.at[s.err.err[1]][size_t(s.err.err[0])] = now;
  g_arrivals.count.fetch_add(1, std::memory_order_release);
}

std::string tagged_full(uint32_t seq, int stream) {
  std::string s = jx::sim::push_full(seq);
  const std::string err = "\"err\":[" + std::to_string(seq) + "]";
  s.replace(s.find(err), err.size(),
            "\"err\":[" + std::to_string(seq) + "," + std::to_string(stream) + "]");
  return s;
}

// Full pushes at range(0) Hz per port on range(1) ports for half a second: loss and latency
// from the send to the callback.
void BM_PushEndToEnd(benchmark::State& state) {
  const int rate = int(state.range(0));
  const int ports = int(state.range(1));
  const int count = rate / 2;
  ka_set_log_callback(quiet, 3);
  double lost = 0, p99 = 0, p50 = 0, max = 0;
  for (auto _ : state) {
    g_arrivals.reset();
    if (ka_init(KA_TRIPLE_THREAD_MODE) != 0) {
      state.SkipWithError("ka_init");
      return;
    }
    ka_realtime_arm_state_call_back(on_state);
    std::vector<std::unique_ptr<jx::sim::FakeController>> fcs;
    std::vector<int> port_of;
    for (int i = 0; i < ports; ++i) {
      jx::sim::Profile p;
      p.push_port = jx::sim::free_udp_port();
      port_of.push_back(p.push_port);
      fcs.push_back(std::make_unique<jx::sim::FakeController>(p));
      ka_create_robot_arm("127.0.0.1", fcs.back()->port());
    }
    // Datagrams are built beforehand, so the pushers spend their time sending.
    std::vector<std::vector<std::string>> texts(static_cast<size_t>(ports));
    for (int i = 0; i < ports; ++i)
      for (int k = 0; k < count; ++k) texts[size_t(i)].push_back(tagged_full(uint32_t(k), i));
    std::vector<std::unique_ptr<jx::sim::UdpPusher>> pushers;
    for (int i = 0; i < ports; ++i) {
      jx::sim::PushPlan plan;
      plan.port = port_of[size_t(i)];
      plan.rate_hz = rate;
      plan.count = count;
      plan.limit = Millis(3000);
      const std::vector<std::string>* mine = &texts[size_t(i)];
      plan.make = [mine](uint32_t seq) { return (*mine)[seq]; };
      pushers.push_back(std::make_unique<jx::sim::UdpPusher>(plan));
    }
    for (auto& p : pushers) p->start();
    for (auto& p : pushers) p->wait();
    const auto end = Clock::now() + Millis(1000);
    int sent = 0;
    for (auto& p : pushers) sent += p->sent();
    while (g_arrivals.count.load() < sent && Clock::now() < end)
      std::this_thread::sleep_for(Millis(1));
    std::vector<double> lat;
    int missing = 0;
    for (int i = 0; i < ports; ++i)
      for (int k = 0; k < pushers[size_t(i)]->sent(); ++k) {
        const auto r = g_arrivals.at[i][size_t(k)];
        if (r == Clock::time_point{}) {
          ++missing;
          continue;
        }
        lat.push_back(std::chrono::duration<double, std::micro>(
                          r - pushers[size_t(i)]->send_times()[size_t(k)])
                          .count());
      }
    ka_destory();
    std::sort(lat.begin(), lat.end());
    lost = sent ? double(missing) / sent : 1.0;
    if (!lat.empty()) {
      p50 = lat[lat.size() / 2];
      p99 = lat[std::min(lat.size() - 1, size_t(double(lat.size()) * 0.99))];
      max = lat.back();
    }
  }
  state.counters["loss_ratio"] = lost;
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["max_us"] = max;
}
BENCHMARK(BM_PushEndToEnd)
    ->ArgsProduct({{500, 1000, 2000, 5000}, {1, 5}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From the controller writing the completion to ka_movej returning.
void BM_MovejCompletionToReturn(benchmark::State& state) {
  ka_set_log_callback(quiet, 3);
  if (ka_init(KA_DUAL_THREAD_MODE) != 0) {
    state.SkipWithError("ka_init");
    return;
  }
  jx::sim::FakeController fc;
  ka_robot_handle_t* h = ka_create_robot_arm("127.0.0.1", fc.port());
  const float joints[6] = {0, 10, 20, 30, 40, 50};
  std::vector<double> delays;
  for (auto _ : state) {
    jx::sim::MotionPlan plan;
    plan.duration = Millis(10000);
    plan.completions = {};
    jx::sim::MotionScript script(fc, plan);
    Clock::time_point sent_at;
    auto pusher = std::async(std::launch::async, [&] {
      script.wait_started(Millis(2000));
      std::this_thread::sleep_for(Millis(20));
      sent_at = Clock::now();
      fc.push(jx::sim::completion_message(true) + "\r\n");
    });
    const int rc = ka_movej(h, joints, 20, 0, 0, 1);
    const auto returned = Clock::now();
    pusher.get();
    if (rc != 0) {
      state.SkipWithError("movej did not complete");
      break;
    }
    delays.push_back(std::chrono::duration<double, std::micro>(returned - sent_at).count());
  }
  ka_destory();
  std::sort(delays.begin(), delays.end());
  if (!delays.empty()) {
    state.counters["p50_us"] = delays[delays.size() / 2];
    state.counters["max_us"] = delays.back();
  }
}
BENCHMARK(BM_MovejCompletionToReturn)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
