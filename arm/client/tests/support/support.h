// Shared pieces of the client tests: the library started in one thread mode, a captured log
// and handles created against the simulated controller.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "armclient.h"
#include "fake_controller.h"
#include "ka_peripherals.h"

namespace kt {

using jx::sim::Action;
using jx::sim::FakeController;
using jx::sim::Profile;
using jx::sim::Rule;
using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Every formatted log message, for assertions on the library's log lines.
class LogCapture {
 public:
  static LogCapture& get() {
    static LogCapture c;
    return c;
  }
  static void sink(const char* format, va_list args) {
    char buf[4096];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    std::lock_guard lock(get().mutex_);
    get().lines_.emplace_back(buf);
  }
  void install(int level = KA_LOG_DEBUG) {
    clear();
    ka_set_log_callback(&LogCapture::sink, level);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  bool contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The library running in one thread mode for the scope of a test.
struct Library {
  explicit Library(int mode = KA_DUAL_THREAD_MODE, int timeout_ms = 500) {
    LogCapture::get().install(KA_LOG_DEBUG);
    EXPECT_EQ(ka_init(mode), 0);
    ka_set_timeout(timeout_ms);
  }
  ~Library() {
    if (std::getenv("KT_DUMP_LOG"))
      for (const std::string& l : LogCapture::get().lines()) std::printf("LOG %s", l.c_str());
    ka_destory();
    ka_set_timeout(500);
    ka_set_log_callback(nullptr, KA_LOG_ERROR);
  }
};

inline ka_robot_handle_t* create(const FakeController& fc) {
  return ka_create_robot_arm("127.0.0.1", fc.port());
}

// The client fixture: the library in one thread mode, a simulated controller and one handle
// created against it, with the controller's journal cleared of the start-up queries. Base is
// ::testing::Test or a TestWithParam<...>; SetUp calls start() with the fixture's mode and
// time-out (a fixture that needs another profile sets fc_'s before).
template <class Base = ::testing::Test>
class ClientTest : public Base {
 protected:
  void start(int mode = KA_DUAL_THREAD_MODE, int timeout_ms = 300) {
    lib_ = std::make_unique<Library>(mode, timeout_ms);
    h_ = create(fc_);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(h_->id, 1);
    fc_.clear_journal();
  }
  void TearDown() override { lib_.reset(); }

  FakeController fc_;
  std::unique_ptr<Library> lib_;
  ka_robot_handle_t* h_ = nullptr;
};

inline std::vector<std::string> commands(const FakeController& fc) {
  std::vector<std::string> out;
  for (const auto& e : fc.journal()) out.push_back(e.command);
  return out;
}

// The ten queries of a new handle, in their order.
inline const std::vector<std::string>& sync_queries() {
  static const std::vector<std::string> q = {"get_arm_software_info",  "get_realtime_push",
                                             "get_current_work_frame", "get_current_tool_frame",
                                             "get_install_pose",       "get_joint_min_pos",
                                             "get_joint_max_pos",      "get_joint_max_acc",
                                             "get_joint_max_speed",    "get_DH_data"};
  return q;
}

// The text of a row's reply: rows hold it as a C text or a std::string; null or empty: the
// row awaits no reply.
inline const char* reply_text(const char* reply) {
  return reply;
}
inline const char* reply_text(const std::string& reply) {
  return reply.empty() ? nullptr : reply.c_str();
}

// Shared-path cases of a command table (the rule is in exchange.h). Row has name and
// call(handle, Out&); Out starts as a sentinel and tells untouched().
struct SharedCase {
  const char* row;  // a representative row of one mechanism or variant
  int mode;         // thread mode
};
inline void PrintTo(const SharedCase& c, std::ostream* os) {
  *os << c.row << " in mode " << c.mode;
}
inline std::string shared_case_name(const ::testing::TestParamInfo<SharedCase>& i) {
  return std::string(i.param.row) + "_mode" + std::to_string(i.param.mode);
}

template <class Row, size_t N>
const Row& row_named(const Row (&rows)[N], const char* name) {
  for (const Row& r : rows)
    if (std::string_view(r.name) == name) return r;
  ADD_FAILURE() << "no row " << name;
  return rows[0];
}

// What reached the controller before a sentinel request sent now on h's connection. One
// connection keeps its order, so once the sentinel is journaled every request the calls before
// it sent is journaled too: absence is proven without waiting for it. The journal is cleared
// afterwards.
inline std::vector<jx::sim::JournalEntry> sent_before_sentinel(FakeController& fc,
                                                               ka_robot_handle_t* h) {
  static constexpr const char* kSentinel = "hand_follow_angle";  // sent, never answered
  static const int angles[KA_HAND_JOINTS] = {1, 2, 3, 4, 5, 6};
  const size_t before = fc.count(kSentinel);
  EXPECT_EQ(ka_set_hand_follow_angle(h, angles, false), 0) << "the sentinel was not sent";
  EXPECT_TRUE(fc.wait_for(kSentinel, before + 1, Millis(5000))) << "no sentinel";
  std::vector<jx::sim::JournalEntry> sent = fc.journal();
  const auto last = std::find_if(sent.rbegin(), sent.rend(), [](const jx::sim::JournalEntry& e) {
    return e.command == kSentinel;
  });
  if (last != sent.rend()) sent.erase(std::prev(last.base()), sent.end());
  fc.clear_journal();
  return sent;
}

// Nothing was sent on h's connection since the journal was last cleared.
inline void expect_nothing_sent(FakeController& fc, ka_robot_handle_t* h) {
  const auto sent = sent_before_sentinel(fc, h);
  EXPECT_TRUE(sent.empty()) << "sent: " << sent.front().raw;
}

// The guards before the exchange: an unknown or null handle gives -1, leaves the outputs and
// sends nothing, for every row (shown on the connection of the live arm h). Given a controller
// generation, a row gated to the other generation gives -4 on h, sending nothing as well.
template <class Out, class Row, size_t N>
void expect_unknown_handle_sends_nothing(const Row (&rows)[N], FakeController& fc,
                                         ka_robot_handle_t* h, int generation = -1) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ka_robot_handle_t bogus{1};                 // the id of a live arm, not its handle
    ka_robot_handle_t beyond{1 + KA_MAX_ARMS};  // an id past the arm table
    Out o;
    EXPECT_EQ(r.call(&bogus, o), -1);
    EXPECT_EQ(r.call(&beyond, o), -1);
    EXPECT_EQ(r.call(nullptr, o), -1);
    if constexpr (requires(const Row& x) { x.gated; }) {
      if (generation >= 0 && r.gated && r.generation != generation) {
        EXPECT_EQ(r.call(h, o), -4);
      }
    }
    EXPECT_TRUE(o.untouched());
  }
  expect_nothing_sent(fc, h);
}

// The fixtures of the shared-path cases: the guard in thread mode 1, the others in the
// case's thread mode.
class GuardTest : public ClientTest<> {
 protected:
  void SetUp() override { start(KA_DUAL_THREAD_MODE, 300); }
};
class SharedPathTest : public ClientTest<::testing::TestWithParam<SharedCase>> {
 protected:
  void SetUp() override { start(GetParam().mode, 300); }
};

// No reply within the time-out: want (-2), outputs untouched.
template <class Out, class Row>
void expect_no_reply(FakeController& fc, ka_robot_handle_t* h, const Row& r, int want = -2);
// A stale copy under the reply's key (its "state", else its "command") queued before the
// request is not taken: the fresh reply that follows is.
template <class Out, class Row>
void expect_stale_reply_not_taken(FakeController& fc, ka_robot_handle_t* h, const Row& r);

// Reply editing for the derived cases of command rows (written with cJSON, independent of
// the library's parsers).
inline std::string print_and_delete(cJSON* root) {
  char* t = cJSON_PrintUnformatted(root);
  std::string s(t ? t : "");
  cJSON_free(t);
  cJSON_Delete(root);
  return s;
}
// The reply without member (remove) or with member of a wrong type: a number where a text
// is expected, a text anywhere else.
inline std::string edit_reply(const char* reply, const char* member, bool remove) {
  cJSON* root = cJSON_Parse(reply);
  const bool was_string = cJSON_IsString(cJSON_GetObjectItemCaseSensitive(root, member));
  if (remove)
    cJSON_DeleteItemFromObjectCaseSensitive(root, member);
  else
    cJSON_ReplaceItemInObjectCaseSensitive(
        root, member, was_string ? cJSON_CreateNumber(12) : cJSON_CreateString("12"));
  return print_and_delete(root);
}
// The shared edits (member removed, member of a wrong type), plus the result member set to
// false or to a number.
inline std::string edit(const char* reply, const char* member, const char* how) {
  const std::string h = how;
  if (h != "false" && h != "number") return edit_reply(reply, member, h == "delete");
  cJSON* root = cJSON_Parse(reply);
  cJSON_ReplaceItemInObjectCaseSensitive(
      root, member, h == "false" ? cJSON_CreateFalse() : cJSON_CreateNumber(1));
  return print_and_delete(root);
}
// The reply with member false, added where the reply has none.
inline std::string with_false(const char* reply, const char* member) {
  cJSON* root = cJSON_Parse(reply);
  cJSON_DeleteItemFromObjectCaseSensitive(root, member);
  cJSON_AddFalseToObject(root, member);
  return print_and_delete(root);
}

// The reply with the array member one element longer, then one shorter (none if it is not
// an array).
inline std::vector<std::string> resized_array(const char* reply, const char* member) {
  cJSON* root = cJSON_Parse(reply);
  cJSON* array = cJSON_GetObjectItemCaseSensitive(root, member);
  if (!cJSON_IsArray(array)) {
    cJSON_Delete(root);
    return {};
  }
  cJSON_AddItemToArray(array, cJSON_CreateNumber(1));
  const std::string longer = print_and_delete(cJSON_Duplicate(root, true));
  cJSON_DeleteItemFromArray(array, 0);
  cJSON_DeleteItemFromArray(array, 0);
  return {longer, print_and_delete(root)};
}

// The reply with every member but its name ("state", else "command") moved into "arm_state".
inline std::string nest_reply(const char* reply) {
  cJSON* root = cJSON_Parse(reply);
  cJSON* outer = cJSON_CreateObject();
  const char* key = cJSON_HasObjectItem(root, "state") ? "state" : "command";
  cJSON_AddItemToObject(outer, key, cJSON_DetachItemFromObjectCaseSensitive(root, key));
  cJSON_AddItemToObject(outer, "arm_state", root);
  return print_and_delete(outer);
}
// The name a reply answers: its "state" member, else its "command" member.
inline std::string reply_name(const std::string& reply) {
  cJSON* root = cJSON_Parse(reply.c_str());
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "state");
  if (!cJSON_IsString(name)) name = cJSON_GetObjectItemCaseSensitive(root, "command");
  std::string n = cJSON_IsString(name) ? name->valuestring : "";
  cJSON_Delete(root);
  return n;
}
// The "command" member of a request text.
inline std::string request_command(const char* request) {
  cJSON* root = cJSON_Parse(request);
  std::string c = cJSON_GetObjectItemCaseSensitive(root, "command")->valuestring;
  cJSON_Delete(root);
  return c;
}

