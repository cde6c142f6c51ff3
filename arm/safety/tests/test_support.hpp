// Fixtures shared by the safety tests: the model codes with geometry, loading a model into the
// parameter store, setting the tool envelope from oracle spheres, random tools.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ka_robot_param.h"
#include "ka_safety.h"
#include "oracle_arm.hpp"

namespace safety_test {

using oracle::Sphere;

// Every model code with geometry (8, 10, 11 share the geometry of 5, 3, 7).
inline const std::vector<int> kArmCodes = {0, 1, 3, 5, 6, 7, 8, 10, 11};

inline void set_envelope(const std::vector<Sphere>& s) {
  const tool_sphere_t none{0, 0, 0, 0};
  for (int i = 0; i < KA_TOOL_SPHERES; ++i) libalgo_set_tool_envelope(i, &none);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const tool_sphere_t t{static_cast<float>(s[i].r), static_cast<float>(s[i].x),
                          static_cast<float>(s[i].y), static_cast<float>(s[i].z)};
    libalgo_set_tool_envelope(static_cast<int>(i), &t);
  }
}

// Loads the model into the parameter store with the given installation angles and no tool.
inline void load(int code, const double install[3] = nullptr) {
  ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 0), 0);
  const float a[3] = {install ? static_cast<float>(install[0]) : 0.0f,
                      install ? static_cast<float>(install[1]) : 0.0f,
                      install ? static_cast<float>(install[2]) : 0.0f};
  libalgo_set_robot_install_angle(a);
  set_envelope({});
}

// `count` spheres of radius 1 to 4 cm ahead of the flange, each a little further out.
inline std::vector<Sphere> random_tool(std::mt19937& rng, int count) {
  std::uniform_real_distribution<double> r(0.01, 0.04), xy(-0.05, 0.05), z(0.0, 0.25);
  std::vector<Sphere> s;
  for (int i = 0; i < count; ++i) s.push_back({r(rng), xy(rng), xy(rng), z(rng) + 0.05 * i});
  return s;
}

}  // namespace safety_test
