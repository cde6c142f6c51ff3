// Joint configuration: the per-joint limit queries a new handle synchronises with, and the
// joint-angle reader. Each is a descriptor on the one exchange path plus its reply parser.
#include <cstring>
#include <mutex>
#include <string>

#include "exchange.h"
#include "log.h"
#include "util.h"

namespace {

using ka::CommandSpec;

// One reader of a per-joint integer array: dof elements, converted as value * mul / div in
// single precision, optionally kept (first KA_RECORD_JOINTS) in the arm record.
struct JointArrayReader {
  const char* func;
  CommandSpec spec;
  const char* member;
  float mul;
  float div;
  float (ka_handle_t::*record)[KA_RECORD_JOINTS];
};

constexpr JointArrayReader kJointMaxSpeed{"ka_get_joint_max_speed",
                                          {"get_joint_max_speed", "joint_max_speed"},
                                          "joint_speed",
                                          6.0f,
                                          1000.0f,
                                          &ka_handle_t::joint_max_speed};
constexpr JointArrayReader kJointMaxAcc{
    "ka_get_joint_max_acc",     {"get_joint_max_acc", "joint_max_acc"}, "joint_acc", 6.0f, 1000.0f,
    &ka_handle_t::joint_max_acc};
constexpr JointArrayReader kJointMinPos{
    "ka_get_joint_min_pos",     {"get_joint_min_pos", "joint_min_pos"}, "min_pos", 1.0f, 1000.0f,
    &ka_handle_t::joint_min_pos};
constexpr JointArrayReader kJointMaxPos{
    "ka_get_joint_max_pos",     {"get_joint_max_pos", "joint_max_pos"}, "max_pos", 1.0f, 1000.0f,
    &ka_handle_t::joint_max_pos};
constexpr JointArrayReader kJointDegree{
    "ka_get_joint_degree", {"get_joint_degree", "joint_degree"}, "joint", 1.0f, 1000.0f, nullptr};

int read_joint_array(const JointArrayReader& r, ka_robot_handle_t* handle, float* out) {
  std::string reply;
  ka::ArmPtr rec;
  int rc = ka::exchange(r.func, handle, r.spec, ka::Request(r.spec.name), reply, &rec);
  if (rc != 0) return rc;
  int dof = 0;
  if (ka::checked_dof(r.func, *rec, dof) != 0) return -1;
  ka_parse_item_t item{};
  item.type = 2;
  item.key = r.member;
  item.count = dof;
  if (common_json_parse(r.func, reply.c_str(), &item, 1) != 0) return -3;
  float values[KA_MAX_DOF];
  for (int i = 0; i < dof; ++i) values[i] = float(item.value.array[i]) * r.mul / r.div;
  if (r.record) {
    if (!ka::still_tabled(*rec)) return -1;
    std::lock_guard lock(rec->field_mutex);
    float* kept = rec->c.*r.record;
    for (int i = 0; i < dof && i < KA_RECORD_JOINTS; ++i) kept[i] = values[i];
  }
  if (out) std::memcpy(out, values, sizeof(float) * size_t(dof));
  return 0;
}

}  // namespace

extern "C" {

KA_API int ka_get_joint_max_speed(ka_robot_handle_t* handle, float* speed) {
  return read_joint_array(kJointMaxSpeed, handle, speed);
}
KA_API int ka_get_joint_max_acc(ka_robot_handle_t* handle, float* acc) {
  return read_joint_array(kJointMaxAcc, handle, acc);
}
KA_API int ka_get_joint_min_pos(ka_robot_handle_t* handle, float* position) {
  return read_joint_array(kJointMinPos, handle, position);
}
KA_API int ka_get_joint_max_pos(ka_robot_handle_t* handle, float* position) {
  return read_joint_array(kJointMaxPos, handle, position);
}
KA_API int ka_get_joint_degree(ka_robot_handle_t* handle, float* angle) {
  return read_joint_array(kJointDegree, handle, angle);
}
}  // extern "C"
