// Virtual walls, the fence record and its checks, and the fence clearance, around poses whose
// parts come from the independent arm oracle (oracle_arm.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geometry.hpp"
#include "ka_model.hpp"
#include "ka_robot_param.h"
#include "ka_safety.h"
#include "oracle_arm.hpp"
#include "test_support.hpp"

namespace {

using oracle::P;
using oracle::Sphere;

using namespace safety_test;

fence_area_t box(double x0, double x1, double y0, double y1, double z0, double z1) {
  fence_area_t a{};
  const double b[6] = {x0, x1, y0, y1, z0, z1};
  for (int i = 0; i < 6; ++i) a.cuboid[i] = static_cast<float>(b[i]);
  return a;
}

fence_area_t plane(P p1, P p2, P p3) {
  fence_area_t a{};
  const P p[3] = {p1, p2, p3};
  for (int i = 0; i < 3; ++i) {
    a.plane[3 * i] = static_cast<float>(p[i].x);
    a.plane[3 * i + 1] = static_cast<float>(p[i].y);
    a.plane[3 * i + 2] = static_cast<float>(p[i].z);
  }
  return a;
}

// Horizontal plane z = h.
fence_area_t level(double h) {
  return plane({0, 0, h}, {1, 0, h}, {0, 1, h});
}

// Exact distance from a point to the solid box, and from a segment to it (convex in the
// segment parameter: golden-section search).
long double point_box(P p, const float* b) {
  auto ex = [](long double v, long double lo, long double hi) {
    return v < lo ? lo - v : (v > hi ? v - hi : 0.0L);
  };
  const long double x = ex(p.x, b[0], b[1]), y = ex(p.y, b[2], b[3]), z = ex(p.z, b[4], b[5]);
  return std::sqrt(x * x + y * y + z * z);
}
long double segment_box(P a, P c, const float* b) {
  auto f = [&](long double s) { return point_box(oracle::lerp(a, c, s), b); };
  const long double g = (std::sqrt(5.0L) - 1) / 2;
  long double lo = 0, hi = 1, x1 = hi - g, x2 = g, f1 = f(x1), f2 = f(x2);
  for (int i = 0; i < 200; ++i) {
    if (f1 < f2) {
      hi = x2, x2 = x1, f2 = f1, x1 = hi - g * (hi - lo), f1 = f(x1);
    } else {
      lo = x1, x1 = x2, f1 = f2, x2 = lo + g * (hi - lo), f2 = f(x2);
    }
  }
  return std::min({f1, f2, f(0), f(1)});
}

// Parts the box fence measures and their radii, from the oracle.
struct Measured {
  std::vector<std::array<P, 2>> capsule;
  std::vector<double> radius;
};

Measured box_parts(int code, const oracle::Parts& p, const std::vector<Sphere>& tool) {
  const tables::Family& f = tables::family_of(code);
  Measured m;
  for (int k = 1; k < 4; ++k) {
    m.capsule.push_back(p.joint[static_cast<std::size_t>(k)]);
    m.radius.push_back(f.joint_radius[static_cast<std::size_t>(k)]);
  }
  for (std::size_t t = 0; t < tool.size(); ++t) {
    m.capsule.push_back({p.centre[t], p.centre[t]});
    m.radius.push_back(tool[t].r);
  }
  for (std::size_t l = 2; l < f.link.size(); ++l) {
    m.capsule.push_back(p.link[l]);
    m.radius.push_back(f.link_radius[l]);
  }
  for (std::size_t s = 0; s < p.segment.size(); ++s) {
    m.capsule.push_back(p.segment[s]);
    m.radius.push_back(p.segment_radius[s]);
  }
  return m;
}

// The box fence's clearance of the measured parts by the exact distances (capped at 1 like the
// library's), and whether every part lies outside the box.
struct BoxGap {
  double clearance = 1.0;
  bool outside = true;
};
BoxGap box_gap(const Measured& m, const float* cuboid) {
  BoxGap g;
  for (std::size_t k = 0; k < m.capsule.size(); ++k) {
    const double d = static_cast<double>(segment_box(m.capsule[k][0], m.capsule[k][1], cuboid));
    g.outside = g.outside && d > 0;
    g.clearance = std::min(g.clearance, d - m.radius[k]);
  }
  return g;
}

// Bounds of the oracle's extreme points, and the box they span grown by `margin`.
struct Extent {
  double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
  explicit Extent(const oracle::Parts& p) {
    for (const auto& e : p.extreme)
      for (const P& v : e) {
        const double c[3] = {static_cast<double>(v.x), static_cast<double>(v.y),
                             static_cast<double>(v.z)};
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
      }
  }
  fence_area_t grown(double margin) const {
    return box(lo[0] - margin, hi[0] + margin, lo[1] - margin, hi[1] + margin, lo[2] - margin,
               hi[2] + margin);
  }
};

// ---- the record --------------------------------------------------------------------------------

TEST(FenceRecord, AllZeroBeforeAnySet) {
  const fence_params_t f = libalgo_get_fence_para();
  const fence_params_t zero{};
  EXPECT_EQ(std::memcmp(&f, &zero, sizeof f), 0);
  EXPECT_EQ(libalgo_get_fence_type(), 0);
}

TEST(FenceRecord, CodesOfTheSetter) {
  load(0);
  const float q[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  const fence_area_t big = box(-3, 3, -3, 3, -3, 3), far = box(5, 6, 5, 6, 5, 6);
  struct Row {
    int type, mode_b, mode_a;
    fence_area_t area;
    int code;
  };
  const std::vector<Row> rows = {
      {0, 0, 0, big, 0},  // keep-in, inside
      {0, 0, 0, far, 1},  // keep-in, outside
      {0, 0, 1, far, 0},  // keep-out, outside and clear
      {0, 0, 1, big, 1},  // keep-out, inside
      {0, 1, 0, far, 1},  // fixed codes
      {0, 1, 1, far, 2},
      {0, 0, 2, far, 0},                                     // unknown pair
      {0, 0, 0, box(1, 1, 0, 1, 0, 1), 2},                   // empty box
      {0, 1, 0, box(0, 1, 2, 1, 0, 1), 2},                   // empty box first
      {1, 0, 0, level(5), 0},                                // plane far above
      {1, 0, 0, level(0.1), 1},                              // plane through the arm
      {1, 0, 0, plane({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), 3},  // collinear
      {2, 0, 0, big, 0},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(libalgo_set_fence_para(r.type, r.mode_b, r.mode_a, q, r.area), r.code) << i;
    const fence_params_t f = libalgo_get_fence_para();
    EXPECT_EQ(f.type, r.type);
    EXPECT_EQ(f.mode_a, r.mode_a);
    EXPECT_EQ(f.mode_b, r.mode_b);
    EXPECT_EQ(std::memcmp(f.joints, q, sizeof f.joints), 0);
    if (r.type == 0) {
      EXPECT_EQ(std::memcmp(f.cuboid, r.area.cuboid, sizeof f.cuboid), 0) << i;
    }
    if (r.type == 1) {
      EXPECT_EQ(std::memcmp(f.plane, r.area.plane, sizeof f.plane), 0) << i;
    }
  }
  // A plane after a box keeps the box bounds.
  libalgo_set_fence_para(0, 1, 1, q, far);
  libalgo_set_fence_para(1, 0, 0, q, level(5));
  EXPECT_EQ(libalgo_get_fence_type(), 1);
  EXPECT_EQ(libalgo_get_fence_para().cuboid[0], 5.0f);
  // Models without geometry pass.
  for (int code : {4, 9}) {
    load(code);
    EXPECT_EQ(libalgo_set_fence_para(0, 0, 0, q, far), 0) << code;
    EXPECT_EQ(libalgo_set_fence_para(1, 0, 0, q, level(0.1)), 0) << code;
  }
}

TEST(FenceRecord, MissingOrNonFiniteJoints) {
  load(0);
  const float nan_q[8] = {0, 0, NAN, 0, 0, 0, 0, 0};
  const fence_area_t far = box(5, 6, 5, 6, 5, 6);
  EXPECT_EQ(libalgo_set_fence_para(0, 0, 1, nullptr, far), 1);
  const fence_params_t f = libalgo_get_fence_para();
  for (float j : f.joints) EXPECT_EQ(j, 0.0f);
  EXPECT_EQ(libalgo_set_fence_para(0, 0, 1, nan_q, far), 1);
  EXPECT_EQ(libalgo_set_fence_para(0, 0, 0, nan_q, box(-3, 3, -3, 3, -3, 3)), 1);
  EXPECT_EQ(libalgo_set_fence_para(1, 0, 0, nan_q, level(5)), 1);
  EXPECT_EQ(isCollision_fence_tool(nan_q), 0.0f);
  EXPECT_EQ(isCollision_fence_tool(nullptr), 0.0f);
}

// ---- walls
// -----------------------------------------------------------------------------------------

// The box of the six extreme points exactly (bounds included) holds the arm; moving any one
// bound just past its extreme point fails the keep-in test.
TEST(Walls, KeepInAtItsBounds) {
  std::mt19937 rng(3);
  for (int code : kArmCodes) {
    load(code);
    for (int i = 0; i < 5; ++i) {
      std::uniform_real_distribution<double> u(-1.5, 1.5);
      float q[8] = {};
      double qd[8] = {};
      for (int j = 0; j < 7; ++j) qd[j] = q[j] = static_cast<float>(u(rng));
      const double zero[3] = {0, 0, 0};
      const oracle::Parts p = oracle::arm_parts(code, qd, zero, {});
      const Extent ext(p);
      const double* lo = ext.lo;
      const double* hi = ext.hi;
      const double m = 1e-5;  // above float rounding of the positions
      fence_area_t a = ext.grown(m);
      const int fam_inside = code == 0                   ? is_Robot_inside_tarsa(q, 0, a)
                             : code == 1                 ? is_Robot_inside_velto(q, 0, a)
                             : (code == 3 || code == 10) ? is_Robot_inside_quellb(q, 0, a)
                             : (code == 7 || code == 11) ? is_Robot_inside_hollo(q, 0, a)
                                                         : is_Robot_inside_nimbo(q, 0, a);
      EXPECT_EQ(fam_inside, 0) << code;
      EXPECT_EQ(libalgo_set_fence_para(0, 0, 0, q, a), 0) << code;
      for (int w = 0; w < 6; ++w) {
        fence_area_t b = a;
        const int axis = w / 2;
        b.cuboid[w] = static_cast<float>(w % 2 == 0 ? lo[axis] + 2 * m : hi[axis] - 2 * m);
        EXPECT_EQ(libalgo_set_fence_para(0, 0, 0, q, b), 1) << code << " bound " << w;
      }
      // A tool sphere reaching out of the box fails it too.
      set_envelope({{0.01, 0, 0, 2.5}});
      EXPECT_EQ(libalgo_set_fence_para(0, 0, 0, q, a), 1) << code;
      set_envelope({});
    }
  }
}

// A box whose faces pass exactly through the extreme points (as the library places them)
// still holds the arm: the bounds are included.
TEST(Walls, KeepInWithFacesThroughTheExtremePoints) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  for (int code : kArmCodes) {
    load(code);
    const ka::safety::Family* f = ka::safety::family_for_code(code);
    for (int i = 0; i < 5; ++i) {
      float q[8] = {};
      for (int j = 0; j < 7; ++j) q[j] = u(rng);
      ka::safety::ExtremeModel em;
      ka::safety::extreme_points(*f, ka::kin::store_model(), q, {nullptr, 0}, em);
      fence_area_t a{};
      for (int k = 0; k < 3; ++k) {
        a.cuboid[2 * k] = INFINITY;
        a.cuboid[2 * k + 1] = -INFINITY;
      }
      for (int e = 0; e < 3; ++e)
        for (const point3_t& p : {em.lo[e], em.hi[e]}) {
          const float v[3] = {p.x, p.y, p.z};
          for (int k = 0; k < 3; ++k) {
            a.cuboid[2 * k] = std::min(a.cuboid[2 * k], v[k]);
            a.cuboid[2 * k + 1] = std::max(a.cuboid[2 * k + 1], v[k]);
          }
        }
      EXPECT_EQ(libalgo_set_fence_para(0, 0, 0, q, a), 0) << code;
      a.cuboid[i % 6] = std::nextafter(a.cuboid[i % 6], i % 2 ? -INFINITY : INFINITY);
      EXPECT_EQ(libalgo_set_fence_para(0, 0, 0, q, a), 1) << code;
    }
  }
}

TEST(Walls, KeepOut) {
  load(0);
  const float q[8] = {};
  const double qd[8] = {};
  const double zero[3] = {0, 0, 0};
  const std::vector<Sphere> tool = {{0.02, 0, 0, 0.15}};
  const oracle::Parts p = oracle::arm_parts(0, qd, zero, tool);
  set_envelope(tool);
  ASSERT_EQ(update_ToolSpheresModel(), 1);  // the members read the working table
  // Far away: outside and clear.
  EXPECT_EQ(is_Robot_outside_tarsa(q, 1, box(2, 3, 2, 3, 2, 3)), 0);
  // The whole arm inside.
  EXPECT_EQ(is_Robot_outside_tarsa(q, 1, box(-2, 2, -2, 2, -2, 2)), 1);
  // A box holding the tool sphere's centre only (a tenth of its radius around it).
  const P c = p.centre[0];
  const double h = 0.002;
  const fence_area_t around =
      box(static_cast<double>(c.x) - h, static_cast<double>(c.x) + h, static_cast<double>(c.y) - h,
          static_cast<double>(c.y) + h, static_cast<double>(c.z) - h, static_cast<double>(c.z) + h);
  EXPECT_EQ(is_Robot_outside_tarsa(q, 1, around), 1);
  // A box 0.05 m beyond the sphere's surface: clear (the clearance is compared as a real
  // number, not truncated to a whole metre).
  const double gap = 0.05 + 0.02;
  const fence_area_t beside =
      box(static_cast<double>(c.x) + gap, static_cast<double>(c.x) + gap + 0.1,
          static_cast<double>(c.y) - 0.05, static_cast<double>(c.y) + 0.05,
          static_cast<double>(c.z) - 0.05, static_cast<double>(c.z) + 0.05);
  ASSERT_GT(point_box(c, beside.cuboid), 0.06);
  bool near_other = false;
  for (const auto& l : p.link)
    near_other = near_other || segment_box(l[0], l[1], beside.cuboid) < 0.06;
  ASSERT_FALSE(near_other);
  EXPECT_EQ(is_Robot_outside_tarsa(q, 1, beside), 0);
  EXPECT_EQ(libalgo_set_fence_para(0, 0, 1, q, beside), 0);
  // A box around the base only (link 0 and joint capsule 0 region) does not fail.
  set_envelope({});
  EXPECT_EQ(is_Robot_outside_tarsa(q, 0, box(-0.01, 0.01, -0.01, 0.01, 0.02, 0.04)), 0);
}

// Keep-out against the exact overlap of every measured part with the box: a capsule whose
// axis end lies within its radius of a face, away from the edges, was once called clear.
TEST(Walls, KeepOutAgreesWithTheExactOverlapOfEveryPart) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-1.2, 1.2), at(-0.8, 0.8), size(0.02, 0.3);
  int overlapping = 0, clear = 0;
  for (int code : kArmCodes) {
    load(code);
    for (int i = 0; i < 300; ++i) {
      float q[8] = {};
      double qd[8] = {};
      for (int j = 0; j < 7; ++j) qd[j] = q[j] = static_cast<float>(u(rng));
      const std::vector<Sphere> tool = random_tool(rng, i % 4);
      set_envelope(tool);
      const double zero[3] = {0, 0, 0};
      const oracle::Parts p = oracle::arm_parts(code, qd, zero, tool);
      const Measured m = box_parts(code, p, tool);
      // A box centred near a random part, so that many boxes graze one.
      const std::array<P, 2>& near = m.capsule[static_cast<std::size_t>(i) % m.capsule.size()];
      const P c = oracle::lerp(near[0], near[1], std::uniform_real_distribution<double>(0, 1)(rng));
      const double s = size(rng), dx = at(rng) * 0.3, dy = at(rng) * 0.3, dz = at(rng) * 0.3;
      const double x = static_cast<double>(c.x) + dx, y = static_cast<double>(c.y) + dy,
                   z = static_cast<double>(c.z) + dz;
      const fence_area_t a = box(x - s, x + s, y - s, y + s, z - s, z + s);
      double gap = INFINITY;
      for (std::size_t k = 0; k < m.capsule.size(); ++k)
        gap = std::min(
            gap, static_cast<double>(segment_box(m.capsule[k][0], m.capsule[k][1], a.cuboid)) -
                     m.radius[k]);
      const int got = libalgo_set_fence_para(0, 0, 1, q, a);
      if (gap < -1e-4) {
        EXPECT_EQ(got, 1) << code << " case " << i << " overlap " << -gap;
        ++overlapping;
      } else if (gap > 1e-4) {
        EXPECT_EQ(got, 0) << code << " case " << i << " gap " << gap;
        ++clear;
      }
    }
  }
  EXPECT_GT(overlapping, 500);
  EXPECT_GT(clear, 500);
}

