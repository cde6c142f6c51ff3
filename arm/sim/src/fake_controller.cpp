#include "fake_controller.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace jx::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Writes at most n numbers as a JSON array; the default n sets no limit. With n = 6, seven stored
// joint values give six, while a shorter vector is written as it is, without padding.
std::string ints(const std::vector<int>& v, size_t n = size_t(-1)) {
  std::string s = "[";
  for (size_t i = 0; i < v.size() && i < n; ++i) {
    if (i) s += ",";
    s += std::to_string(v[i]);
  }
  return s + "]";
}

std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// Binding to port 0 lets the kernel pick a free port, which getsockname() then reads back. On
// failure it returns -1 and leaves port untouched.
int listen_loopback(int backlog, uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Writes all bytes, giving up after a bounded wait when the client does not read.
void write_all(int fd, const std::string& bytes) {
  // apply() calls this with the controller's mutex held, so a client that does not read can hold
  // up the whole controller for about two seconds. After that the rest of the bytes is dropped
  // without a report.
  size_t off = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (off < bytes.size() && Clock::now() < deadline) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the process. MSG_DONTWAIT keeps a full socket buffer from blocking past the deadline.
    const ssize_t n =
        ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // Waits for room in short slices, so the loop gets back to its deadline check.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    return;
  }
}

}  // namespace

// Asks the kernel for an unused UDP port by binding to port 0, and returns 0 on failure. The
// socket is closed before returning, so nothing reserves the number afterwards.
int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The version text set here is what default_reply() compares with to add the program_info and
// communication_info blocks, so the two places must keep the same spelling.
Profile Profile::gen4(std::string product) {
  Profile p;
  p.product_version = std::move(product);
  p.controller_version = "4.0";
  return p;
}

namespace {

// A step of the given kind and delay, every other member at its default.
Action step(Action::Kind kind, Millis delay) {
  Action a;
  a.kind = kind;
  a.delay = delay;
  return a;
}

}  // namespace

Action Action::send(std::string bytes, Millis delay) {
  Action a = step(Kind::Send, delay);
  a.bytes = std::move(bytes);
  return a;
}
// Adds the CR LF that ends a message. send() and split() pass their bytes on unchanged, so their
// callers supply the line ending themselves.
Action Action::reply(std::string json, Millis delay) {
  return send(std::move(json) + "\r\n", delay);
}
// Positions in at are byte offsets into bytes, and schedule() sorts and clips them. The pause
// follows each piece.
Action Action::split(std::string bytes, std::vector<size_t> at, Millis pause) {
  Action a = send(std::move(bytes));
  a.splits = std::move(at);
  a.split_pause = pause;
  return a;
}
Action Action::close(Millis delay) {
  return step(Kind::Close, delay);
}
Action Action::reset(Millis delay) {
  return step(Kind::Reset, delay);
}
Action Action::stop_reading() {
  return step(Kind::StopReading, Millis(0));
}
Action Action::resume_reading(Millis delay) {
  return step(Kind::ResumeReading, delay);
}

// State of one accepted client. The record stays in conns_ after the socket is closed, with fd at
// -1, so its id is not reused and later steps can tell that it is gone.
struct FakeController::Conn {
  int id = 0;
  int fd = -1;
  // Received bytes not yet used: a partial line, or input behind the one being handled.
  std::string in;
  bool reading = true;
  size_t raw_left = 0;  // bytes of an upload still to come (read raw, not as lines)
  std::string raw;
};

// One step on the timeline, with its delay already turned into an absolute time.
struct FakeController::Timed {
  Clock::time_point at;
  int conn;  // -1: every connection
  Action::Kind kind;
  std::string bytes;
};

