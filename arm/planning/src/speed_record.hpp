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

// A speed_regulation_t whose words a configuring thread may set while the control loop runs:
// every access goes through an atomic reference (relaxed; nothing else is published through
// these words).
class SpeedRecord {
 public:
  // The user's setting: the ratio in force follows it.
  void set_user(float r) {
    r = ratio_rule(r);
    put(rec_.origin_speed, r);
    put(rec_.real_time_speed, r);
  }
  // A safety reduction: replaces the ratio in force, never above the user's ratio.
  void set_safety(float r) { put(rec_.real_time_speed, std::min(ratio_rule(r), origin())); }
  // The step's own write of the ratio in force (a dropped lowering, the minimum ratio).
  void set_in_force(float r) { put(rec_.real_time_speed, r); }

  float in_force() const { return get(rec_.real_time_speed); }
  float origin() const { return get(rec_.origin_speed); }
  float planned() const { return get(rec_.planned_speed); }
  void set_planned(float r) { put(rec_.planned_speed, r); }
  int32_t mode() const { return std::atomic_ref<int32_t>(rec_.change_speed_mode).load(order); }
  void set_mode(int32_t m) { std::atomic_ref<int32_t>(rec_.change_speed_mode).store(m, order); }
  float change_speed() const { return get(rec_.change_speed); }
  void set_change_speed(float v) { put(rec_.change_speed, v); }
  ReplanState replan() const { return {mode(), change_speed()}; }

  // A new motion: nothing planned, no re-plan pending, and the ratio in force back at the
  // user's ratio, so a reduction of the previous motion does not outlive it.
  void start_motion() {
    set_planned(0.0f);
    set_mode(0);
    put(rec_.real_time_speed, origin());
  }

 private:
  static constexpr std::memory_order order = std::memory_order_relaxed;
  static float get(float& f) { return std::atomic_ref<float>(f).load(order); }
  static void put(float& f, float v) { std::atomic_ref<float>(f).store(v, order); }
  mutable speed_regulation_t rec_{};
};

}  // namespace ka::plan