TEST(Walls, PlaneRelationOnBothSides) {
  for (int code : kArmCodes) {
    load(code);
    const float q[8] = {};
    const std::vector<Sphere> tool = {{0.02, 0, 0, 0.1}};
    set_envelope(tool);
    const int n = update_ToolSpheresModel();
    auto rel = [&](fence_area_t a) {
      const float* p = a.plane;
      const point3_t p1{p[0], p[1], p[2]}, p2{p[3], p[4], p[5]}, p3{p[6], p[7], p[8]};
      switch (code) {
        case 0:
          return relation_of_Tarsa_and_plane(q, n, p1, p2, p3);
        case 1:
          return relation_of_Velto_and_plane(q, n, p1, p2, p3);
        case 3:
        case 10:
          return relation_of_QuellB_and_plane(q, n, p1, p2, p3);
        case 7:
        case 11:
          return relation_of_Hollo_and_plane(q, n, p1, p2, p3);
        default:
          return relation_of_Nimbo_and_plane(q, n, p1, p2, p3);
      }
    };
    EXPECT_EQ(rel(level(3)), -1) << code;   // the arm below the plane
    EXPECT_EQ(rel(level(-3)), 1) << code;   // above it
    EXPECT_EQ(rel(level(0.1)), 0) << code;  // through the base link
    // A plane just touching the tool sphere's top.
    const double qd[8] = {};
    const double zero[3] = {0, 0, 0};
    const oracle::Parts p = oracle::arm_parts(code, qd, zero, tool);
    const P c = p.centre[0];
    const fence_area_t touching =
        plane({c.x + 0.019L, 0, 0}, {c.x + 0.019L, 1, 0}, {c.x + 0.019L, 0, 1});
    EXPECT_EQ(rel(touching), 0) << code;
    EXPECT_EQ(libalgo_set_fence_para(1, 0, 0, q, touching), 1) << code;
  }
}

