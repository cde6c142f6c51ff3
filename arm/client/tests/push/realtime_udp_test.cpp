// The real-time push end to end in thread mode 2: the simulated controller's UDP pusher on
// loopback, the library's port pool and UDP thread, the caller's callback; and the push
// configuration setter.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "ka_motion.h"
#include "ka_realtime.h"
#include "support.h"
#include "udp_pusher.h"

using namespace kt;
using jx::sim::PushKind;
using jx::sim::PushPlan;
using jx::sim::UdpPusher;

namespace {

// Binds port on every address as a plain socket would; -1 when it is taken.
int bind_udp(int port, bool reuse) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int one = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(uint16_t(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the callback saw. Datagrams carry [seq, stream] as their error codes.
struct Seen {
  static constexpr int kStreams = 8;
  std::atomic<int> per_stream[kStreams] = {};
  std::atomic<int> last_seq[kStreams] = {};  // of the stream's latest datagram, plus one
  std::atomic<int> out_of_order{0};
  std::atomic<int> total{0};
  std::atomic<int> failed{0};
  std::mutex mutex;
  std::vector<ka_realtime_arm_joint_state> last;  // the last few records, for field checks

  void reset() {
    for (auto& s : per_stream) s.store(0);
    for (auto& s : last_seq) s.store(0);
    out_of_order.store(0);
    total.store(0);
    failed.store(0);
    std::lock_guard lock(mutex);
    last.clear();
  }
};
Seen g_seen;

void on_state(ka_realtime_arm_joint_state s) {
  if (s.parse_result != 0) g_seen.failed.fetch_add(1);
  if (s.parse_result == 0 && s.err.len >= 2 && s.err.err[1] >= 0 && s.err.err[1] < Seen::kStreams) {
    const int stream = s.err.err[1];
    g_seen.per_stream[stream].fetch_add(1);
    // One thread calls back, so the stream's sequence numbers must come in the order sent.
    if (s.err.err[0] + 1 <= g_seen.last_seq[stream].load()) g_seen.out_of_order.fetch_add(1);
    g_seen.last_seq[stream].store(s.err.err[0] + 1);
  }
  {
    std::lock_guard lock(g_seen.mutex);
    if (g_seen.last.size() < 16) g_seen.last.push_back(s);
  }
  g_seen.total.fetch_add(1, std::memory_order_release);
}

std::string tagged(uint32_t seq, int stream) {
  std::string s = jx::sim::push_minimal(seq);
  const std::string err = "\"err\":[" + std::to_string(seq) + "]";
  const size_t at = s.find(err);
  s.replace(at, err.size(), "\"err\":[" + std::to_string(seq) + "," + std::to_string(stream) + "]");
  return s;
}

bool wait_until(const std::function<bool()>& done, Millis limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(Millis(2));
  }
  return done();
}

const ka_udp_entry_t* entry_of(int port) {
  const ka_udp_handle_t* pool = ka_udp_init();
  for (const ka_udp_entry_t& e : pool->entries)
    if (e.refcount > 0 && e.port == port) return &e;
  return nullptr;
}

// n simulated arms in thread mode 2, each pushing to its own port.
class Push : public ::testing::Test {
 protected:
  void start(int arms, bool shared_port = false) {
    g_seen.reset();
    lib_ = std::make_unique<Library>(KA_TRIPLE_THREAD_MODE, 500);
    ka_realtime_arm_state_call_back(on_state);
    const int shared = jx::sim::free_udp_port();
    for (int i = 0; i < arms; ++i) {
      Profile p;
      p.push_port = shared_port ? shared : jx::sim::free_udp_port();
      ports_.push_back(p.push_port);
      fcs_.push_back(std::make_unique<FakeController>(p));
      handles_.push_back(create(*fcs_.back()));
      ASSERT_NE(handles_.back(), nullptr);
      ASSERT_GT(handles_.back()->id, 0);
    }
  }
  void TearDown() override {
    handles_.clear();
    lib_.reset();
    fcs_.clear();
  }
  std::unique_ptr<Library> lib_;
  std::vector<std::unique_ptr<FakeController>> fcs_;
  std::vector<ka_robot_handle_t*> handles_;
  std::vector<int> ports_;
};

// Delivery and order at one modest rate on five ports; loss and latency per rate, up to
// 5 kHz, are the benchmark's (arm_motion_bench, BM_PushEndToEnd).
TEST_F(Push, EveryDatagramReachesTheCallbackInOrderAndForeignOnesAreDropped) {
  const struct {
    double rate_hz;
    int ports;
  } load{500, 5};
  start(load.ports);
  // Warnings only: a debug line per datagram would measure the log, not the push.
  LogCapture::get().install(KA_LOG_WARN);
  // A bounded burst per port: 0.3 s at the rate.
  const int count = int(load.rate_hz * 0.3);
  std::vector<std::unique_ptr<UdpPusher>> pushers;
  for (int i = 0; i < load.ports; ++i) {
    PushPlan plan;
    plan.port = ports_[size_t(i)];
    plan.rate_hz = load.rate_hz;
    plan.count = count;
    plan.limit = Millis(10000);
    plan.make = [i](uint32_t seq) { return tagged(seq, i); };
    pushers.push_back(std::make_unique<UdpPusher>(plan));
  }
  // A sender that is not the arm's controller pushes to the first port meanwhile.
  PushPlan foreign;
  foreign.port = ports_[0];
  foreign.source = "127.0.0.2";
  foreign.rate_hz = 200;
  foreign.count = 20;
  foreign.make = [](uint32_t seq) { return tagged(seq, 7); };
  UdpPusher intruder(foreign);
  for (auto& p : pushers) ASSERT_TRUE(p->start());
  ASSERT_TRUE(intruder.start());
  for (auto& p : pushers) p->wait();
  intruder.wait();
  int sent = 0;
  for (auto& p : pushers) sent += p->sent();
  EXPECT_EQ(sent, count * load.ports);
  EXPECT_TRUE(wait_until([&] { return g_seen.total.load() >= sent; }, Millis(10000)));
  std::this_thread::sleep_for(Millis(20));  // nothing beyond what was sent arrives
  EXPECT_EQ(g_seen.total.load(), sent);
  for (int i = 0; i < load.ports; ++i)
    EXPECT_EQ(g_seen.per_stream[i].load(), pushers[size_t(i)]->sent()) << i;
  EXPECT_EQ(g_seen.per_stream[7].load(), 0);
  EXPECT_EQ(g_seen.out_of_order.load(), 0);
  EXPECT_EQ(g_seen.failed.load(), 0);
  EXPECT_TRUE(LogCapture::get().contains("dropped a datagram from 127.0.0.2"));
}

TEST_F(Push, DatagramsOfEveryKindAreDeliveredWithTheirParseResult) {
  start(1);
  struct Case {
    PushKind kind;
    int parse_result;
  } cases[] = {{PushKind::Minimal, 0},
               {PushKind::Full, 0},
               {PushKind::Oversize, 0},
               {PushKind::Truncated, -3},
               {PushKind::Garbage, -3}};
  for (const Case& c : cases) {
    g_seen.reset();
    ASSERT_TRUE(jx::sim::send_datagram(ports_[0], jx::sim::push_of(c.kind, 5, 60000)));
    ASSERT_TRUE(wait_until([] { return g_seen.total.load() == 1; }, Millis(10000))) << int(c.kind);
    std::lock_guard lock(g_seen.mutex);
    const ka_realtime_arm_joint_state& s = g_seen.last.at(0);
    EXPECT_EQ(s.parse_result, c.parse_result) << int(c.kind);
    EXPECT_STREQ(s.sender_ip, "127.0.0.1");
    if (c.kind == PushKind::Full) {
      EXPECT_EQ(s.arm_current_status, KA_ARM_MOVE_J);
      EXPECT_EQ(s.ka_plus_base.dof, 6);
      EXPECT_FLOAT_EQ(s.joint_status.joint_speed[0], 0.6f);
    }
  }
}

// The callback runs on the library's UDP thread: a command that waits for a reply is refused
// there (its reply could never arrive while the thread is busy), a streamed target is not.
std::atomic<ka_robot_handle_t*> g_callback_arm{nullptr};
std::atomic<int> g_stop_rc{99}, g_follow_rc{99};
void on_state_commanding(ka_realtime_arm_joint_state) {
  static const float joints[6] = {1, 2, 3, 4, 5, 6};
  ka_robot_handle_t* h = g_callback_arm.load();
  g_stop_rc.store(ka_set_arm_stop(h));
  g_follow_rc.store(ka_movej_follow(h, joints));
}

TEST_F(Push, TheCallbackMayStreamButNotWaitForReplies) {
  start(1);
  g_callback_arm.store(handles_[0]);
  ka_realtime_arm_state_call_back(on_state_commanding);
  fcs_[0]->clear_journal();
  ASSERT_TRUE(jx::sim::send_datagram(ports_[0], tagged(1, 0)));
  ASSERT_TRUE(wait_until([] { return g_follow_rc.load() != 99; }, Millis(10000)));
  EXPECT_EQ(g_stop_rc.load(), -1);
  EXPECT_EQ(g_follow_rc.load(), 0);
  EXPECT_TRUE(fcs_[0]->wait_for("movej_follow", 1, Millis(10000)));
  EXPECT_EQ(fcs_[0]->count("set_arm_stop"), 0u);
  ka_realtime_arm_state_call_back(on_state);
}

TEST_F(Push, TwoArmsOnOnePortShareOneEntryAndDeleteReleasesIt) {
  start(2, /*shared_port=*/true);
  const int port = ports_[0];
  const ka_udp_entry_t* e = entry_of(port);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->refcount, 2);
  // Reading the configuration again does not add a second registration for the same arm.
  ka_realtime_push_config_t cfg{};
  ASSERT_EQ(ka_get_realtime_push(handles_[0], &cfg), 0);
  EXPECT_EQ(entry_of(port)->refcount, 2);
  // Both arms' controllers may push to it.
  ASSERT_TRUE(jx::sim::send_datagram(port, tagged(1, 0)));
  ASSERT_TRUE(wait_until([] { return g_seen.total.load() == 1; }, Millis(10000)));
  ASSERT_EQ(ka_delete_robot_arm(handles_[0]), 0);
  EXPECT_EQ(entry_of(port)->refcount, 1);
  ASSERT_EQ(ka_delete_robot_arm(handles_[1]), 0);
  EXPECT_EQ(entry_of(port), nullptr);
  // The socket is closed: the port is free again.
  int fd = -1;
  ASSERT_TRUE(wait_until([&] { return (fd = bind_udp(port, false)) >= 0; }, Millis(10000)));
  ::close(fd);
  handles_.clear();
}

TEST_F(Push, ThePortCannotBeTakenByAnotherSocket) {
  start(1);
  // No SO_REUSEADDR on the library's socket, so not even a socket that sets it can share it.
  EXPECT_LT(bind_udp(ports_[0], false), 0);
  EXPECT_LT(bind_udp(ports_[0], true), 0);
}

TEST_F(Push, PoolHoldsFiveDistinctPorts) {
  start(1);
  ka_udp_handle_t* pool = ka_udp_init();
  std::vector<int> extra;
  for (int i = 0; i < 4; ++i) {
    extra.push_back(jx::sim::free_udp_port());
    EXPECT_EQ(ka_udp_add_port(pool, extra.back()), 0);
  }
  EXPECT_EQ(ka_udp_add_port(pool, extra[0]), 1);  // already bound: one more reference
  EXPECT_EQ(ka_udp_add_port(pool, jx::sim::free_udp_port()), -2);
  for (int p : extra) ka_udp_delete_port(pool, p);
  EXPECT_NE(entry_of(extra[0]), nullptr);  // the second reference remains
  ka_udp_delete_port(pool, extra[0]);
  EXPECT_EQ(entry_of(extra[0]), nullptr);
}

class PushConfig : public Push {
 protected:
  static std::string ok_reply() { return R"({"command":"set_realtime_push","state":true})"; }
  static ka_realtime_push_config_t config(int port) {
    ka_realtime_push_config_t c{};
    c.cycle = 5;
    c.enable = true;
    c.port = port;
    c.force_coordinate = -1;
    std::strcpy(c.ip, "192.168.1.100");
    c.joint_speed = c.lift_state = c.expand_state = c.hand = c.arm_current_status = c.aloha_state =
        c.ka_plus_base = c.ka_plus_state = -1;
    return c;
  }
};

TEST_F(PushConfig, RequestHoldsTheGivenPartsAndTheNewPortReplacesTheOld) {
  start(1);
  const int old_port = ports_[0];
  const int new_port = jx::sim::free_udp_port();
  Profile p = fcs_[0]->profile();
  p.push_port = new_port;
  fcs_[0]->set_profile(p);
  fcs_[0]->set_rule("set_realtime_push", Rule{{Action::reply(ok_reply())}, 1});
  fcs_[0]->clear_journal();
  ka_realtime_push_config_t c = config(new_port);
  c.ka_plus_state = 1;
  ASSERT_EQ(ka_set_realtime_push(handles_[0], c), 0);
  const auto sets = fcs_[0]->requests("set_realtime_push");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].raw, R"({"command":"set_realtime_push","enable":true,"cycle":5,"port":)" +
                             std::to_string(new_port) +
                             R"(,"ip":"192.168.1.100","custom":{"ka_plus_state":true}})");
  EXPECT_EQ(entry_of(old_port), nullptr);
  ASSERT_NE(entry_of(new_port), nullptr);
  EXPECT_EQ(entry_of(new_port)->refcount, 1);
}

