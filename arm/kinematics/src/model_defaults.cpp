// Factory configuration of every arm model: DH parameters, joint limits, joint directions,
// Cartesian limits and link inertial data, written into the store by a model load.
#include <array>
#include <cstdint>

#include "ka_robot_param.h"
#include "robot_store.hpp"

namespace ka::kin {

dh_value_t dh_default{};
dyn_params_t dyn_param_default{};

namespace {

// Degrees to radians as the factory tables are converted: in double, rounded to float.
constexpr float rad(double deg) {
  return static_cast<float>(deg * 0.0174532925199433);
}

constexpr unsigned kAnySensor = 0xFFFFFFFFu;  // the sensor code is ignored

// clang-format off
struct ModelDefaults {
  int16_t dof;
  unsigned sensors;                      // bit s set: sensor code s accepted
  std::array<float, 7> d, a;             // metres; the last d is replaced by `last_d`
  std::array<double, 7> alpha, offset;   // degrees
  std::array<double, 7> upper, lower;    // degrees
  std::array<double, 7> speed;           // degrees per second
  std::array<float, 7> direction;
  std::array<float, 4> last_d;           // by sensor code
  std::array<float, 7> mass;             // link masses; 0 for the end link taken from the sensor
  int links;                             // number of link records with data
  bool sensor_end_link;                  // the last of `links` is the sensor's end link
};
// clang-format on

// Index = model code. Code 2 is refused before the table is read.
// The inertia and centre-of-mass terms of the links other than the end link are not part of
// the factory sheets: they stay 0 until the dynamics is identified on the arm.
// clang-format off
const ModelDefaults kModels[12] = {
    // 0 Tarsa
    {6, 0xF, {0.2405f, 0, 0, 0.21f, 0, 0, 0}, {0, 0, 0.256f, 0, 0, 0, 0},
     {0, 90, 0, 90, -90, 90, 0}, {0, 90, 90, 0, 0, 0, 0},
     {178, 130, 135, 178, 128, 360, 0}, {-178, -130, -135, -178, -128, -360, 0},
     {180, 180, 225, 225, 225, 225, 0}, {1, 1, 1, 1, 1, 1, 1},
     {0.144f, 0.152f, 0.1725f, 0.1612f}, {1.51f, 1.653f, 0.726f, 0.671f, 0.647f, 0, 0}, 6, true},
    // 1 Velto (standard convention)
    {7, 0xF, {0.2405f, 0, 0.256f, 0, 0.21f, 0, 0}, {0, 0, 0, 0, 0, 0, 0},
     {-90, 90, -90, 90, -90, 90, 0}, {0, 0, 0, 0, 0, 0, 0},
     {178, 130, 178, 135, 178, 128, 360}, {-178, -130, -178, -135, -178, -128, -360},
     {180, 180, 225, 225, 225, 225, 225}, {1, 1, 1, 1, 1, 1, 1},
     {0.144f, 0.152f, 0.1725f, 0.1612f}, {1.574f, 1.217f, 1.11f, 0.685f, 0.619f, 0.602f, 0}, 7, true},
    // 2: no model
    {0, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0, false},
    // 3 Quell (QuellB geometry)
    {6, 0xF, {0.172f, 0, 0, 0.405f, 0, 0, 0}, {0, -0.086f, 0.38f, 0.069f, 0, 0, 0},
     {0, -90, 0, 90, -90, -90, 0}, {0, -90, 90, 0, 180, 180, 0},
     {178, 178, 145, 178, 178, 360, 0}, {-178, -178, -178, -178, -178, -360, 0},
     {180, 180, 225, 225, 225, 225, 0}, {1, -1, 1, 1, 1, 1, 1},
     {0.115f, 0.123f, 0.1435f, 0.1322f}, {1.837f, 2.006f, 1.961f, 1.201f, 1.026f, 0, 0}, 6, true},
    // 4 QuellC: d1 depends on the sensor too (set below); no link data
    {6, 0x7, {0.162f, -0.0084f, 0, 0.405f, 0, 0, 0}, {0, -0.086f, 0.38f, 0.069f, 0, 0, 0},
     {0, -90, 0, 90, -90, -90, 0}, {0, -90, 90, 0, 0, 0, 0},
     {178, 178, 145, 178, 178, 360, 0}, {-178, -178, -178, -178, -178, -360, 0},
     {180, 180, 225, 225, 225, 225, 0}, {1, -1, 1, 1, 1, 1, 1},
     {0.115f, 0.123f, 0.1435f, 0}, {}, 0, false},
    // 5 Nimbo
    {6, 0xF, {0.1625f, 0, 0, -0.05888f, 0.11f, 0, 0}, {0, -0.086f, 0.26f, 0.24f, 0, 0, 0},
     {0, -90, 0, 0, 90, -90, 0}, {0, -90, 0, 90, 0, 0, 0},
     {180, 180, 145, 140, 180, 180, 0}, {-180, -180, -160, -140, -180, -180, 0},
     {180, 180, 225, 225, 225, 225, 0}, {1, -1, 1, -1, 1, 1, 1},
     {0.0795f, 0.0875f, 0.108f, 0.0967f}, {1.5078f, 2.0227f, 1.8858f, 0.57008f, 0.64139f, 0, 0}, 6, true},
    // 6 Nimbu
    {6, 0x1, {0.136f, 0, 0, -0.0585f, 0.071f, 0, 0}, {0, -0.07f, 0.148f, 0.136f, 0, 0, 0},
     {0, -90, 0, 0, 90, -90, 0}, {0, -90, 0, 90, 0, 0, 0},
     {178, 110, 155, 178, 178, 360, 0}, {-178, -170, -155, -178, -178, -360, 0},
     {225, 225, 225, 180, 180, 180, 0}, {1, -1, 1, -1, 1, 1, 1},
     {0.0707f, 0, 0, 0}, {1.1957f, 0.8055f, 0.413f, 0.2386f, 0.2633f, 0.0667f, 0}, 6, false},
    // 7 Hollo
    {7, 0x1, {0.218f, 0, 0.28f, 0, 0.2525f, 0, 0}, {0, 0, 0, 0.04f, -0.019f, 0, 0.067f},
     {0, -90, 90, 90, -90, 90, 90}, {0, 0, 0, 0, 0, 90, 0},
     {172, 105, 172, 55, 172, 120, 172}, {-172, -105, -172, -170, -172, -90, -172},
     {180, 180, 180, 180, 225, 225, 225}, {-1, 1, -1, 1, -1, 1, -1},
     {0.0905f, 0, 0, 0}, {0.849f, 0.954f, 1.166f, 0.501f, 0.164f, 0.92f, 0}, 6, false},
    // 8 Nimbi
    {6, 0xF, {0.1625f, 0, 0, -0.0589f, 0.11f, 0, 0}, {0, -0.086f, 0.41f, 0.38f, 0, 0, 0},
     {0, -90, 0, 0, 90, -90, 0}, {0, -90, 0, 90, 0, 0, 0},
     {178, 135, 158, 178, 178, 360, 0}, {-178, -178, -168, -178, -178, -360, 0},
     {180, 180, 225, 225, 225, 225, 0}, {1, -1, 1, -1, 1, 1, 1},
     {0.0795f, 0.0875f, 0.108f, 0.0967f}, {1.6026f, 2.8169f, 2.6857f, 0.625f, 0.6743f, 0, 0}, 6, true},
    // 9 non-standard 7-joint arm: no geometry, no link data
    {7, kAnySensor, {}, {}, {}, {},
     {360, 360, 360, 360, 360, 360, 360}, {-360, -360, -360, -360, -360, -360, -360},
     {300, 300, 300, 300, 300, 300, 300}, {1, 1, 1, 1, 1, 1, 1},
     {0, 0, 0, 0}, {}, 0, false},
    // 10 QuellB geometry with the shorter base (the client's QuellC)
    {6, 0xF, {0.1625f, 0, 0, 0.405f, 0, 0, 0}, {0, -0.086f, 0.38f, 0.069f, 0, 0, 0},
     {0, -90, 0, 90, -90, -90, 0}, {0, -90, 90, 0, 180, 180, 0},
     {178, 178, 145, 178, 178, 360, 0}, {-178, -178, -178, -178, -178, -360, 0},
     {180, 180, 225, 225, 225, 225, 0}, {1, -1, 1, 1, 1, 1, 1},
     {0.1151f, 0.1231f, 0.1436f, 0.1323f}, {1.5979f, 2.9903f, 1.357f, 1.8636f, 1.0227f, 0, 0}, 6, true},
    // 11 Hollo geometry with d1 0.2052 and d7 0.0787
    {7, 0x1, {0.2052f, 0, 0.28f, 0, 0.2525f, 0, 0}, {0, 0, 0, 0.04f, -0.019f, 0, 0.067f},
     {0, -90, 90, 90, -90, 90, 90}, {0, 0, 0, 0, 0, 90, 0},
     {172, 105, 172, 55, 172, 120, 172}, {-172, -105, -172, -170, -172, -90, -172},
     {180, 180, 180, 180, 225, 225, 225}, {-1, 1, -1, 1, -1, 1, -1},
     {0.0787f, 0, 0, 0}, {1.019f, 1.249f, 0.38f, 1.61f, 0.201f, 1.015f, 0}, 6, false},
};
// clang-format on

// QuellC's base height depends on the flange variant as well.
constexpr float kQuellcD1[3] = {0.162f, 0.172f, 0.172f};

// End-link inertial record by sensor code (codes 2 and 3 share one).
constexpr link_dyn_t kEndLink[3] = {
    {5.09e-05f, -3.1e-06f, -7e-07f, 4.74e-05f, 4e-07f, 6.04e-05f, -5.41e-05f, 2.73e-05f,
     -0.0011557f, 0.107f},
    {8.24e-05f, -2.6e-06f, -8e-07f, 7.95e-05f, 5e-07f, 7.73e-05f, -3.98e-05f, 1.92e-05f,
     -0.0020675f, 0.15f},
    {0.0003088f, -3.8e-06f, -1.5e-06f, 0.0003046f, 9e-07f, 0.0001226f, -0.0001056f, 5.88e-05f,
     -0.0067513f, 0.248f},
};

bool accepted(int robot_type, int sensor_type) {
  // Compared as unsigned so that negative codes are refused with the large ones.
  if (static_cast<unsigned>(robot_type) > 11u || robot_type == 2) return false;
  const unsigned mask = kModels[robot_type].sensors;
  if (mask == kAnySensor) return true;
  return static_cast<unsigned>(sensor_type) < 32u &&
         (mask >> static_cast<unsigned>(sensor_type) & 1u) != 0u;
}

}  // namespace

int set_robot_default_config(robot_param_t& robot, int robot_type, int sensor_type) {
  if (!accepted(robot_type, sensor_type)) return -1;
  const ModelDefaults& m = kModels[robot_type];
  const int sensor = robot_type == 9 ? 0 : sensor_type;

  robot.tcp = tcp_config_t{0.25f, 1.6f, 0.6f, 4.0f};
  robot.dof = m.dof;
  for (int j = 0; j < m.dof; ++j) {
    const auto k = static_cast<std::size_t>(j);
    robot.dh.param.d[j] = m.d[k];
    robot.dh.param.a[j] = m.a[k];
    robot.dh.param.alpha[j] = rad(m.alpha[k]);
    robot.dh.param.offset[j] = rad(m.offset[k]);
    joint_config_t& jc = robot.joint[j];
    jc.pos_max = rad(m.upper[k]);
    jc.pos_min = rad(m.lower[k]);
    jc.vel_max = rad(m.speed[k]);
    jc.acc_max = rad(1000.0);
  }
  robot.dh.param.d[m.dof - 1] = m.last_d[static_cast<std::size_t>(sensor)];
  if (robot_type == LIBALGO_MODEL_QUELLC) robot.dh.param.d[0] = kQuellcD1[sensor];
  for (int j = 0; j < 7; ++j) robot.joint_direction[j] = m.direction[static_cast<std::size_t>(j)];

  for (int j = 0; j < m.links; ++j) robot.dyn.link[j].mass = m.mass[static_cast<std::size_t>(j)];
  if (m.sensor_end_link) {
    link_dyn_t end = kEndLink[sensor < 2 ? sensor : 2];
    // The Nimbo and Nimbi sheets print the plain flange record with one more digit.
    if ((robot_type == LIBALGO_MODEL_NIMBO || robot_type == LIBALGO_MODEL_NIMBI) && sensor == 0) {
      end.ixx = 5.092e-05f;
      end.cz = -0.00115571f;
    }
    robot.dyn.link[m.links - 1] = end;
  }

  return 0;
}

}  // namespace ka::kin