// ---- fence clearance -------------------------------------------------------------------------

TEST(FenceClearance, BoxEqualsTheExactDistanceOfTheMeasuredParts) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.2, 1.2), at(-0.8, 0.8), size(0.05, 0.5);
  int compared = 0;
  for (int code : kArmCodes) {
    load(code);
    for (int i = 0; i < 40; ++i) {
      float q[8] = {};
      double qd[8] = {};
      for (int j = 0; j < 7; ++j) qd[j] = q[j] = static_cast<float>(u(rng));
      const std::vector<Sphere> tool = random_tool(rng, i % 4);
      set_envelope(tool);
      const double cx = at(rng), cy = at(rng), cz = at(rng) + 0.4, s = size(rng);
      const fence_area_t a = box(cx - s, cx + s, cy - s, cy + s, cz - s, cz + s);
      libalgo_set_fence_para(0, 1, 1, q, a);
      const double zero[3] = {0, 0, 0};
      const oracle::Parts p = oracle::arm_parts(code, qd, zero, tool);
      const BoxGap gap = box_gap(box_parts(code, p, tool), a.cuboid);
      const double want = gap.clearance;
      const bool outside = gap.outside;
      const float got = isCollision_fence_tool(q);
      EXPECT_LE(got, 1.0f);
      if (outside && want > 1e-5) {
        EXPECT_NEAR(got, want, 5e-6) << code << " case " << i;
        ++compared;
      } else if (outside && want < -1e-5) {
        EXPECT_LE(got, 0.0f) << code << " case " << i;
      }
    }
  }
  EXPECT_GT(compared, 80);
}

