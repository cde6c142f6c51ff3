/*
 * Turns a motion plan into controller rules and swaps one of them as time passes. The constructor
 * sets a one-time rule for the move command, holding the acceptance, the completion messages and
 * the optional close, and another for trajectory queries. Its thread then watches the controller's
 * journal for the move request, notes its arrival time and, after the planned duration, makes the
 * query answer "none".
 */
#include "motion_script.h"

#include <algorithm>

namespace jx::sim {

namespace {

using Clock = std::chrono::steady_clock;

std::string ints(const std::vector<int>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]";
}

}  // namespace

std::string completion_message(bool state, int device, int connect) {
  return std::string(R"({"state":"current_trajectory_state","trajectory_state":)") +
         (state ? "true" : "false") + R"(,"device":)" + std::to_string(device) +
         R"(,"trajectory_connect":)" + std::to_string(connect) + "}";
}

std::string trajectory_reply(const std::string& type, const std::vector<int>& data) {
  return R"({"state":"arm_current_trajectory","type":")" + type + R"(","data":)" + ints(data) + "}";
}

std::string accept_reply(const std::string& command, bool accepted) {
  return R"({"command":")" + command + R"(","receive_state":)" + (accepted ? "true" : "false") +
         "}";
}

// before_ is counted ahead of setting the rules, so moves already in the journal do not start this
// script.
MotionScript::MotionScript(FakeController& controller, MotionPlan plan)
    : ctl_(controller), plan_(std::move(plan)), before_(controller.count(plan_.command)) {
  std::vector<Completion> at = plan_.completions;
  std::stable_sort(at.begin(), at.end(),
                   [](const Completion& a, const Completion& b) { return a.at < b.at; });
  Rule move;
  // Only the first move gets the script; a second "movej" finds the rule used up and gets no
  // answer, as there is no built-in one.
  move.times = 1;
  move.actions.push_back(Action::reply(accept_reply(plan_.command, plan_.accept)));
  // Plan times count from the request, but rule delays count from the step before. Completions at
  // 200 and 500 ms become delays of 200 and 300, and a close at 600 adds 100.
  Millis last{0};
  // A refused move sends no completions and no close, and the query reads "none" from the start.
  if (plan_.accept) {
    for (const Completion& c : at) {
      move.actions.push_back(
          Action::reply(completion_message(c.state, c.device, c.connect), c.at - last));
      last = c.at;
    }
    if (plan_.close_at >= Millis(0))
      move.actions.push_back(Action::close(std::max(Millis(0), plan_.close_at - last)));
  }
  ctl_.set_rule(plan_.command, move);
  Rule moving;
  moving.actions.push_back(
      Action::reply(trajectory_reply(plan_.accept ? plan_.moving_type : "none", plan_.idle_data)));
  ctl_.set_rule("get_arm_current_trajectory", moving);
  thread_ = std::thread([this] { run(); });
}

MotionScript::~MotionScript() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void MotionScript::run() {
  // The move request starts the clock; the script gives up with the controller's lifetime.
  const auto give_up = Clock::now() + FakeController::kMaxLifetime;
  while (!stop_.load() && Clock::now() < give_up) {
    // Waits in 20 ms slices so that the destructor is not held up for long.
    if (ctl_.wait_for(plan_.command, before_ + 1, Millis(20))) break;
  }
  if (stop_.load() || ctl_.count(plan_.command) <= before_) return;
  const auto reqs = ctl_.requests(plan_.command);
  // With two earlier moves before_ is 2, and index 2 is the third, the one that started this
  // script. The journal must not be cleared while the script waits, or the index no longer fits.
  const auto t0 = reqs[before_].at;
  started_ns_.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count());
  const auto idle_at = t0 + plan_.duration;
  while (!stop_.load() && Clock::now() < idle_at) std::this_thread::sleep_for(Millis(1));
  // Stopping early leaves the moving answer in place on the controller.
  if (stop_.load()) return;
  Rule idle;
  idle.actions.push_back(Action::reply(trajectory_reply("none", plan_.idle_data)));
  ctl_.set_rule("get_arm_current_trajectory", idle);
}

// Gives the clock's epoch until the request has been seen, so call wait_started() first.
std::chrono::steady_clock::time_point MotionScript::started() const {
  return Clock::time_point(std::chrono::nanoseconds(started_ns_.load()));
}

bool MotionScript::wait_started(Millis timeout) const {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (started_ns_.load() != 0) return true;
    std::this_thread::sleep_for(Millis(1));
  }
  // A last look after the time-out, which also gives a zero time-out one check.
  return started_ns_.load() != 0;
}

}  // namespace jx::sim
