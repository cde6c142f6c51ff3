// The planned trajectory's speed ratios: the record whose re-plan state the profile planner
// reads for motion kind 3.
#include "profile.hpp"

namespace ka::plan {

SpeedRecord& trajectory_speed() {
  static SpeedRecord record;
  return record;
}

}  // namespace ka::plan