// Returns once the client has taken in every line the controller has written so far, in any
// thread mode: the controller's scheduled steps are carried out, then a marker line written
// behind them is awaited (lines of one connection are read in order). Replaces sleeping
// "long enough" before a test relies on a message being queued.
inline bool settle(FakeController& fc, ka_robot_handle_t* h, Millis limit = Millis(5000)) {
  if (!fc.wait_idle(limit)) return false;
  static std::atomic<int> serial{0};
  const std::string key = "settle_marker_" + std::to_string(serial.fetch_add(1));
  fc.push("{\"state\":\"" + key + "\"}\r\n");
  ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h);
  char buf[128];
  return rec && handle_revice_data(rec, key.c_str(), buf, sizeof buf, int(limit.count())) > 0;
}

// A pose from its position (metres) and Euler angles (radians); the quaternion left zero.
inline pose_t euler_pose(float x, float y, float z, float ex, float ey, float ez) {
  pose_t p{};
  p.position[0] = x;
  p.position[1] = y;
  p.position[2] = z;
  p.euler[0] = ex;
  p.euler[1] = ey;
  p.euler[2] = ez;
  return p;
}

template <class F>
double elapsed_ms(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

template <class Out, class Row>
void expect_no_reply(FakeController& fc, ka_robot_handle_t* h, const Row& r, int want) {
  ka_set_timeout(50);
  fc.set_rule(request_command(r.request), Rule{{}, 1});
  Out o;
  EXPECT_EQ(r.call(h, o), want);
  EXPECT_TRUE(o.untouched());
}

template <class Out, class Row>
void expect_stale_reply_not_taken(FakeController& fc, ka_robot_handle_t* h, const Row& r) {
  const char* reply = reply_text(r.reply);
  ASSERT_NE(reply, nullptr) << "a row that awaits no reply has no stale one";
  cJSON* root = cJSON_Parse(reply);
  const cJSON* state = cJSON_GetObjectItemCaseSensitive(root, "state");
  const bool by_state = cJSON_IsString(state);
  const std::string key = by_state ? state->valuestring : request_command(r.request);
  cJSON_Delete(root);
  // The stale copy carries nothing useful (a setter's reads as -3); the fresh reply follows.
  fc.push(std::string("{\"") + (by_state ? "state" : "command") + "\":\"" + key +
          "\",\"stale\":true}\r\n");
  ASSERT_TRUE(settle(fc, h));
  fc.set_rule(request_command(r.request), Rule{{Action::reply(reply, Millis(10))}, 1});
  Out o;
  ASSERT_EQ(r.call(h, o), 0);
  if (r.check) r.check(o);
}

// The outputs of a table's rows: Fields (a plain struct of every output a row may write)
// pre-filled with a sentinel, so "untouched" is byte-exact.
template <class Fields>
struct Sentinel : Fields {
  static_assert(std::is_trivially_copyable_v<Fields>);
  Sentinel() { std::memset(static_cast<Fields*>(this), 0xAB, sizeof(Fields)); }
  bool untouched() const {
    static const Sentinel fresh;
    return std::memcmp(static_cast<const Fields*>(this), static_cast<const Fields*>(&fresh),
                       sizeof(Fields)) == 0;
  }
};

// One command row of a test table, transcribed from the protocol (never from the library's
// tables). Out holds every output a row may write, starts as a sentinel and tells untouched().
// A row with a result member is a setter, one with a reply but none a reader, one without a
// reply awaits nothing; setters and rows that await nothing leave the outputs untouched.
// Rows name the first members in order and the rest by designation.
template <class Out>
struct CommandRow {
  using Output = Out;
  const char* name;
  std::function<int(ka_robot_handle_t*, Out&)> call;
  const char* request;                              // the exact text sent
  std::string reply = {};                           // a good reply (empty: nothing is awaited)
  const char* result = nullptr;                     // setters: the boolean result member
  std::vector<const char*> members = {};            // readers: each one missing or mistyped fails
  std::function<void(const Out&)> check = nullptr;  // what the good reply fills
  std::vector<const char*> missing = {};            // only a missing one fails
  std::vector<const char*> mistyped = {};           // only a mistyped one fails
  int bad = -3;                                     // what a missing or mistyped member gives
  int no_reply = -2;                                // what no reply within the time-out gives
  const char* refused = nullptr;   // readers: this member false (added if absent) gives 1
  bool nested = false;             // the members are found inside "arm_state" as well
  bool top_level = false;          // readers: members inside "arm_state" are not read
  bool sized = false;              // readers: an array member one longer or shorter fails too
  const char* readback = nullptr;  // a setter answered true runs this reader next
  int waits_ms = 0;                // a row that awaits nothing returns after this fixed wait
  int generation = 3;              // the controller generation the row runs on
  bool gated = false;              // refused (-4, nothing sent) on the other generation
  int on_other_generation = 0;     // not gated: what the good reply gives on the other one
  bool long_wait = false;          // awaits the long reply time-out rather than the default
  int reply_wait_ms = 0;           // awaits its reply this fixed time instead of either
  std::string (*sent)(const std::string& raw) = nullptr;   // the request as compared (raw)
  std::function<void(const ka_handle_t&)> kept = nullptr;  // the arm record after the reply
};
template <class Out>
void PrintTo(const CommandRow<Out>& r, std::ostream* os) {
  *os << r.name;
}
template <class Out>
std::string command_row_name(const ::testing::TestParamInfo<CommandRow<Out>>& i) {
  return i.param.name;
}
// The rows of a table that pred accepts (for the cases only some rows have).
template <class Row, size_t N, class Pred>
std::vector<Row> rows_where(const Row (&rows)[N], Pred pred) {
  std::vector<Row> out;
  for (const Row& r : rows)
    if (pred(r)) out.push_back(r);
  return out;
}

// The fixture of a table's own cases: an arm of the row's generation, thread mode 1.
template <class Row>
class RowTest : public ClientTest<::testing::TestWithParam<Row>> {
 public:
  using Out = typename Row::Output;

 protected:
  void SetUp() override {
    if (this->GetParam().generation == 4) this->fc_.set_profile(Profile::gen4());
    this->start(KA_DUAL_THREAD_MODE, 300);
  }
};
// The fixture of a table's shared-path cases: the case's row of rows on an arm of its
// generation, in the case's thread mode.
template <const auto& rows>
class SharedRowTest : public ClientTest<::testing::TestWithParam<SharedCase>> {
 public:
  using Row = std::remove_cvref_t<decltype(rows[0])>;
  using Out = typename Row::Output;

 protected:
  void SetUp() override {
    if (row().generation == 4) fc_.set_profile(Profile::gen4());
    start(GetParam().mode, 300);
  }
  static const Row& row() { return row_named(rows, GetParam().row); }
};

// Answered with its reply (where it awaits one), the row sends exactly its request (then its
// read-back, if any; nothing else) and gives 0 with its outputs; a setter's and a row's
// that awaits nothing stay untouched.
template <class Out>
void expect_row_exchange(FakeController& fc, ka_robot_handle_t* h, const CommandRow<Out>& r) {
  const std::string command = request_command(r.request);
  if (!r.reply.empty()) fc.set_rule(command, Rule{{Action::reply(r.reply)}, 1});
  Out o;
  const double ms = elapsed_ms([&] { ASSERT_EQ(r.call(h, o), 0); });
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_GE(ms, r.waits_ms);
  if (r.kept) r.kept(*ka_get_ka_handle_by_robot_handle(h));
  // A request that awaits nothing may still be on its way.
  if (r.reply.empty()) {
    ASSERT_TRUE(fc.wait_for(command, 1, Millis(2000)));
  }
  const auto j = fc.journal();
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(r.sent ? r.sent(j[0].raw) : j[0].raw, r.request);
  if (r.readback) {
    ASSERT_GE(j.size(), 2u);
    EXPECT_EQ(j[1].command, r.readback);
  } else {
    EXPECT_EQ(j.size(), 1u);
  }
  if (r.check) r.check(o);
  if (r.result || r.reply.empty()) {
    EXPECT_TRUE(o.untouched());
  }
}

// The row's failures, outputs untouched in each: its result false gives 1 (and no read-back),
// missing or a number -3; a reader's refusal member false gives 1; each member
// missing or mistyped gives the row's code for a bad reply. A row that awaits nothing gives
// 0 whatever the controller answers.
template <class Out>
void expect_row_failures(FakeController& fc, ka_robot_handle_t* h, const CommandRow<Out>& r) {
  const std::string command = request_command(r.request);
  const auto expect_answered = [&](const std::string& reply, int want, const std::string& what) {
    fc.set_rule(command, Rule{{Action::reply(reply)}, 1});
    Out o;
    EXPECT_EQ(r.call(h, o), want) << what;
    EXPECT_TRUE(o.untouched()) << what;
  };
  const char* reply = r.reply.c_str();
  if (r.reply.empty()) {
    expect_answered("{\"command\":\"" + command + "\",\"set_state\":false}", 0, "answered");
    return;
  }
  if (r.result) {
    fc.clear_journal();
    expect_answered(edit(reply, r.result, "false"), 1, "false");
    EXPECT_EQ(fc.journal().size(), 1u);  // no read-back after false
    for (const char* how : {"delete", "number"})
      expect_answered(edit(reply, r.result, how), -3, std::string(r.result) + " " + how);
  }
  if (r.refused)
    expect_answered(with_false(reply, r.refused), 1, std::string(r.refused) + " false");
  for (const char* m : r.members) {
    for (const char* how : {"delete", "type"})
      expect_answered(edit(reply, m, how), r.bad, std::string(m) + " " + how);
    if (r.sized) {
      for (const std::string& bad : resized_array(reply, m)) expect_answered(bad, r.bad, bad);
    }
  }
  for (const char* m : r.missing)
    expect_answered(edit(reply, m, "delete"), r.bad, std::string(m) + " delete");
  for (const char* m : r.mistyped)
    expect_answered(edit(reply, m, "type"), r.bad, std::string(m) + " type");
}

// A reader whose members are found inside "arm_state" as well reads them there alike; one
// that reads the top level only finds them missing.
template <class Out>
void expect_row_nested(FakeController& fc, ka_robot_handle_t* h, const CommandRow<Out>& r) {
  fc.set_rule(request_command(r.request), Rule{{Action::reply(nest_reply(r.reply.c_str()))}, 1});
  Out o;
  if (r.top_level) {
    EXPECT_EQ(r.call(h, o), r.bad);
    EXPECT_TRUE(o.untouched());
    return;
  }
  ASSERT_EQ(r.call(h, o), 0);
  if (r.check) r.check(o);
}

// The fixture of a table's rows on the other controller generation than each row's own.
template <class Row>
class OtherGenerationRowTest : public ClientTest<::testing::TestWithParam<Row>> {
 public:
  using Out = typename Row::Output;

 protected:
  void SetUp() override {
    if (this->GetParam().generation != 4) this->fc_.set_profile(Profile::gen4());
    this->start(KA_DUAL_THREAD_MODE, 300);
  }
};

// On the other generation a gated row gives -4 with nothing sent; any other sends the same
// request and gives on_other_generation for the same good reply (its outputs as on its own
// generation when that is 0, untouched otherwise), but a row that awaits nothing and gives
// another result there sends nothing.
template <class Out>
void expect_row_on_other_generation(FakeController& fc, ka_robot_handle_t* h,
                                    const CommandRow<Out>& r) {
  Out o;
  if (r.gated) {
    EXPECT_EQ(r.call(h, o), -4);
    EXPECT_TRUE(o.untouched());
    expect_nothing_sent(fc, h);
    return;
  }
  if (r.on_other_generation == 0) {
    expect_row_exchange(fc, h, r);
    return;
  }
  const std::string command = request_command(r.request);
  if (!r.reply.empty()) fc.set_rule(command, Rule{{Action::reply(r.reply)}, 1});
  EXPECT_EQ(r.call(h, o), r.on_other_generation);
  EXPECT_TRUE(o.untouched());
  if (r.reply.empty()) {
    expect_nothing_sent(fc, h);
    return;
  }
  const auto j = fc.journal();
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(r.sent ? r.sent(j[0].raw) : j[0].raw, r.request);
}

// The rows on the reply time-outs in this process, which must not have called ka_set_timeout
// (until then the default reply time-out is 500 ms and the long one 1000 ms), all at once and
// answered 750 ms late (one rule a command and generation): a row on the long time-out takes
// the answer, one on the default gives its no-reply code; a row that awaits nothing on the
// long time-out waits it after its send; a row awaiting its reply a fixed time longer than
// 750 ms takes the answer. Rows that await nothing but a fixed wait are left out.
// Returns the number of rows that did otherwise, each logged on stderr.
template <class Out, size_t N>
int reply_time_out_mismatches(const CommandRow<Out> (&rows)[N]) {
  LogCapture::get().install(KA_LOG_ERROR);
  if (ka_init(KA_DUAL_THREAD_MODE) != 0) return 100;
  FakeController gen3;
  FakeController gen4(Profile::gen4());
  ka_robot_handle_t* h3 = create(gen3);
  ka_robot_handle_t* h4 = create(gen4);
  if (!h3 || !h4) return 101;
  std::vector<const CommandRow<Out>*> timed;
  std::vector<std::pair<int, std::string>> answered;
  for (const CommandRow<Out>& r : rows) {
    if (r.waits_ms > 0) continue;
    if (r.reply.empty()) {
      if (r.long_wait) timed.push_back(&r);
      continue;
    }
    // One waiter a reply name as well: two rows answered under one name would share replies.
    const std::pair<int, std::string> c{r.generation, request_command(r.request)};
    const std::pair<int, std::string> k{r.generation, reply_name(r.reply)};
    if (std::find(answered.begin(), answered.end(), c) != answered.end() ||
        std::find(answered.begin(), answered.end(), k) != answered.end())
      continue;
    answered.push_back(c);
    answered.push_back(k);
    (r.generation == 4 ? gen4 : gen3)
        .set_rule(c.second, Rule{{Action::reply(r.reply, Millis(750))}, 1});
    timed.push_back(&r);
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (const CommandRow<Out>* r : timed)
    threads.emplace_back([&, r] {
      Out o;
      int got = 0;
      const double ms = elapsed_ms([&] { got = r->call(r->generation == 4 ? h4 : h3, o); });
      const bool takes = r->reply.empty() || r->long_wait || r->reply_wait_ms > 750;
      const int want = takes ? 0 : r->no_reply;
      if (got != want || (r->reply.empty() && ms < 995)) {
        std::fprintf(stderr, "%s: %d after %.0f ms, want %d on the %s reply time-out\n", r->name,
                     got, ms, want, r->long_wait ? "long" : "default");
        ++bad;
      }
    });
  for (std::thread& t : threads) t.join();
  ka_destory();
  return bad.load();
}

}  // namespace kt

// The time-out class of every row of a table (an array of CommandRow), in a fresh copy of
// the test program since the reply time-outs differ only until ka_set_timeout is first
// called.
#define KT_REPLY_TIME_OUT_TEST(Suite, rows)                                                     \
  TEST(Suite, DefaultAndLongReplyTimeOutsOfEveryRow) {                                          \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                             \
    EXPECT_EXIT(std::exit(::kt::reply_time_out_mismatches(rows)), ::testing::ExitedWithCode(0), \
                "");                                                                            \
  }

// The rows of a table (an array or vector of CommandRow) on the other generation, on Fixture,
// an OtherGenerationRowTest.
#define KT_OTHER_GENERATION_TESTS(Fixture, rows)                     \
  TEST_P(Fixture, OnTheOtherGenerationAlikeOrRefused) {              \
    ::kt::expect_row_on_other_generation(fc_, h_, GetParam());       \
  }                                                                  \
  INSTANTIATE_TEST_SUITE_P(Rows, Fixture, ::testing::ValuesIn(rows), \
                           ::kt::command_row_name<Fixture::Out>)

// The cases of every row of a table (rows: an array or vector of CommandRow) on Fixture, a
// RowTest: the exact request with the good reply, then the failures.
#define KT_ROW_TESTS(Fixture, rows)                                  \
  TEST_P(Fixture, SendsExactlyTheRequestAndReadsTheReply) {          \
    ::kt::expect_row_exchange(fc_, h_, GetParam());                  \
  }                                                                  \
  TEST_P(Fixture, AFalseOrBadResultAndMissingOrMistypedMembers) {    \
    ::kt::expect_row_failures(fc_, h_, GetParam());                  \
  }                                                                  \
  INSTANTIATE_TEST_SUITE_P(Rows, Fixture, ::testing::ValuesIn(rows), \
                           ::kt::command_row_name<Fixture::Out>)

// The rows of a table whose members are found inside "arm_state" as well (nested), read there
// alike, and those that read the top level only (top_level), which find them missing, on
// Fixture, a RowTest.
#define KT_NESTED_ROW_TESTS(Fixture, rows)                                                    \
  TEST_P(Fixture, MembersInsideArmStateReadOrNotAsTheRowSays) {                               \
    ::kt::expect_row_nested(fc_, h_, GetParam());                                             \
  }                                                                                           \
  INSTANTIATE_TEST_SUITE_P(Rows, Fixture,                                                     \
                           ::testing::ValuesIn(::kt::rows_where(                              \
                               rows, [](const auto& r) { return r.nested || r.top_level; })), \
                           ::kt::command_row_name<Fixture::Out>)

// The shared-path cases (SharedCase cases) on Fixture, a SharedRowTest: no reply gives the
// row's code, a stale reply before the request is not taken.
#define KT_SHARED_PATH_TESTS(Fixture, cases)                    \
  TEST_P(Fixture, NoReplyGivesItsCode) {                        \
    ::kt::expect_no_reply<Out>(fc_, h_, row(), row().no_reply); \
  }                                                             \
  TEST_P(Fixture, StaleReplyBeforeTheRequestIsNotTaken) {       \
    ::kt::expect_stale_reply_not_taken<Out>(fc_, h_, row());    \
  }                                                             \
  INSTANTIATE_TEST_SUITE_P(Rows, Fixture, ::testing::ValuesIn(cases), ::kt::shared_case_name)
