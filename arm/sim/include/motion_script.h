// Scripted motion timelines of the simulated controller: a move request is accepted (or
// refused), the current trajectory reads as moving for a chosen time and then as idle, and
// "current_trajectory_state" messages are pushed at chosen times with chosen device,
// connection and result. Built on the controller's rules; stops by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_controller.h"

namespace jx::sim {

// {"state":"current_trajectory_state","trajectory_state":...,"device":...,"trajectory_connect":...}
std::string completion_message(bool state, int device = 0, int connect = 0);
// {"state":"arm_current_trajectory","type":type,"data":[...]}
std::string trajectory_reply(const std::string& type, const std::vector<int>& data);
// {"command":command,"receive_state":accepted}
std::string accept_reply(const std::string& command, bool accepted = true);

struct Completion {
  Millis at{200};  // after the move request
  bool state = true;
  int device = 0;
  int connect = 0;
};

struct MotionPlan {
  std::string command = "movej";      // the request that starts the motion
  bool accept = true;                 // its "receive_state"
  std::string moving_type = "movej";  // current-trajectory type while moving
  Millis duration{200};               // moving until then, after the request
  std::vector<int> idle_data = {0, 0, 0, 0, 0, 0};
  std::vector<Completion> completions = {Completion{}};
  // Closes the connection at this time after the request (the controller dies mid-move).
  Millis close_at{-1};
};

class MotionScript {
 public:
  MotionScript(FakeController& controller, MotionPlan plan);
  ~MotionScript();
  MotionScript(const MotionScript&) = delete;
  MotionScript& operator=(const MotionScript&) = delete;

  // Time of the move request, once it has arrived.
  std::chrono::steady_clock::time_point started() const;
  // Waits until the move request has arrived (false after the time-out).
  bool wait_started(Millis timeout) const;

 private:
  void run();

  FakeController& ctl_;
  MotionPlan plan_;
  size_t before_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> started_ns_{0};
  std::thread thread_;
};

}  // namespace jx::sim