// The thread starts last because run() polls both descriptors from its first pass. Listening
// before that also means port_ is set, and clients can connect, once the constructor returns.
FakeController::FakeController(Profile profile) : profile_(std::move(profile)) {
  listen_fd_ = listen_loopback(8, port_);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

// Sets the flag, wakes the poll and joins before closing any descriptor, since run() may use them
// until it returns.
FakeController::~FakeController() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  for (auto& c : conns_)
    if (c->fd >= 0) ::close(c->fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Adds to the eventfd counter, which makes the poll in run() return at once instead of at the end
// of its wait.
void FakeController::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

Profile FakeController::profile() const {
  std::lock_guard lock(mutex_);
  return profile_;
}
void FakeController::set_profile(Profile p) {
  std::lock_guard lock(mutex_);
  profile_ = std::move(p);
}
// Replaces an earlier rule for the same command, along with what was left of its count. Steps
// already scheduled from the old rule stay on the timeline.
void FakeController::set_rule(const std::string& command, Rule rule) {
  std::lock_guard lock(mutex_);
  rules_[command] = std::move(rule);
}
void FakeController::clear_rule(const std::string& command) {
  std::lock_guard lock(mutex_);
  rules_.erase(command);
}

// Queues the bytes instead of writing them, so they go out from the controller's thread, after
// steps that were due earlier. A connection of -1 reaches every open client.
void FakeController::push(std::string bytes, int connection) {
  {
    std::lock_guard lock(mutex_);
    timeline_.push_back(Timed{Clock::now(), connection, Action::Kind::Send, std::move(bytes)});
  }
  wake();
}
void FakeController::close_all() {
  {
    std::lock_guard lock(mutex_);
    timeline_.push_back(Timed{Clock::now(), -1, Action::Kind::Close, {}});
  }
  wake();
}
void FakeController::reset_all() {
  {
    std::lock_guard lock(mutex_);
    timeline_.push_back(Timed{Clock::now(), -1, Action::Kind::Reset, {}});
  }
  wake();
}

// Builds the built-in answer from the current profile; the caller must hold mutex_. A command not
// listed here gives an empty string, which callers take as no reply at all.
std::string FakeController::default_reply(const std::string& cmd) const {
  const Profile& p = profile_;
  // Cuts the per-joint lists to the arm's number of joints, even when the profile holds more
  // values.
  const size_t dof = size_t(p.dof);
  if (cmd == "get_arm_software_info") {
    std::string s =
        "{\"state\":\"arm_software_info\",\"Product_version\":" + quoted(p.product_version) +
        ",\"robot_controller_version\":" + quoted(p.controller_version);
    if (p.controller_version == "4.0")
      s += ",\"program_info\":{\"version\":\"1.2.0\",\"build_time\":\"2026-01-02 10:00\"}"
           ",\"communication_info\":{\"version\":\"1.0.3\",\"build_time\":\"2026-01-02 10:01\"}";
    s += ",\"algorithm_info\":{\"version\":\"1.5.3\"},\"ctrl_info\":{\"version\":\"3.2.1\",\"build_"
         "time\":"
         "\"2026-01-02 "
         "09:00\"},\"dynamic_info\":{\"model_version\":\"2\"},\"plan_info\":{\"version\":\"2.0.1\","
         "\"build_time\":\"2026-01-02 09:30\"}}";
    return s;
  }
  if (cmd == "get_realtime_push")
    return "{\"state\":\"get_realtime_push\",\"cycle\":" + std::to_string(p.push_cycle) +
           ",\"enable\":" + (p.push_enable ? "true" : "false") +
           ",\"port\":" + std::to_string(p.push_port) +
           ",\"ip\":\"127.0.0.1\",\"force_coordinate\":" + std::to_string(p.force_coordinate) +
           ",\"custom\":{\"joint_speed\":true,\"lift_state\":false,\"hand\":true}}";
  if (cmd == "get_current_work_frame")
    return "{\"state\":\"current_work_frame\",\"frame_name\":" + quoted(p.work_name) +
           ",\"pose\":" + ints(p.work_pose) + "}";
  if (cmd == "get_current_tool_frame")
    return "{\"state\":\"current_tool_frame\",\"tool_name\":" + quoted(p.tool_name) +
           ",\"pose\":" + ints(p.tool_pose) + ",\"payload\":" + std::to_string(p.tool_payload) +
           ",\"position\":" + ints(p.tool_com) + "}";
  if (cmd == "get_install_pose")
    return "{\"state\":\"install_pose\",\"pose\":" + ints(p.install_pose) + "}";
  if (cmd == "get_joint_min_pos")
    return "{\"state\":\"joint_min_pos\",\"min_pos\":" + ints(p.min_pos, dof) + "}";
  if (cmd == "get_joint_max_pos")
    return "{\"state\":\"joint_max_pos\",\"max_pos\":" + ints(p.max_pos, dof) + "}";
  if (cmd == "get_joint_max_speed")
    return "{\"state\":\"joint_max_speed\",\"joint_speed\":" + ints(p.max_speed, dof) + "}";
  if (cmd == "get_joint_max_acc")
    return "{\"state\":\"joint_max_acc\",\"joint_acc\":" + ints(p.max_acc, dof) + "}";
  if (cmd == "get_joint_degree")
    return "{\"state\":\"joint_degree\",\"joint\":" + ints(p.joint_degree, dof) + "}";
  if (cmd == "get_DH_data") {
    std::string s = "{\"state\":\"get_DH_data\"";
    // Keys count from 1 while the rows count from 0, so dh[0] becomes "joint_1"; rows after the
    // seventh are left out.
    for (size_t j = 0; j < p.dh.size() && j < 7; ++j)
      s += ",\"joint_" + std::to_string(j + 1) + "\":" + ints(p.dh[j]);
    return s + "}";
  }
  if (cmd == "run_project") return "{\"state\":\"run_project\",\"project_state\":true}";
  if (cmd == "get_arm_current_trajectory")
    return "{\"state\":\"arm_current_trajectory\",\"type\":\"none\",\"data\":" +
           ints(p.joint_degree, dof) + "}";
  return {};
}

// Puts the actions on the timeline of one connection; the caller must hold mutex_. Delays add up,
// each counted from the step before: delays of 100 and 50 ms fall due 100 and 150 ms from now.
void FakeController::schedule(int conn, const std::vector<Action>& actions) {
  auto t = Clock::now();
  for (const Action& a : actions) {
    t += a.delay;
    if (a.kind != Action::Kind::Send || a.splits.empty()) {
      timeline_.push_back(Timed{t, conn, a.kind, a.bytes});
      continue;
    }
    // Cuts at {5, 2} in 8 bytes with a 10 ms pause give bytes 0-1 now, 2-4 after 10 ms and 5-7
    // after 20 ms. The pause is also added after the last piece, so the next action counts from 30
    // ms.
    size_t from = 0;
    std::vector<size_t> cuts = a.splits;
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(a.bytes.size());
    for (size_t cut : cuts) {
      cut = std::min(cut, a.bytes.size());
      // Skips cuts at 0, repeated cuts and cuts past the end, so no empty piece is queued.
      if (cut <= from) continue;
      timeline_.push_back(Timed{t, conn, Action::Kind::Send, a.bytes.substr(from, cut - from)});
      from = cut;
      t += a.split_pause;
    }
  }
}

// Handles one request line, without its CR LF, under the lock held by run(). A line that is not
// JSON, or has no text "command", is still recorded, with the command left as JournalEntry sets
// it.
void FakeController::on_line(Conn& c, const std::string& line) {
  JournalEntry e;
  e.connection = c.id;
  e.raw = line;
  e.at = Clock::now();
  if (cJSON* root = cJSON_ParseWithLength(line.data(), line.size())) {
    const cJSON* cmd = cJSON_GetObjectItemCaseSensitive(root, "command");
    if (cJSON_IsString(cmd)) e.command = cmd->valuestring;
    for (const cJSON* m = root->child; m; m = m->next)
      if (m->string) e.members.emplace_back(m->string);
    cJSON_Delete(root);
  }
  const std::string command = e.command;
  size_t upload = 0;
  // Reads the announced size now, but it takes effect only if the answer chosen below accepts the
  // project.
  if (command == "run_project")
    if (cJSON* root = cJSON_ParseWithLength(line.data(), line.size())) {
      const cJSON* size = cJSON_GetObjectItemCaseSensitive(root, "file_size");
      if (cJSON_IsNumber(size) && size->valuedouble > 0) upload = size_t(size->valuedouble);
      cJSON_Delete(root);
    }
  // Recorded before the answer is chosen. The lock is still held, so a thread woken by this entry
  // sees the journal only once the answer's steps are on the timeline too.
  journal_.push_back(std::move(e));
  journal_cv_.notify_all();
  std::vector<Action> actions;
  auto it = rules_.find(command);
  // A count of 0 means the rule is used up and the built-in reply takes over. A positive count
  // drops by one per use, and a negative one never runs down.
  if (it != rules_.end() && it->second.times != 0) {
    actions = it->second.actions;
    if (it->second.then_default) {
      const std::string d = default_reply(command);
      if (!d.empty()) actions.push_back(Action::reply(d));
    }
    if (it->second.times > 0) --it->second.times;
  } else {
    const std::string d = default_reply(command);
    if (!d.empty()) actions.push_back(Action::reply(d));
  }
  // An accepted announcement: the file's bytes follow, raw.
  for (const Action& a : actions)
    if (upload > 0 && a.kind == Action::Kind::Send &&
        a.bytes.find("\"project_state\":true") != std::string::npos) {
      // Switches to raw input now, not when the reply is sent, so file bytes that arrived together
      // with the announcement are not searched for lines. A rule's own reply must contain the same
      // text, without spaces, to have this effect.
      c.raw_left = upload;
      c.raw.clear();
    }
  schedule(c.id, actions);
}

// Called once the last announced byte is in. The whole upload becomes one journal entry under
// kUpload, and a rule set for that name can replace the built-in success reply.
void FakeController::on_upload(Conn& c) {
  JournalEntry e;
  e.connection = c.id;
  e.raw = std::move(c.raw);
  // A moved-from string has no specified content, so it is emptied for the next upload.
  c.raw.clear();
  e.command = kUpload;
  e.at = Clock::now();
  journal_.push_back(std::move(e));
  journal_cv_.notify_all();
  std::vector<Action> actions;
  auto it = rules_.find(kUpload);
  if (it != rules_.end() && it->second.times != 0) {
    actions = it->second.actions;
    if (it->second.times > 0) --it->second.times;
  } else {
    actions.push_back(Action::reply("{\"state\":\"download_project\",\"project_state\":true}"));
  }
  schedule(c.id, actions);
}

// Makes the next bytes on the present connections count as an upload without a run_project
// request; clients that connect later are not affected. Zero puts them back to reading lines.
void FakeController::expect_upload(size_t bytes) {
  std::lock_guard lock(mutex_);
  for (auto& c : conns_) {
    c->raw_left = bytes;
    c->raw.clear();
  }
}

// Carries out one due step under the lock held by run().
void FakeController::apply(Timed& t) {
  for (auto& c : conns_) {
    // Steps still queued for a connection that has been closed are passed over here.
    if (c->fd < 0 || (t.conn >= 0 && t.conn != c->id)) continue;
    switch (t.kind) {
      case Action::Kind::Send:
        write_all(c->fd, t.bytes);
        break;
      case Action::Kind::Close:
        ::shutdown(c->fd, SHUT_RDWR);
        ::close(c->fd);
        c->fd = -1;
        break;
      case Action::Kind::Reset: {
        // Lingering for zero seconds makes close() drop unsent data and send a reset, so the
        // client sees an error instead of an orderly end of stream.
        const linger l{1, 0};
        ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c->fd);
        c->fd = -1;
        break;
      }
      case Action::Kind::StopReading:
        // Input then piles up in the socket buffers until the client's own sends stall. Scheduled
        // sends to this client still go out.
        c->reading = false;
        break;
      case Action::Kind::ResumeReading:
        c->reading = true;
        break;
    }
  }
}

// Each pass carries out due steps, polls for input, then accepts and reads. It ends when stop_ is
// set or kMaxLifetime has passed, so a forgotten controller does not run on.
void FakeController::run() {
  const auto end_of_life = Clock::now() + kMaxLifetime;
  std::vector<pollfd> fds;
  std::vector<int> ids;
  std::unique_lock lock(mutex_);
  while (!stop_ && Clock::now() < end_of_life) {
    // Due steps first, in time order.
    std::stable_sort(timeline_.begin(), timeline_.end(),
                     [](const Timed& a, const Timed& b) { return a.at < b.at; });
    // The stable sort above keeps steps with equal times in the order they were queued, so the
    // pieces of a message split without a pause stay in sequence.
    const auto now = Clock::now();
    size_t due = 0;
    while (due < timeline_.size() && timeline_[due].at <= now) ++due;
    std::vector<Timed> ready(std::make_move_iterator(timeline_.begin()),
                             std::make_move_iterator(timeline_.begin() + long(due)));
    timeline_.erase(timeline_.begin(), timeline_.begin() + long(due));
    for (Timed& t : ready) apply(t);

    int wait_ms = 50;
    if (!timeline_.empty()) {
      const auto next =
          std::chrono::duration_cast<Millis>(timeline_.front().at - Clock::now()).count();
      // Sleeps until the next step but at most 50 ms, which also bounds how late the lifetime
      // check can be. A step 3.7 ms away gives a 3 ms wait, and an overdue one gives 0.
      wait_ms = int(std::clamp<long>(next, 0, 50));
    }
    fds.clear();
    ids.clear();
    fds.push_back(pollfd{listen_fd_, POLLIN, 0});
    fds.push_back(pollfd{wake_fd_, POLLIN, 0});
    for (auto& c : conns_) {
      // A paused connection is left out altogether, so its unread input cannot make poll() return
      // again and again. Its hang-up also goes unnoticed until reading resumes.
      if (c->fd < 0 || !c->reading) continue;
      fds.push_back(pollfd{c->fd, POLLIN, 0});
      ids.push_back(c->id);
    }
    // The only point where other threads can get the lock during a pass. Rules, profile and
    // timeline may have changed when poll() returns.
    lock.unlock();
    ::poll(fds.data(), nfds_t(fds.size()), wait_ms);
    lock.lock();
    if (fds[1].revents) {
      uint64_t v;
      // Reading sets the eventfd counter back to zero; otherwise each later poll would return at
      // once.
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &v, sizeof v);
    }
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        // A controller answers at once: no Nagle delay behind the client's delayed ACKs.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->id = next_id_++;
        c->fd = fd;
        conns_.push_back(std::move(c));
        ++accepted_;
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      // Descriptors from index 2 on match ids from index 0. The lookup goes by id because closed
      // and paused connections were skipped, so positions in conns_ do not match.
      auto it =
          std::find_if(conns_.begin(), conns_.end(), [&](auto& c) { return c->id == ids[i - 2]; });
      if (it == conns_.end() || (*it)->fd < 0) continue;
      Conn& c = **it;
      char buf[65536];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      // Zero means the client has closed its side; a real error is treated the same way. An
      // unfinished line or upload is then never handled.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(c.fd);
        c.fd = -1;
        continue;
      }
      if (n < 0) continue;
      c.in.append(buf, size_t(n));
      // One read may hold several lines, part of one, or a line followed by file bytes. The mode
      // is checked on each pass because on_line() can switch it.
      for (;;) {
        if (c.raw_left > 0) {
          // With 10 bytes still to come and 12 in the buffer, 10 complete the upload and the other
          // 2 begin the next line.
          const size_t take = std::min(c.raw_left, c.in.size());
          c.raw.append(c.in, 0, take);
          c.in.erase(0, take);
          c.raw_left -= take;
          if (c.raw_left > 0) break;
          on_upload(c);
          continue;
        }
        const size_t pos = c.in.find("\r\n");
        if (pos == std::string::npos) break;
        const std::string line = c.in.substr(0, pos);
        c.in.erase(0, pos + 2);
        on_line(c, line);
      }
    }
  }
}

