// Record layouts callers compile against: sizes and field offsets are fixed.
#include <cstddef>

#include <gtest/gtest.h>
#include "armclient.h"

namespace {

// The checks run at compile time, so a shifted field stops the build and the test body itself can
// only succeed.
TEST(ArmLayout, RecordsKeepTheirFieldOrder) {
  static_assert(sizeof(ka_frame_t) == 68);
  // z starts at 64 in a record of 68 bytes, so only four bytes are left for it and nothing can
  // follow.
  static_assert(offsetof(ka_frame_t, pose) == 12 && offsetof(ka_frame_t, payload) == 52 &&
                offsetof(ka_frame_t, z) == 64);
  static_assert(sizeof(dh_params_t) == 128);
  static_assert(sizeof(ka_robot_handle_t) == 4);
  static_assert(offsetof(ka_event_data_t, trajectory_state) == 8 &&
                offsetof(ka_event_data_t, device) == 12 && sizeof(ka_event_data_t) == 24);
  // Unless the record is packed, an odd size needs an alignment of 1, so an int member added here
  // would break it.
  static_assert(sizeof(ka_arm_software_info_t) == 215 &&
                offsetof(ka_arm_software_info_t, dynamic_model_version) == 90);
  static_assert(offsetof(ka_robot_info_t, arm_model) == 4 &&
                offsetof(ka_robot_info_t, controller_generation) == 12);
  static_assert(offsetof(ka_realtime_push_config_t, port) == 8 &&
                offsetof(ka_realtime_push_config_t, ip) == 16 &&
                offsetof(ka_realtime_push_config_t, joint_speed) == 44 &&
                sizeof(ka_realtime_push_config_t) == 76);
  static_assert(offsetof(ka_pack_item_t, value) == 24 && sizeof(ka_pack_item_t) == 32);
  // sizeof does not evaluate its operand, so the null pointer is never followed.
  static_assert(offsetof(ka_parse_item_t, value) == 24 &&
                sizeof(((ka_parse_item_t*)nullptr)->value) == 96);
  static_assert(offsetof(ka_socket_handle_t, ip) == 4 && offsetof(ka_socket_handle_t, port) == 24);
  // The offsets chain through the sizes above: 32 + 68 = 100 for the second frame, 100 + 68 = 168,
  // and 292 + 128 = 420 after the DH table.
  static_assert(
      offsetof(ka_handle_t, id) == 16 && offsetof(ka_handle_t, tool_frame) == 32 &&
      offsetof(ka_handle_t, work_frame) == 100 && offsetof(ka_handle_t, install_angle) == 168 &&
      offsetof(ka_handle_t, joint_max_pos) == 180 && offsetof(ka_handle_t, dh) == 292 &&
      offsetof(ka_handle_t, push_port) == 420 && offsetof(ka_handle_t, generation) == 424);
  SUCCEED();
}

}  // namespace