TEST_F(PushConfig, RefusedConfigurationsSendNothing) {
  start(1);
  fcs_[0]->clear_journal();
  ka_realtime_push_config_t c = config(ports_[0]);
  std::strcpy(c.ip, "1.2.3");
  EXPECT_EQ(ka_set_realtime_push(handles_[0], c), -4);
  c = config(ports_[0]);
  c.cycle = 0;
  EXPECT_EQ(ka_set_realtime_push(handles_[0], c), -4);
  c = config(0);
  EXPECT_EQ(ka_set_realtime_push(handles_[0], c), -4);
  c = config(ports_[0]);
  std::memset(c.ip, '1', sizeof c.ip);  // no terminator at all
  EXPECT_EQ(ka_set_realtime_push(handles_[0], c), -4);
  EXPECT_TRUE(fcs_[0]->journal().empty());
  ka_robot_handle_t bogus{1};
  EXPECT_EQ(ka_set_realtime_push(&bogus, config(ports_[0])), -1);
}

TEST_F(PushConfig, ForceFrameIsLeftOutWithoutASensorAndControllerFalseIsOne) {
  start(1);
  fcs_[0]->set_rule("set_realtime_push",
                    Rule{{Action::reply(R"({"command":"set_realtime_push","state":false})")}, 1});
  fcs_[0]->clear_journal();
  ka_realtime_push_config_t c = config(ports_[0]);
  c.force_coordinate = 2;
  EXPECT_EQ(ka_set_realtime_push(handles_[0], c), 1);
  ASSERT_EQ(fcs_[0]->requests("set_realtime_push").size(), 1u);
  EXPECT_EQ(fcs_[0]->requests("set_realtime_push")[0].raw.find("force_cordinate"),
            std::string::npos);
  EXPECT_TRUE(LogCapture::get().contains("Force sensors are not supported!"));
  EXPECT_EQ(fcs_[0]->count("get_realtime_push"), 0u);  // no re-read after a refusal
}

TEST_F(PushConfig, APortThatCannotBeBoundFailsTheSetter) {
  start(1);
  const int taken = jx::sim::free_udp_port();
  const int holder = bind_udp(taken, false);
  ASSERT_GE(holder, 0);
  Profile p = fcs_[0]->profile();
  p.push_port = taken;
  fcs_[0]->set_profile(p);
  fcs_[0]->set_rule("set_realtime_push", Rule{{Action::reply(ok_reply())}, 1});
  EXPECT_EQ(ka_set_realtime_push(handles_[0], config(taken)), -1);
  // Reading the configuration still succeeds: it was read; the log says why nothing arrives.
  ka_realtime_push_config_t got{};
  EXPECT_EQ(ka_get_realtime_push(handles_[0], &got), 0);
  EXPECT_EQ(got.port, taken);
  EXPECT_TRUE(LogCapture::get().contains("bind failed"));
  ::close(holder);
}

}  // namespace