std::vector<JournalEntry> FakeController::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}
std::vector<JournalEntry> FakeController::requests(const std::string& command) const {
  std::lock_guard lock(mutex_);
  std::vector<JournalEntry> out;
  for (const auto& e : journal_)
    if (e.command == command) out.push_back(e);
  return out;
}
size_t FakeController::count(const std::string& command) const {
  std::lock_guard lock(mutex_);
  return size_t(std::count_if(journal_.begin(), journal_.end(),
                              [&](const JournalEntry& e) { return e.command == command; }));
}
void FakeController::clear_journal() {
  std::lock_guard lock(mutex_);
  journal_.clear();
}
// Counts all matching entries in the journal, old ones included, so a caller waiting for a new
// request must first take count() and ask for one more. On a time-out it returns whether the count
// has been reached by then.
bool FakeController::wait_for(const std::string& command, size_t n, Millis timeout) const {
  std::unique_lock lock(mutex_);
  return journal_cv_.wait_for(lock, timeout, [&] {
    return size_t(std::count_if(journal_.begin(), journal_.end(),
                                [&](const JournalEntry& e) { return e.command == command; })) >= n;
  });
}
bool FakeController::wait_idle(Millis timeout) const {
  // run() takes due steps out of the timeline and carries them out under the one lock, so
  // an empty timeline seen under it means every step has been written.
  const auto end = Clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (timeline_.empty()) return true;
    }
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(Millis(1));
  }
}
int FakeController::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}
int FakeController::open_connections() const {
  std::lock_guard lock(mutex_);
  return int(std::count_if(conns_.begin(), conns_.end(), [](auto& c) { return c->fd >= 0; }));
}

