// The geometry of every arm family as data. A capsule end such as "a3 - 0.034" is the term
// {c -0.034, k 1, a, joint 3}; "-(d4 - 0.03)" is {0.03, -1, d, 4}. Frame 0 is the
// installation frame, in which link capsule 0 rises from the base origin.
//
// Some rows look odd and are kept as the arm's geometry data: the Nimbo extreme pair 2 reaches
// 0.1 m down its frame's z axis, pair 1 of QuellB, Nimbo and Nimbu has no sideways offset at
// its second point, and QuellB's link capsule 2 has a fixed length of 0.15 m.
#include <initializer_list>

#include "geometry.hpp"

namespace ka::safety {
namespace {

constexpr Term K(float c) {
  return {c, 0.0f, Term::kConst, 0};
}
constexpr Term D(int joint, float k, float c) {
  return {c, k, Term::kD, static_cast<uint8_t>(joint)};
}
constexpr Term A(int joint, float k, float c) {
  return {c, k, Term::kA, static_cast<uint8_t>(joint)};
}
constexpr FramePoint P(Term x, Term y, Term z) {
  return {x, y, z};
}
constexpr FramePoint P(float x, float y, float z) {
  return {K(x), K(y), K(z)};
}

constexpr uint8_t kY = 1, kZ = 2;  // axis index of a link offset
constexpr uint8_t bits(int a = -1, int b = -1, int c = -1, int d = -1, int e = -1) {
  uint8_t m = 0;
  for (int v : {a, b, c, d, e})
    if (v >= 0) m = static_cast<uint8_t>(m | (1u << v));
  return m;
}
// Every joint capsule but l and l - 1.
constexpr uint8_t not_near(int l) {
  uint8_t m = 0;
  for (int j = 0; j < kJointCapsules; ++j)
    if (j != l && j != l - 1) m = static_cast<uint8_t>(m | (1u << j));
  return m;
}

// The pairs of an arm whose links form one chain: each link against the joint capsules not
// next to it, every link but the last against the tool segments, and every link from the
// third against a box and from the second against a plane.
constexpr PartPairs chain_pairs(int links) {
  PartPairs p{};
  for (int l = 0; l < links; ++l) p.link_vs_joint[l] = not_near(l);
  for (int l = 0; l < links; ++l) {
    const auto bit = static_cast<uint8_t>(1u << l);
    if (l < links - 1) p.links_vs_segments = static_cast<uint8_t>(p.links_vs_segments | bit);
    if (l >= 2) p.box_links = static_cast<uint8_t>(p.box_links | bit);
    if (l >= 1) p.plane_links = static_cast<uint8_t>(p.plane_links | bit);
  }
  return p;
}

constexpr Family kFamilies[] = {
    {"Tarsa",
     6,
     true,
     4,
     {{2, kZ, -0.05301f, 0.03369f},
      {3, kZ, -0.0552f, 0.03222f},
      {5, kZ, -0.04463f, 0.03129f},
      {6, kZ, -0.029f, 0.0f}},
     {{0, P(0, 0, 0), P(K(0), K(0), D(1, 1, -0.0405f))},
      {2, P(0.0405f, 0, 0), P(A(3, 1, -0.034f), K(0), K(0))},
      {3, P(0, -0.034f, 0), P(K(0), D(4, -1, 0.03f), K(0))},
      {5, P(0, -0.03f, 0), P(K(0), D(6, -1, 0.029f), K(0))},
      {}},
     {{3, {-0.034f, 0, -0.0552f}, {0.034f, 0, 0.03222f}},
      {5, {-0.03f, 0, -0.04463f}, {0.03f, 0, 0.03129f}},
      {6, {0, 0, -0.029f}, {0, 0, 0}}},
     {0.0405f, 0.034f, 0.03f, 0.03f},
     {0.055f, 0.04f, 0.03f, 0.03f, 0.0f},
     chain_pairs(4)},
    {"Velto",
     7,
     false,
     4,
     {{2, kY, -0.05301f, 0.03369f},
      {4, kY, -0.0552f, 0.03222f},
      {6, kY, -0.04463f, 0.03129f},
      {7, kZ, -0.029f, 0.0f}},
     {{0, P(0, 0, 0), P(K(0), K(0), D(1, 1, -0.0405f))},
      {2, P(0, 0, 0.0405f), P(K(0), K(0), D(3, 1, -0.034f))},
      {4, P(0, 0, 0.034f), P(K(0), K(0), D(5, 1, -0.03f))},
      {6, P(0, 0, 0.03f), P(K(0), K(0), D(7, 1, -0.029f))},
      {}},
     {{4, {-0.034f, -0.0552f, 0}, {0.034f, 0.03222f, 0}},
      {6, {-0.03f, -0.04463f, 0}, {0.03f, 0.03129f, 0}},
      {7, {-0.03f, 0, -0.029f}, {0.03f, 0, 0}}},
     {0.0405f, 0.034f, 0.03f, 0.03f},
     {0.055f, 0.04f, 0.03f, 0.03f, 0.0f},
     chain_pairs(4)},
    {"QuellB",
     6,
     true,
     5,
     {{2, kZ, -0.115f, 0.008f},
      {3, kZ, -0.108f, 0.024f},
      {5, kZ, -0.081f, 0.019f},
      {6, kZ, -0.029f, 0.0f}},
     {{0, P(0, 0, 0), P(K(0), K(0), D(1, 1, 0))},
      {2, P(0.042f, 0, -0.073f), P(A(3, 1, -0.036f), K(0), K(-0.073f))},
      {3, P(A(4, 1, 0), K(0), K(0)), P(A(4, 1, 0), K(-0.15f), K(0))},
      {5, P(0, 0.0285f, 0), P(K(0), D(6, 1, -0.029f), K(0))},
      {4, P(K(0), K(0), D(4, -1, 0.0285f)), P(0, -0.081f, -0.0285f)}},
     {{3, {-0.036f, 0, -0.108f}, {0.036f, 0, 0.024f}},
      {5, {-0.0285f, 0, -0.081f}, {0, 0, 0.019f}},
      {6, {0, 0, -0.029f}, {0, 0, 0}}},
     {0.042f, 0.036f, 0.0285f, 0.0285f},
     {0.055f, 0.042f, 0.035f, 0.029f, 0.027f},
     {{not_near(0), not_near(1), not_near(2), not_near(3), bits(0, 3)},
      bits(0, 1, 2, 4),
      5,
      {{0, 2}, {0, 3}, {1, 3}, {4, 0}, {4, 3}},
      bits(2, 3, 4),
      bits(1, 2, 3, 4)}},
    {"Nimbo",
     6,
     true,
     5,
     {{2, kZ, -0.0953f, 0.02f},
      {3, kZ, -0.0716f, 0.0293f},
      {4, kZ, -0.03f, 0.1005f},
      {6, kZ, -0.0295f, 0.0f}},
     {{0, P(0, 0, 0), P(K(0), K(0), D(1, 1, 0))},
      {2, P(0.042f, 0, -0.0503f), P(A(3, 1, -0.036f), K(0), K(-0.0503f))},
      {3, P(0.036f, 0, 0), P(A(4, 1, -0.035f), K(0), K(0))},
      {4, P(0, -0.035f, 0), P(K(0), D(5, -1, 0.0295f), K(0))},
      {5, P(0, -0.0295f, 0), P(K(0), D(6, 1, -0.0295f), K(0))}},
     {{3, {0, -0.036f, -0.0716f}, {0, 0.036f, 0.0293f}},
      {4, {-0.035f, 0, -0.03f}, {0, 0, 0.1005f}},
      {6, {0, -0.0295f, -0.1f}, {0, 0.0295f, 0}}},
     {0.042f, 0.036f, 0.035f, 0.0295f},
     {0.055f, 0.045f, 0.0375f, 0.029f, 0.029f},
     chain_pairs(5)},
    {"Nimbu",
     6,
     true,
     5,
     {{2, kZ, -0.08f, 0.017f},
      {3, kZ, -0.0716f, 0.023f},
      {4, kZ, -0.023f, 0.075f},
      {6, kZ, -0.0245f, 0.0f}},
     {{0, P(0, 0, 0), P(K(0), K(0), D(1, 1, 0))},
      {2, P(0.033f, 0, -0.035f), P(A(3, 1, -0.033f), K(0), K(-0.035f))},
      {3, P(0.033f, 0, 0), P(A(4, 1, -0.0245f), K(0), K(0))},
      {4, P(0, -0.0245f, 0), P(K(0), D(5, -1, 0.0245f), K(0))},
      {5, P(0, -0.0245f, 0), P(K(0), D(6, 1, -0.0245f), K(0))}},
     {{3, {0, -0.033f, -0.0716f}, {0, 0.033f, 0.023f}},
      {4, {-0.0245f, 0, -0.023f}, {0, 0, 0.075f}},
      {6, {0, -0.0245f, -0.023f}, {0, 0.0245f, 0}}},
     {0.033f, 0.033f, 0.0245f, 0.0245f},
     {0.055f, 0.045f, 0.0375f, 0.029f, 0.029f},
     chain_pairs(5)},
    {"Hollo",
     7,
     true,
     4,
     {{2, kZ, -0.045f, 0.045f},
      {4, kZ, -0.038f, 0.038f},
      {6, kZ, -0.035f, 0.035f},
      {7, kZ, -0.04f, 0.0f}},
     {{0, P(0, 0, 0), P(K(0), K(0), D(1, 1, -0.045f))},
      {2, P(0, -0.045f, 0), P(K(0), D(3, -1, 0), K(0))},
      {5, P(K(0), K(0), D(5, -1, 0.045f)), P(0, 0, -0.032f)},
      {7, P(K(0), K(0), D(7, -1, -0.016f)), P(K(0), K(0), D(7, -1, 0.032f))},
      {}},
     {{4, {0, 0, -0.038f}, {0, 0, 0.038f}},
      {6, {0, 0, -0.035f}, {0, 0, 0.035f}},
      {7, {0, 0, -0.04f}, {0, 0, 0}}},
     {0.045f, 0.045f, 0.032f, 0.032f},
     {0.055f, 0.045f, 0.032f, 0.032f, 0.0f},
     chain_pairs(4)},
};

}  // namespace

const Family& family(FamilyId id) {
  return kFamilies[static_cast<int>(id)];
}

const Family* family_for_code(int32_t code) {
  switch (code) {
    case LIBALGO_MODEL_TARSA:
      return &family(FamilyId::kTarsa);
    case LIBALGO_MODEL_VELTO:
      return &family(FamilyId::kVelto);
    case LIBALGO_MODEL_QUELL:
    case LIBALGO_MODEL_QUELLB_SHORT:
      return &family(FamilyId::kQuellB);
    case LIBALGO_MODEL_NIMBO:
    case LIBALGO_MODEL_NIMBI:
      return &family(FamilyId::kNimbo);
    case LIBALGO_MODEL_NIMBU:
      return &family(FamilyId::kNimbu);
    case LIBALGO_MODEL_HOLLO:
    case LIBALGO_MODEL_HOLLO_B:
      return &family(FamilyId::kHollo);
    default:
      return nullptr;
  }
}

const Family& nimbo_member_geometry(int32_t code) {
  return (code == LIBALGO_MODEL_NIMBO || code == LIBALGO_MODEL_NIMBI) ? family(FamilyId::kNimbo)
                                                                      : family(FamilyId::kNimbu);
}

}  // namespace ka::safety
