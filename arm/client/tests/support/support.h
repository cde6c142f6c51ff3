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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "armclient.h"
#include "fake_controller.h"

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

// The guard before the exchange: an unknown or null handle gives -1, leaves the outputs and
// sends nothing, for every row.
template <class Out, class Row, size_t N>
void expect_unknown_handle_sends_nothing(const Row (&rows)[N], const FakeController& fc) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ka_robot_handle_t bogus{1};
    Out o;
    EXPECT_EQ(r.call(&bogus, o), -1);
    EXPECT_EQ(r.call(nullptr, o), -1);
    EXPECT_TRUE(o.untouched());
  }
  std::this_thread::sleep_for(Millis(20));  // a request sent anyway would be journaled by now
  EXPECT_TRUE(fc.journal().empty());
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

// The reply with every member but "state" moved into "arm_state".
inline std::string nest_reply(const char* reply) {
  cJSON* root = cJSON_Parse(reply);
  cJSON* outer = cJSON_CreateObject();
  cJSON_AddItemToObject(outer, "state", cJSON_DetachItemFromObjectCaseSensitive(root, "state"));
  cJSON_AddItemToObject(outer, "arm_state", root);
  return print_and_delete(outer);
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
  cJSON* root = cJSON_Parse(r.reply);
  const cJSON* state = cJSON_GetObjectItemCaseSensitive(root, "state");
  const bool by_state = cJSON_IsString(state);
  const std::string key = by_state ? state->valuestring : request_command(r.request);
  cJSON_Delete(root);
  // The stale copy carries nothing useful (a setter's reads as -3); the fresh reply follows.
  fc.push(std::string("{\"") + (by_state ? "state" : "command") + "\":\"" + key +
          "\",\"stale\":true}\r\n");
  ASSERT_TRUE(settle(fc, h));
  fc.set_rule(request_command(r.request), Rule{{Action::reply(r.reply, Millis(10))}, 1});
  Out o;
  ASSERT_EQ(r.call(h, o), 0);
  if (r.check) r.check(o);
}

// One command row of a test table, transcribed from the protocol. Out holds the outputs,
// starts as a sentinel and tells untouched().
template <class Out>
struct CommandRow {
  const char* name;
  std::function<int(ka_robot_handle_t*, Out&)> call;
  const char* request;
  const char* reply;
  const char* result = nullptr;           // setters: the result member
  std::vector<const char*> members = {};  // readers: each one missing or mistyped fails
  std::function<void(const Out&)> check = nullptr;
};
template <class Out>
void PrintTo(const CommandRow<Out>& r, std::ostream* os) {
  *os << r.name;
}
template <class Out>
std::string command_row_name(const ::testing::TestParamInfo<CommandRow<Out>>& i) {
  return i.param.name;
}

// The derived cases of one command row (a CommandRow or a row of the same members). Answered with
// reply, the row sends exactly request and gives 0 with its outputs (a setter's untouched).
template <class Out, class Row>
void expect_row_exchange(FakeController& fc, ka_robot_handle_t* h, const Row& r) {
  fc.set_rule(request_command(r.request), Rule{{Action::reply(r.reply)}, 1});
  Out o;
  ASSERT_EQ(r.call(h, o), 0);
  ASSERT_EQ(fc.journal().size(), 1u);
  EXPECT_EQ(fc.journal()[0].raw, r.request);
  if (r.check) r.check(o);
  if (r.result) {
    EXPECT_TRUE(o.untouched());
  }
}
// A false result gives 1, a missing or non-boolean one -3; each member missing or mistyped
// gives -3 with the outputs untouched.
template <class Out, class Row>
void expect_row_failures(FakeController& fc, ka_robot_handle_t* h, const Row& r) {
  const auto answer = [&](const std::string& reply) {
    fc.set_rule(request_command(r.request), Rule{{Action::reply(reply)}, 1});
  };
  Out o;
  if (r.result) {
    answer(edit(r.reply, r.result, "false"));
    EXPECT_EQ(r.call(h, o), 1);
    for (const char* how : {"delete", "number"}) {
      answer(edit(r.reply, r.result, how));
      EXPECT_EQ(r.call(h, o), -3) << how;
    }
  }
  for (const char* m : r.members)
    for (const char* how : {"delete", "type"}) {
      answer(edit(r.reply, m, how));
      EXPECT_EQ(r.call(h, o), -3) << m << " " << how;
      EXPECT_TRUE(o.untouched()) << m << " " << how;
    }
}

}  // namespace kt