// Makes a port where connects neither succeed nor fail: it listens with the smallest queue, never
// accepts, and fills that queue itself. ok_ turns true only once a connect has stayed pending
// through both waits.
HangingListener::HangingListener() {
  listen_fd_ = listen_loopback(0, port_);
  if (listen_fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port_);
  // Fill the accept queue; the first connect that does not complete shows it is full.
  for (int i = 0; i < 16 && !ok_; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLOUT, 0};
    // A connect that a slow machine completes late is a filler too: it is given a second,
    // longer look before the queue is taken for full.
    if (::poll(&p, 1, 200) == 1 || ::poll(&p, 1, 1000) == 1) {
      // Kept open until the destructor, because each one holds its place in the queue.
      fillers_.push_back(fd);
    } else {
      ::close(fd);
      ok_ = true;
    }
  }
}

HangingListener::~HangingListener() {
  for (int fd : fillers_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// Binds a port without listening on it, so the kernel refuses connects there. Keeping the socket
// open stops the port from being handed to someone else meanwhile.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

// Counts this process's open descriptors through /proc. With 0, 1 and 2 open, the listing also
// shows the directory's own, so 4 entries give 3. Returns 0 if the directory cannot be opened.
int open_fd_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    --n;  // the directory's own descriptor
  }
  return n;
}

}  // namespace jx::sim
