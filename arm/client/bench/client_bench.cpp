// Command round trips on loopback: a raw TCP request-reply ping-pong (the floor of this
// machine) against ka_get_joint_degree through the library and the simulated controller,
// with one arm and with five arms driven from five threads; and the CPU the library's
// threads use while idle. Percentiles are reported as counters (microseconds).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "armclient.h"
#include "fake_controller.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// A loopback echo of fixed-size messages, answering like a controller would: one read, one
// write per request, no Nagle.
class EchoServer {
 public:
  EchoServer() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 1);
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int fd = ::accept(lfd_, nullptr, nullptr);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char buf[256];
      const std::string reply =
          "{\"state\":\"joint_degree\",\"joint\":[1000,2000,3000,4000,5000,6000]}\r\n";
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
      }
      ::close(fd);
    });
  }
  ~EchoServer() {
    thread_.join();
    ::close(lfd_);
  }
  uint16_t port() const { return port_; }

 private:
  int lfd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

void BM_RawTcpPingPong(benchmark::State& state) {
  EchoServer server;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(server.port());
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string req = "{\"command\":\"get_joint_degree\"}\r\n";
  char buf[256];
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    size_t got = 0;
    while (got < 66) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::close(fd);
  report(state, us);
}
BENCHMARK(BM_RawTcpPingPong)->UseRealTime();

struct Arms {
  std::vector<std::unique_ptr<jx::sim::FakeController>> ctrls;
  std::vector<ka_robot_handle_t*> handles;
  explicit Arms(int n) {
    ka_set_log_callback(nullptr, KA_LOG_ERROR + 1);
    ka_init(KA_DUAL_THREAD_MODE);
    for (int i = 0; i < n; ++i) {
      ctrls.push_back(std::make_unique<jx::sim::FakeController>());
      handles.push_back(ka_create_robot_arm("127.0.0.1", ctrls.back()->port()));
    }
  }
  ~Arms() { ka_destory(); }
};

void BM_JointDegreeOneArm(benchmark::State& state) {
  Arms arms(1);
  float q[KA_MAX_DOF];
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (ka_get_joint_degree(arms.handles[0], q) != 0) state.SkipWithError("command failed");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, us);
}
BENCHMARK(BM_JointDegreeOneArm)->UseRealTime();

// Five arms, one thread per arm, all commanding at once.
std::unique_ptr<Arms> g_five;
std::mutex g_us_mutex;
std::vector<double> g_five_us;

void BM_JointDegreeFiveArms(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_five = std::make_unique<Arms>(5);
    g_five_us.clear();
  }
  std::vector<double> us;
  float q[KA_MAX_DOF];
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (ka_get_joint_degree(g_five->handles[size_t(state.thread_index())], q) != 0)
      state.SkipWithError("command failed");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  {
    std::lock_guard lock(g_us_mutex);
    g_five_us.insert(g_five_us.end(), us.begin(), us.end());
  }
  if (state.thread_index() == 0) {
    // Thread 0 leaves the loop last only by chance; give the others a moment to report.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(g_us_mutex);
    report(state, g_five_us);
    g_five.reset();
  }
}
BENCHMARK(BM_JointDegreeFiveArms)->Threads(5)->UseRealTime();

double process_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Five connected, idle arms for one second: CPU of the whole process (the library's receive
// thread plus the simulators' threads, so an upper bound for the library).
void BM_IdleThreads(benchmark::State& state) {
  Arms arms(5);
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cpu_percent_of_one_core"] = 100.0 * (process_cpu_seconds() - c0) / wall;
  }
}
BENCHMARK(BM_IdleThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