TEST(FenceClearance, PlaneFromEitherSideAndTheTool) {
  for (int code : kArmCodes) {
    load(code);
    const float q[8] = {};
    const double qd[8] = {};
    const double zero[3] = {0, 0, 0};
    // A vertical plane x = h beside the upright arm, on each side: symmetric values.
    auto wall = [](double h) { return plane({h, 0, 0}, {h, 1, 0}, {h, 0, 1}); };
    const oracle::Parts p = oracle::arm_parts(code, qd, zero, {});
    double xmin = 1e9, xmax = -1e9;
    for (const auto& j : p.joint)
      for (const P& v : j)
        xmin = std::min(xmin, static_cast<double>(v.x)),
        xmax = std::max(xmax, static_cast<double>(v.x));
    libalgo_set_fence_para(1, 0, 0, q, wall(xmax + 0.5));
    const float right = isCollision_fence_tool(q);
    libalgo_set_fence_para(1, 0, 0, q, wall(xmin - 0.5));
    const float left = isCollision_fence_tool(q);
    EXPECT_GT(right, 0.0f) << code;
    EXPECT_GT(left, 0.0f) << code;
    EXPECT_LE(right, 1.0f);
    // The tool crossing the plane stops the arm, QuellB included.
    const std::vector<Sphere> tool = {{0.03, 0, 0, 0.3}};
    set_envelope(tool);
    const oracle::Parts pt = oracle::arm_parts(code, qd, zero, tool);
    const P c = pt.centre[0];
    libalgo_set_fence_para(1, 0, 0, q, plane({c.x, 0, 0}, {c.x, 1, 0}, {c.x, 0, 1}));
    EXPECT_LE(isCollision_fence_tool(q), 0.0f) << code;
    set_envelope({});
    // Type 2: clear whatever the pose; the plane member with a degenerate stored plane: clear.
    libalgo_set_fence_para(2, 0, 0, q, level(0.1));
    EXPECT_EQ(isCollision_fence_tool(q), 1.0f);
    libalgo_set_fence_para(1, 0, 0, q, plane({0, 0, 0}, {1, 1, 1}, {2, 2, 2}));
    EXPECT_EQ(isCollision_fence_tool(q), 1.0f);
  }
}

