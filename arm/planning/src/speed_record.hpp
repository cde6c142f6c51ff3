// Speed ratios of the motions (jogs and the planned trajectory) and the one rule every ratio
// setter follows.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "ka_jog.h"

namespace ka::plan {

// The ratio rule: a finite value is clamped into [0, 1], a non-finite one counts as 0, and 0
// means no motion (no caller divides by a ratio).
inline float ratio_rule(float r) {
  if (!std::isfinite(r)) return 0.0f;
  return std::clamp(r, 0.0f, 1.0f);
}

// The re-plan state a profile is planned with: change-speed mode (1 = slow down to the change
// speed) and the change speed.
struct ReplanState {
  int32_t mode = 0;
  float change_speed = 0.0f;
};

// The ratio words of one motion (a jog's speed_regulation_t, or the plan's speed regulation
// fields), which a configuring thread may set while the control loop runs: every access goes
// through an atomic reference (relaxed; nothing else is published through these words).
class RatioAccess {
 public:
  RatioAccess(float& in_force, float& planned, float& origin, int32_t& mode, float& change)
      : real_(in_force), planned_(planned), origin_(origin), mode_(mode), change_(change) {}
  RatioAccess(const RatioAccess&) = delete;
  RatioAccess& operator=(const RatioAccess&) = delete;

  // The user's setting: the ratio in force follows it.
  void set_user(float r) {
    r = ratio_rule(r);
    put(origin_, r);
    put(real_, r);
  }
  // A safety reduction: replaces the ratio in force, never above the user's ratio.
  void set_safety(float r) { put(real_, std::min(ratio_rule(r), origin())); }
  // The motion's own write of the ratio in force (a dropped lowering, the minimum ratio).
  void set_in_force(float r) { put(real_, r); }

  float in_force() const { return get(real_); }
  float origin() const { return get(origin_); }
  float planned() const { return get(planned_); }
  void set_planned(float r) { put(planned_, r); }
  int32_t mode() const { return std::atomic_ref<int32_t>(mode_).load(order); }
  void set_mode(int32_t m) { std::atomic_ref<int32_t>(mode_).store(m, order); }
  float change_speed() const { return get(change_); }
  void set_change_speed(float v) { put(change_, v); }
  ReplanState replan() const { return {mode(), change_speed()}; }

  // A new motion: nothing planned, no re-plan pending, and the ratio in force back at the
  // user's ratio, so a reduction of the previous motion does not outlive it.
  void start_motion() {
    set_planned(0.0f);
    set_mode(0);
    put(real_, origin());
  }

 private:
  static constexpr std::memory_order order = std::memory_order_relaxed;
  static float get(float& f) { return std::atomic_ref<float>(f).load(order); }
  static void put(float& f, float v) { std::atomic_ref<float>(f).store(v, order); }
  float& real_;
  float& planned_;
  float& origin_;
  int32_t& mode_;
  float& change_;
};

// A jog's speed record and the access to it.
class SpeedRecord : public RatioAccess {
 public:
  SpeedRecord()
      : RatioAccess(rec_.real_time_speed, rec_.planned_speed, rec_.origin_speed,
                    rec_.change_speed_mode, rec_.change_speed) {}

 private:
  speed_regulation_t rec_{};
};

}  // namespace ka::plan
