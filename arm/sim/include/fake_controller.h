// A simulated arm controller for tests: an in-process TCP server on 127.0.0.1 with an
// ephemeral port, written from the controller's protocol tables (never from the client).
//
// - Every connection answers the start-up queries of a new handle from a Profile, so a test
//   starts from a created handle in one line.
// - Every request is journaled (raw text, command name, parsed member order, time).
// - A rule per command replaces the default answer: a reply, a delay, silence, the reply
//   split into chunks with pauses or merged with other messages, garbage, an oversize line,
//   a close (FIN) or a reset (RST), or stopping reading altogether.
// - HangingListener is a listener whose accept queue is full, so a connect to it never
//   completes: the client's connect deadline can be tested without leaving loopback.
//
// Every loop is bounded: the server stops in its destructor and, at the latest, after
// kMaxLifetime. Scripted timelines (pushed events over time) and the UDP pusher are added as
// further Action kinds and helpers beside these.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace jx::sim {

using Millis = std::chrono::milliseconds;

// A UDP port that no socket holds at the time of the call (the kernel's pick for an
// unbound socket), so tests running side by side do not push to one fixed port.
int free_udp_port();

// What a connection reports about the arm. Values are in the controller's wire units.
struct Profile {
  std::string product_version = "Tarsa-P";
  std::string controller_version = "3.1";
  int dof = 6;
  // get_realtime_push
  int push_cycle = 5;
  int push_port = free_udp_port();
  bool push_enable = true;
  int force_coordinate = 0;
  // current frames: pose [x, y, z (um), ex, ey, ez (mrad)]
  std::string tool_name = "Arm_Tip";
  std::vector<int> tool_pose = {0, 0, 100000, 0, 0, 0};
  int tool_payload = 0;  // grams
  std::vector<int> tool_com = {0, 0, 0};
  std::string work_name = "World";
  std::vector<int> work_pose = {0, 0, 0, 0, 0, 0};
  std::vector<int> install_pose = {0, 0, 0};  // whole degrees
  // joint limits: positions 0.001 deg; speeds and accelerations 6/1000 deg/s(^2)
  std::vector<int> min_pos = {-178000, -130000, -135000, -178000, -128000, -360000, -360000};
  std::vector<int> max_pos = {178000, 130000, 135000, 178000, 128000, 360000, 360000};
  std::vector<int> max_speed = {30000, 30000, 30000, 30000, 30000, 30000, 30000};
  std::vector<int> max_acc = {100000, 100000, 100000, 100000, 100000, 100000, 100000};
  // DH per joint: [alpha (0.001 deg), a (um), d (um), offset (0.001 deg)]
  std::vector<std::vector<int>> dh = {
      {0, 0, 240500, 0}, {90000, 0, 0, 90000},  {0, 256000, 0, 90000}, {90000, 0, 210000, 0},
      {-90000, 0, 0, 0}, {90000, 0, 144000, 0}, {0, 0, 0, 0}};
  std::vector<int> joint_degree = {1000, -2000, 3000, 4500, -5000, 6000, 7000};

  static Profile gen4(std::string product = "Tarsa-P");
};

// One step of a rule. Steps run in order; delays are relative to the previous step.
struct Action {
  enum class Kind { Send, Close, Reset, StopReading, ResumeReading };
  Kind kind = Kind::Send;
  Millis delay{0};
  std::string bytes;           // Send: exact bytes (a message needs its own CR LF)
  std::vector<size_t> splits;  // Send: cut bytes at these offsets into separate writes
  Millis split_pause{2};       // pause between the pieces of a split write

  static Action send(std::string bytes, Millis delay = Millis(0));
  // A message text followed by CR LF.
  static Action reply(std::string json, Millis delay = Millis(0));
  static Action split(std::string bytes, std::vector<size_t> at, Millis pause = Millis(2));
  static Action close(Millis delay = Millis(0));
  static Action reset(Millis delay = Millis(0));
  static Action stop_reading();
  static Action resume_reading(Millis delay = Millis(0));
};

// What to do when a request with a given command arrives. times: how many requests the rule
// serves before the default answer returns (-1: all). An empty action list is silence.
struct Rule {
  std::vector<Action> actions;
  int times = -1;
  // Appends the default answer of the command after the actions.
  bool then_default = false;
};

struct JournalEntry {
  int connection = 0;
  std::string raw;                   // the request text without its CR LF
  std::string command;               // its "command" member ("" when it did not parse)
  std::vector<std::string> members;  // member names in order
  std::chrono::steady_clock::time_point at;
};

class FakeController {
 public:
  static constexpr std::chrono::seconds kMaxLifetime{300};

  explicit FakeController(Profile profile = {});
  ~FakeController();
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  uint16_t port() const { return port_; }
  Profile profile() const;
  void set_profile(Profile p);

  void set_rule(const std::string& command, Rule rule);
  void clear_rule(const std::string& command);

  // Writes bytes to every open connection (or one) now, from the server's thread.
  void push(std::string bytes, int connection = -1);
  void close_all();
  void reset_all();

  // Default answer (a JSON text without CR LF) of a command under the current profile; empty
  // for a command the profile does not know (such requests get no answer).
  std::string default_reply(const std::string& command) const;

  // Uploads: after an accepted "run_project" announcement (a reply with "project_state":
  // true) the connection reads file_size raw bytes, journals them as one entry with the
  // command kUpload (raw: the bytes exactly) and answers with the rule of kUpload, by
  // default {"state":"download_project","project_state":true}. expect_upload does the same
  // for bytes sent with no announcement, on every open connection.
  static constexpr const char* kUpload = "(upload)";
  void expect_upload(size_t bytes);

  std::vector<JournalEntry> journal() const;
  std::vector<JournalEntry> requests(const std::string& command) const;
  size_t count(const std::string& command) const;
  void clear_journal();
  // Waits until count(command) >= n or the time-out passes.
  bool wait_for(const std::string& command, size_t n, Millis timeout) const;
  // Waits until every step scheduled so far (replies, pushes, closes) has been carried out;
  // false when the time-out passes first.
  bool wait_idle(Millis timeout) const;
  int connections_accepted() const;
  int open_connections() const;

 private:
  struct Conn;
  struct Timed;
  void run();
  void on_line(Conn& c, const std::string& line);
  void on_upload(Conn& c);
  void schedule(int conn, const std::vector<Action>& actions);
  void apply(Timed& t);
  void wake();

  Profile profile_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  bool stop_ = false;  // under mutex_

  mutable std::mutex mutex_;
  mutable std::condition_variable journal_cv_;
  std::map<std::string, Rule> rules_;
  std::vector<JournalEntry> journal_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<Timed> timeline_;
  int accepted_ = 0;
  int next_id_ = 0;
};

// A listening socket whose accept queue is full and never drained: connects to its port
// hang in SYN-SENT until the client gives up.
class HangingListener {
 public:
  HangingListener();
  ~HangingListener();
  uint16_t port() const { return port_; }
  bool ok() const { return ok_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// A loopback TCP port that is bound but not listening: connects to it are refused, and no
// other process can start listening on it while this object lives (unlike the port of a
// server that has just closed).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Open file descriptors of this process (for leak checks).
int open_fd_count();

}  // namespace jx::sim