// A plane across the tool only, square to the flange axis between the arm and a tool sphere
// 0.3 m out: the sphere crossing it stops the arm on every family, QuellB included (its tool
// spheres count against a plane too); without the tool the arm is clear of it.
TEST(FenceClearance, ToolSphereAloneCrossingAPlane) {
  for (int code : kArmCodes) {
    load(code);
    const float q[8] = {0.3f, -0.4f, 0.5f, 0.2f, 0.6f, 0.1f, 0.2f, 0};
    double qd[8];
    for (int j = 0; j < 8; ++j) qd[j] = q[j];
    const double zero[3] = {0, 0, 0};
    const std::vector<Sphere> tool = {{0.03, 0, 0, 0.3}};
    const oracle::Parts p = oracle::arm_parts(code, qd, zero, tool);
    const kin_oracle::Mat4 fl =
        kin_oracle::flange(kin_oracle::dh_of(code), qd, false, tables::family_of(code).joints);
    const P u{fl(0, 2), fl(1, 2), fl(2, 2)};
    const P c = p.centre[0];
    const long double h = oracle::dot(c, u) - 0.01L;  // the sphere reaches 0.02 m past it
    // Three points of the plane {x : x . u = h}.
    const P o{h * u.x, h * u.y, h * u.z};
    const P e1 = std::fabs(u.x) < 0.9L ? P{1, 0, 0} : P{0, 1, 0};
    const P a{u.y * e1.z - u.z * e1.y, u.z * e1.x - u.x * e1.z, u.x * e1.y - u.y * e1.x};
    const P b{u.y * a.z - u.z * a.y, u.z * a.x - u.x * a.z, u.x * a.y - u.y * a.x};
    const fence_area_t across =
        plane(o, {o.x + a.x, o.y + a.y, o.z + a.z}, {o.x + b.x, o.y + b.y, o.z + b.z});
    libalgo_set_fence_para(1, 0, 0, q, across);
    EXPECT_GT(isCollision_fence_tool(q), 0.1f) << code;
    set_envelope(tool);
    EXPECT_LE(isCollision_fence_tool(q), -0.019f) << code;
    EXPECT_EQ(libalgo_set_fence_para(1, 0, 0, q, across), 1) << code;
  }
}

// A part beyond the plane by more than its radius counts as clear again; the base link is not
// measured against a plane, nor links 0 and 1 and joint capsule 0 against a box.
TEST(FenceClearance, UnmeasuredPartsAndTheDefaultRecord) {
  load(0);
  const float q[8] = {};
  // A thin box wholly inside the base link capsule.
  libalgo_set_fence_para(0, 1, 1, q, box(-0.01, 0.01, -0.01, 0.01, 0.03, 0.05));
  EXPECT_GT(isCollision_fence_tool(q), 0.05f);
  // The all-zero box at the origin: the distance of the measured parts from it.
  libalgo_set_fence_para(0, 1, 1, q, box(0, 0, 0, 0, 0, 0));
  const double qd[8] = {};
  const double zero[3] = {0, 0, 0};
  const oracle::Parts p = oracle::arm_parts(0, qd, zero, {});
  const Measured m = box_parts(0, p, {});
  const float origin[6] = {0, 0, 0, 0, 0, 0};
  double want = 1.0;
  for (std::size_t k = 0; k < m.capsule.size(); ++k)
    want =
        std::min(want, static_cast<double>(segment_box(m.capsule[k][0], m.capsule[k][1], origin)) -
                           m.radius[k]);
  EXPECT_NEAR(isCollision_fence_tool(q), want, 5e-6);
  // A horizontal plane through the base link only (below joint capsule 0).
  const double z0 = static_cast<double>(std::min(p.joint[0][0].z, p.joint[0][1].z)) - 0.0405 - 0.02;
  ASSERT_GT(z0, 0.01);
  libalgo_set_fence_para(1, 0, 0, q, level(z0));
  EXPECT_GT(isCollision_fence_tool(q), 0.0f);
  // The arm's tool sphere well beyond the plane counts as clear again.
  set_envelope({{0.01, 0, 0, 0.1}});
  libalgo_set_fence_para(1, 0, 0, q, level(-0.5));
  EXPECT_GT(isCollision_fence_tool(q), 0.0f);
}

// The clearances on a model record of their own equal the exports' on the store loaded with
// that model, whatever the store holds.
TEST(FenceClearance, OnAModelRecordOfItsOwn) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-1.2f, 1.2f);
  for (int code : kArmCodes) {
    ka::kin::Model m;
    ASSERT_EQ(ka::kin::load_model(m, code, 0), 0);
    set_envelope({{0.03, 0, 0, 0.12}, {0.02, 0, 0.05, 0.25}});
    for (int i = 0; i < 10; ++i) {
      float q[8] = {};
      for (int j = 0; j < 7; ++j) q[j] = u(rng);
      const fence_area_t a = i % 2 ? box(-0.4, 0.4, -0.4, 0.4, 0.1, 0.9) : level(0.3);
      libalgo_set_fence_para(i % 2 ? 0 : 1, 1, 1, q, a);
      ASSERT_EQ(libalgo_set_robot_and_sensor_type(code == 0 ? 7 : 0, 0), 0);
      const float self_own = ka::safety::self_collision_clearance(m, q);
      const float fence_own = ka::safety::fence_clearance(m, q);
      ASSERT_EQ(libalgo_set_robot_and_sensor_type(code, 0), 0);
      EXPECT_EQ(self_own, isCollision_self_tool(q)) << code;
      EXPECT_EQ(fence_own, isCollision_fence_tool(q)) << code;
    }
  }
}

}  // namespace

namespace {

using namespace safety_test;

// Each family's members, called by name on a model of that family, measure that family's
// parts: judged by the independent arm oracle and the test's own capsule tables, not by the
// dispatchers (a member wired to another family's tables gives other parts).
struct Members {
  int code;
  tool_segment_info_t (*capsules)(const float*, int);
  void (*extremes)(const float*, int);
  float (*self)(const float*, int);
  int (*inside)(const float*, int, fence_area_t);
  int (*outside)(const float*, int, fence_area_t);
  float (*cuboid)(const float*);
  float (*single)(const float*);
};

TEST(Members, MeasureTheirFamilysParts) {
  const Members rows[] = {
      {0, calc_all_end_points_Tarsa, calc_joint_points_Tarsa, isCollision_self_tool_Tarsa,
       is_Robot_inside_tarsa, is_Robot_outside_tarsa, isCollision_cuboid_fence_tool_Tarsa,
       isCollision_singlefence_tool_Tarsa},
      {1, calc_all_end_points_Velto, calc_joint_points_Velto, isCollision_self_tool_Velto,
       is_Robot_inside_velto, is_Robot_outside_velto, isCollision_cuboid_fence_tool_Velto,
       isCollision_singlefence_tool_Velto},
      {3, calc_all_end_points_QuellB, calc_joint_points_QuellB, isCollision_self_tool_QuellB,
       is_Robot_inside_quellb, is_Robot_outside_quellb, isCollision_cuboid_fence_tool_QuellB,
       isCollision_singlefence_tool_QuellB},
      {5, calc_all_end_points_Nimbo, calc_joint_points_Nimbo, isCollision_self_tool_Nimbo,
       is_Robot_inside_nimbo, is_Robot_outside_nimbo, isCollision_cuboid_fence_tool_Nimbo,
       isCollision_singlefence_tool_Nimbo},
      {6, calc_all_end_points_Nimbu, calc_joint_points_Nimbu, isCollision_self_tool_Nimbo,
       is_Robot_inside_nimbo, is_Robot_outside_nimbo, isCollision_cuboid_fence_tool_Nimbo,
       isCollision_singlefence_tool_Nimbo},
      {7, calc_all_end_points_Hollo, calc_joint_points_Hollo, isCollision_self_tool_Hollo,
       is_Robot_inside_hollo, is_Robot_outside_hollo, isCollision_cuboid_fence_tool_Hollo,
       isCollision_singlefence_tool_Hollo},
  };
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  const float nan_q[8] = {NAN, 0, 0, 0, 0, 0, 0, 0};
  int compared_self = 0, compared_box = 0;
  for (const Members& m : rows) {
    load(m.code);
    const std::vector<Sphere> tool = random_tool(rng, 3);
    set_envelope(tool);
    const int n = update_ToolSpheresModel();
    ASSERT_EQ(n, 3);
    for (int i = 0; i < 10; ++i) {
      float q[8] = {};
      for (int j = 0; j < 7; ++j) q[j] = u(rng);
      double qd[8];
      for (int j = 0; j < 8; ++j) qd[j] = q[j];
      const double zero[3] = {0, 0, 0};
      const oracle::Parts p = oracle::arm_parts(m.code, qd, zero, tool);
      EXPECT_EQ(m.capsules(q, 0).n_tool_segments, 0);
      EXPECT_EQ(static_cast<std::size_t>(m.capsules(q, n).n_tool_segments), p.segment.size())
          << m.code;
      m.extremes(q, n);
      // Self-collision: the listed pairs over the oracle's parts.
      const double self = oracle::self_clearance(m.code, p, tool);
      if (self > 1e-5) {
        EXPECT_NEAR(m.self(q, n), self, 5e-6) << m.code << " case " << i;
        ++compared_self;
      }
      // Box fence: the exact distance of the measured parts, when all lie outside the box.
      std::uniform_real_distribution<double> at(-0.8, 0.8), size(0.05, 0.5);
      const double cx = at(rng), cy = at(rng), cz = at(rng) + 0.4, h = size(rng);
      const fence_area_t near = box(cx - h, cx + h, cy - h, cy + h, cz - h, cz + h);
      libalgo_set_fence_para(0, 1, 1, q, near);
      const BoxGap gap = box_gap(box_parts(m.code, p, tool), near.cuboid);
      if (gap.outside && gap.clearance > 1e-5) {
        EXPECT_NEAR(m.cuboid(q), gap.clearance, 5e-6) << m.code << " case " << i;
        ++compared_box;
      } else if (gap.outside && gap.clearance < -1e-5) {
        EXPECT_LE(m.cuboid(q), 0.0f) << m.code << " case " << i;
      }
      // Keep-in and keep-out against the box of the oracle's extreme points (no tool).
      const Extent ext(p);
      const double *lo = ext.lo, *hi = ext.hi;
      const double g = 1e-5;  // above float rounding of the positions
      const fence_area_t holds = ext.grown(g);
      EXPECT_EQ(m.inside(q, 0, holds), 0) << m.code << " case " << i;
      fence_area_t tight = holds;
      tight.cuboid[i % 6] =
          static_cast<float>(i % 2 == 0 ? lo[i % 6 / 2] + 2 * g : hi[i % 6 / 2] - 2 * g);
      EXPECT_EQ(m.inside(q, 0, tight), 1) << m.code << " case " << i;
      EXPECT_EQ(m.outside(q, 0, box(2, 3, 2, 3, 2, 3)), 0) << m.code;
      EXPECT_EQ(m.outside(q, 0, holds), 1) << m.code;
      // Plane fence: clear of a plane well above every part, not of one through a tool sphere.
      libalgo_set_fence_para(1, 0, 0, q, level(hi[2] + 0.5));
      EXPECT_GT(m.single(q), 0.0f) << m.code;
      const P c = p.centre[0];
      libalgo_set_fence_para(1, 0, 0, q, plane({c.x, 0, 0}, {c.x, 1, 0}, {c.x, 0, 1}));
      EXPECT_LE(m.single(q), 0.0f) << m.code;
    }
    // Bad joint vectors: nothing computed, collision answers, no crash.
    m.extremes(nan_q, n);
    m.extremes(nullptr, n);
    EXPECT_EQ(m.capsules(nullptr, n).n_tool_segments, 0);
    EXPECT_EQ(m.self(nullptr, n), 0.0f);
    EXPECT_EQ(m.inside(nan_q, n, box(-3, 3, -3, 3, -3, 3)), 1);
    EXPECT_EQ(m.outside(nan_q, n, box(2, 3, 2, 3, 2, 3)), 1);
    EXPECT_EQ(m.cuboid(nan_q), 0.0f);
    EXPECT_EQ(m.single(nullptr), 0.0f);
  }
  EXPECT_GT(compared_self, 20);
  EXPECT_GT(compared_box, 20);
}

}  // namespace
