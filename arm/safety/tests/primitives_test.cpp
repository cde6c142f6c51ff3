// Geometric primitives against independent oracles: the exact segment distance of
// distance_oracle.hpp, DH links composed from elementary transforms, and the box worked out
// by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "distance_oracle.hpp"
#include "ka_safety.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Gives the oracle the same float coordinates the library receives, so the rounding done by pt
// does not count as an error of the library.
oracle::P lp(point3_t p) {
  return {p.x, p.y, p.z};
}
point3_t pt(double x, double y, double z) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

struct SegCase {
  const char* what;
  point3_t a, b, c, d;
};

// Rounding of the one float result only.
void expect_exact(float got, long double want, const char* what, int i) {
  // The relative part covers float rounding of the result, and 1e-7 keeps the bound above zero for
  // touching segments. A distance of 0.2 may be off by 3e-7.
  EXPECT_NEAR(got, static_cast<double>(want), 1e-7 + 1e-6 * static_cast<double>(want))
      << what << " case " << i;
}

// The index printed on a failure tells the group: 0 to 11 are the fixed rows, then come four
// blocks of 300, random from 12, near-parallel from 312, crossing from 612 and near-horizontal
// from 912. Inserting a fixed row shifts them all.
std::vector<SegCase> segment_cases() {
  std::vector<SegCase> v = {
      {"X in z = 0", pt(-1, 0, 0), pt(1, 0, 0), pt(0, -1, 0), pt(0, 1, 0)},
      {"parallel 0.1 apart", pt(0, 0, 0), pt(1, 0, 0), pt(0, 0.1, 0), pt(1, 0.1, 0)},
      {"collinear overlap", pt(0, 0, 0), pt(1, 0, 0), pt(0.5, 0, 0), pt(1.5, 0, 0)},
      {"collinear gap 0.2", pt(0, 0, 0), pt(1, 0, 0), pt(1.2, 0, 0), pt(2, 0, 0)},
      {"collinear opposite", pt(0, 0, 0), pt(1, 0, 0), pt(2, 0, 0), pt(1.3, 0, 0)},
      {"skew, interior", pt(-1, 0, 0), pt(1, 0, 0), pt(0, -1, 0.3), pt(0, 1, 0.3)},
      {"skew, beyond an end", pt(-1, 0, 0), pt(1, 0, 0), pt(2, -1, 0.3), pt(2, 1, 0.3)},
      {"point and segment", pt(0.2, 0.3, 0.4), pt(0.2, 0.3, 0.4), pt(0, 0, 0), pt(1, 0, 0)},
      {"two points", pt(0.2, 0.3, 0.4), pt(0.2, 0.3, 0.4), pt(0, 0, 0), pt(0, 0, 0)},
      // A link one ulp off horizontal; the other segment's closest point lies well beyond b.
      {"near-horizontal, ulp in z", pt(0.03255, 0.27, 0.411526), pt(0.36658, 0.27, 0.4115259),
       pt(0.52, 0.31, 0.2), pt(0.52, 0.31, 0.6)},
      {"near-horizontal, foot beyond b", pt(0.1, 0.2, 0.3), pt(0.3, 0.2, 0.30000001),
       pt(0.45, 0.2, 0.25), pt(0.5, 0.2, 0.4)},
      // Two 5 cm segments crossing at 20 degrees.
      {"cm X at 20 deg", pt(0, 0, 0), pt(0.05, 0, 0),
       pt(0.025 - 0.025 * std::cos(0.349066), -0.025 * std::sin(0.349066), 0),
       pt(0.025 + 0.025 * std::cos(0.349066), 0.025 * std::sin(0.349066), 0)},
  };
  // The fixed seed repeats the cases from run to run. Many draws sit inside function arguments,
  // whose order of evaluation C++ leaves open, so another compiler may build other segments from
  // the same seed.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> u(-0.3, 0.3), cm(0.01, 0.08), ang(-kPi, kPi);
  std::uniform_real_distribution<double> lg(-8, -3);
  for (int i = 0; i < 300; ++i) {  // random centimetre-scale segments
    const double x = u(rng), y = u(rng), z = u(rng);
    v.push_back({"random cm", pt(x, y, z),
                 pt(x + cm(rng) * std::cos(ang(rng)), y + cm(rng), z - cm(rng)),
                 pt(x + u(rng) * 0.2, y + u(rng) * 0.2, z + u(rng) * 0.2),
                 pt(x + u(rng) * 0.2, y + u(rng) * 0.2, z + u(rng) * 0.2)});
  }
  for (int i = 0; i < 300; ++i) {  // near-parallel, 1e-8 to 1e-3 rad, offset sideways
    // At the smallest angles the sideways drift, at most 0.32 * 1e-8, is below the float spacing
    // near 0.2 (about 1.5e-8), so those segments usually round to exactly parallel. Larger angles
    // keep a tiny tilt, where a solver dividing by the near-zero determinant loses its digits.
    const double th = std::pow(10.0, lg(rng)), len = cm(rng) * 4, off = u(rng) * 0.1;
    const double sx = u(rng) * 0.2;
    // The segments lie in the planes z = 0.3 and z = 0.31, so the distance is never below about
    // 0.01 and the relative tolerance applies.
    v.push_back({"near-parallel", pt(0.1, 0.2, 0.3), pt(0.1 + len, 0.2, 0.3),
                 pt(0.1 + sx, 0.2 + off, 0.3 + 0.01),
                 pt(0.1 + sx + len * std::cos(th), 0.2 + off + len * std::sin(th), 0.3 + 0.01)});
  }
  for (int i = 0; i < 300; ++i) {  // crossing, centimetre scale, any angle and plane
    const double cx = u(rng), cy = u(rng), cz = u(rng);
    const double a1 = ang(rng), a2 = ang(rng), e1 = u(rng), e2 = u(rng);
    const double l1 = cm(rng), l2 = cm(rng), s1 = cm(rng) * 0.5, s2 = cm(rng) * 0.5;
    // Unit vectors from an azimuth and an elevation of at most 0.3 rad, so the l and s factors
    // below are true lengths in metres.
    const double d1[3] = {std::cos(a1) * std::cos(e1), std::sin(a1) * std::cos(e1), std::sin(e1)};
    const double d2[3] = {std::cos(a2) * std::cos(e2), std::sin(a2) * std::cos(e2), std::sin(e2)};
    // Both segments run from s behind the common centre to l beyond it, so they cross there.
    // Rounding the ends to float pulls them slightly apart, which is why the expected value still
    // comes from the oracle and not from a literal 0.
    v.push_back({"crossing cm", pt(cx - s1 * d1[0], cy - s1 * d1[1], cz - s1 * d1[2]),
                 pt(cx + l1 * d1[0], cy + l1 * d1[1], cz + l1 * d1[2]),
                 pt(cx - s2 * d2[0], cy - s2 * d2[1], cz - s2 * d2[2]),
                 pt(cx + l2 * d2[0], cy + l2 * d2[1], cz + l2 * d2[2])});
  }
  for (int i = 0; i < 300; ++i) {  // near-horizontal links: z ends differ by a few ulps
    const double z = 0.2 + u(rng);
    const float zf = static_cast<float>(z);
    // Two float steps above zf: the link is not exactly horizontal, yet its z extent is far too
    // small to serve as a divisor.
    const float zn = std::nextafter(std::nextafter(zf, 1.0f), 1.0f);
    const double x0 = u(rng), len = 0.1 + cm(rng) * 3;
    v.push_back({"near-horizontal", point3_t{static_cast<float>(x0), 0.27f, zf},
                 point3_t{static_cast<float>(x0 + len), 0.27f, zn},
                 pt(x0 + len + cm(rng), 0.27 + u(rng) * 0.1, z - 0.2),
                 pt(x0 + len + cm(rng), 0.27 + u(rng) * 0.1, z + 0.2)});
  }
  return v;
}

// Distance does not depend on the order of the segments or of their ends, so one oracle value
// serves the swapped and reversed calls too. These catch a clamp that is handled for one segment
// only.
TEST(SegmentDistance, EveryNameMatchesTheExactOracle) {
  const auto cases = segment_cases();
  double worst = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SegCase& k = cases[i];
    const long double want = oracle::segment_segment(lp(k.a), lp(k.b), lp(k.c), lp(k.d));
    const int n = static_cast<int>(i);
    expect_exact(distance_ls2ls(k.a, k.b, k.c, k.d), want, k.what, n);
    expect_exact(distance_ls2ls(k.d, k.c, k.b, k.a), want, k.what, n);
    expect_exact(distanceSegmentToSegment(k.a, k.b, k.c, k.d), want, k.what, n);
    expect_exact(distanceSegmentToSegment(k.c, k.d, k.a, k.b), want, k.what, n);
    worst =
        std::max(worst, std::fabs(distance_ls2ls(k.a, k.b, k.c, k.d) - static_cast<double>(want)));
  }
  // Goes into the test report for information; the checks above alone decide the result.
  RecordProperty("worst_error_m", std::to_string(worst));
}

TEST(SegmentDistance, ListedRows) {
  EXPECT_NEAR(distance_ls2ls(pt(-1, 0, 0), pt(1, 0, 0), pt(0, -1, 0), pt(0, 1, 0)), 0.0, 1e-7);
  EXPECT_NEAR(distance_ls2ls(pt(0, 0, 0), pt(1, 0, 0), pt(0, 0.1, 0), pt(1, 0.1, 0)), 0.1, 1e-7);
  EXPECT_NEAR(distance_ls2ls(pt(0, 0, 0), pt(1, 0, 0), pt(0.5, 0, 0), pt(1.5, 0, 0)), 0.0, 1e-7);
  // 1.2 is stored as about 1.20000005, so even an exact routine returns 0.20000005; the tolerance
  // leaves room for that.
  EXPECT_NEAR(distance_ls2ls(pt(0, 0, 0), pt(1, 0, 0), pt(1.2, 0, 0), pt(2, 0, 0)), 0.2, 1e-7);
  EXPECT_NEAR(distanceSegmentToSegment(pt(0, 0, 0), pt(1, 0, 0), pt(0, 0.1, 0), pt(1, 0.1, 0)), 0.1,
              1e-7);
  // Two 5 cm segments crossing at 20 degrees touch.
  const double c = std::cos(20 * kPi / 180), s = std::sin(20 * kPi / 180);
  // All z are exactly 0 and the segments cross well inside both, so the end rounding cannot part
  // them. That permits a bound ten times tighter than in the rows above.
  EXPECT_NEAR(
      distanceSegmentToSegment(pt(0, 0, 0), pt(0.05, 0, 0), pt(0.025 - 0.025 * c, -0.025 * s, 0),
                               pt(0.025 + 0.025 * c, 0.025 * s, 0)),
      0.0, 1e-8);
}

TEST(PointSegmentDistance, MatchesTheOracleInsideAndBeyondTheEnds) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-0.4, 0.4);
  for (int i = 0; i < 2000; ++i) {
    const point3_t p = pt(u(rng), u(rng), u(rng)), a = pt(u(rng), u(rng), u(rng));
    // Every fourth segment is horizontal up to an ulp, every eighth degenerate.
    point3_t b = pt(u(rng), u(rng), u(rng));
    if (i % 4 == 0) b.z = std::nextafter(a.z, 1.0f);
    // Must follow the z change, which it overwrites: i = 0, 8, 16 give a single point and i = 4,
    // 12, 20 the nearly horizontal segments.
    if (i % 8 == 0) b = a;
    expect_exact(distance_p2ls(p, a, b), oracle::point_segment(lp(p), lp(a), lp(b)), "p2ls", i);
  }
  // Foot outside the segment: the nearer end.
  EXPECT_NEAR(distance_p2ls(pt(2, 1, 0), pt(0, 0, 0), pt(1, 0, 0)), std::sqrt(2.0), 1e-6);
}

TEST(IsPinL, ByProjection) {
  const point3_t a = pt(0.1, 0.2, 0.3), b = pt(0.5, 0.2, 0.3);
  // The ends belong to the segment: t = 0 and t = 1 both count as inside.
  EXPECT_EQ(isPinL(a, a, b), 1);
  EXPECT_EQ(isPinL(b, a, b), 1);
  EXPECT_EQ(isPinL(pt(0.3, 0.2, 0.3), a, b), 1);
  EXPECT_EQ(isPinL(pt(0.7, 0.2, 0.3), a, b), 0);  // t = 1.5
  // t = (-0.1 - 0.1) / 0.4 = -0.5, before the start.
  EXPECT_EQ(isPinL(pt(-0.1, 0.2, 0.3), a, b), 0);
  // A point beyond b on a line one ulp off horizontal: the z coordinate must not decide.
  const point3_t c = pt(0.03255, 0.27, 0.411526), d = pt(0.36658, 0.27, 0.4115259);
  // Along x, t is about 0.46745 / 0.33403 = 1.40. A t taken from z would divide by a few ulps and
  // could land anywhere.
  EXPECT_EQ(isPinL(pt(0.5, 0.27, 0.41152585), c, d), 0);
  // With coincident ends there is no direction to project on; only the point itself counts as on
  // the segment.
  EXPECT_EQ(isPinL(a, a, a), 1);
  EXPECT_EQ(isPinL(b, a, a), 0);
  // A NaN coordinate must read as not on the segment.
  EXPECT_EQ(isPinL(pt(NAN, 0, 0), a, b), 0);
}

TEST(DistanceP2L, FootAndCoincidentEnds) {
  const line_foot_t f = distance_p2l(pt(0.5, 0.3, 0), pt(0, 0, 0), pt(1, 0, 0));
  EXPECT_NEAR(f.foot.x, 0.5, 1e-7);
  EXPECT_NEAR(f.foot.y, 0.0, 1e-7);
  EXPECT_NEAR(f.distance, 0.3, 1e-7);
  // Coincident ends define no line, so the foot is that shared point and the distance is the plain
  // one, 0.5 from 0.3 and 0.4.
  const line_foot_t g = distance_p2l(pt(0.3, 0.4, 0), pt(0, 0, 0), pt(0, 0, 0));
  EXPECT_EQ(g.foot.x, 0.0f);
  EXPECT_NEAR(g.distance, 0.5, 1e-7);
}

// Elementary transforms in double, composed in the test.
struct M4 {
  // Has to start at zero, because mul adds its products into a fresh M4.
  double m[4][4] = {};
};
M4 mul(const M4& a, const M4& b) {
  M4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}
M4 eye() {
  M4 r;
  for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
  return r;
}
// The two other axes are taken in cyclic order, which keeps the rotation right-handed for each
// axis: axis 2 gives i = 0, j = 1 and axis 1 gives i = 2, j = 0.
M4 rot(int axis, double t) {
  M4 r = eye();
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  r.m[i][i] = std::cos(t), r.m[i][j] = -std::sin(t), r.m[j][i] = std::sin(t),
  r.m[j][j] = std::cos(t);
  return r;
}
// The shift sits in the last column, so the matrices act on column vectors and the rightmost
// factor of a product applies first.
M4 trans(int axis, double v) {
  M4 r = eye();
  r.m[axis][3] = v;
  return r;
}

TEST(DhLinks, EqualTheirElementaryProducts) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> ang(-kPi, kPi), len(-0.5, 0.5);
  for (int i = 0; i < 200; ++i) {
    // Rounded to float before use, so that the reference product and the library start from
    // identical parameters.
    const float th = static_cast<float>(ang(rng)), al = static_cast<float>(ang(rng));
    const float d = static_cast<float>(len(rng)), a = static_cast<float>(len(rng));
    // The standard link turns and shifts about z first and about x last; the modified link below
    // does x first. Swapping the two groups is the mistake this test separates.
    const M4 s = mul(mul(mul(rot(2, th), trans(2, d)), trans(0, a)), rot(0, al));
    const M4 m = mul(mul(mul(rot(0, al), trans(0, a)), rot(2, th)), trans(2, d));
    const matrix4_t gs = standard_dh(th, d, a, al), gm = modified_dh(th, d, a, al);
    // Stops the test before the loops if the size is wrong, since they read a full 4 by 4.
    ASSERT_EQ(gs.rows, 4);
    ASSERT_EQ(gm.cols, 4);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(gs.data[r][c], s.m[r][c], 1e-6) << r << c;
        EXPECT_NEAR(gm.data[r][c], m.m[r][c], 1e-6) << r << c;
      }
  }
  // With zero parameters each sine is exactly 0 and each cosine exactly 1, so exact equality is
  // justified here.
  const matrix4_t e = T_eye(), s0 = standard_dh(0, 0, 0, 0), m0 = modified_dh(0, 0, 0, 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(e.data[r][c], r == c ? 1.0f : 0.0f);
      EXPECT_EQ(s0.data[r][c], r == c ? 1.0f : 0.0f);
      EXPECT_EQ(m0.data[r][c], r == c ? 1.0f : 0.0f);
    }
  // Only d = 0.1 and a quarter turn about x are set. In the modified form the turn comes first and
  // carries the shift to y = -0.1; in the standard form it comes last and the shift stays at z =
  // 0.1.
  const matrix4_t m1 = modified_dh(0, 0.1f, 0, static_cast<float>(kPi / 2));
  const matrix4_t s1 = standard_dh(0, 0.1f, 0, static_cast<float>(kPi / 2));
  EXPECT_NEAR(m1.data[1][3], -0.1, 1e-7);
  EXPECT_NEAR(m1.data[2][3], 0.0, 1e-7);
  EXPECT_NEAR(s1.data[2][3], 0.1, 1e-7);
  EXPECT_NEAR(s1.data[1][3], 0.0, 1e-7);
}

TEST(Planes, SideDistanceAndDegenerateTriples) {
  // (1, 0, 0) x (0, 1, 0) gives the normal (0, 0, 1), so the order of the points decides which
  // side is positive.
  const plane_t p = getPlaneFromPoints(pt(0, 0, 0), pt(1, 0, 0), pt(0, 1, 0));
  EXPECT_EQ(p.a, 0.0f);
  EXPECT_EQ(p.b, 0.0f);
  EXPECT_EQ(p.c, 1.0f);
  EXPECT_EQ(p.d, 0.0f);
  EXPECT_EQ(getPointSideOfPlane(pt(0.3, 0.2, 0.5), p), 1);
  EXPECT_EQ(getPointSideOfPlane(pt(0.3, 0.2, -0.5), p), -1);
  EXPECT_EQ(getPointSideOfPlane(pt(0.3, 0.2, 0), p), 0);
  // NaN gives 0, the same answer as a point lying on the plane; a caller cannot tell them apart by
  // this result.
  EXPECT_EQ(getPointSideOfPlane(pt(NAN, 0, 0), p), 0);
  EXPECT_NEAR(pointToPlaneDistance(pt(0.3, 0.2, 0.5), p), 0.5, 1e-7);
  // 0.5 is exact in float, so this compares equal values and pins the boundary case.
  EXPECT_EQ(is_point_to_plane(pt(0, 0, 0.5), 0.5f, p), 0);  // touching is not clear
  EXPECT_EQ(is_point_to_plane(pt(0, 0, 0.5), 0.4f, p), 1);
  // The same plane through its points in another order: the same unsigned distance.
  const plane_t q = getPlaneFromPoints(pt(0, 1, 0), pt(0, 0, 0), pt(1, 0, 0));
  EXPECT_NEAR(pointToPlaneDistance(pt(0.3, 0.2, -0.7), q), 0.7, 1e-7);
  // 1 means that the three points span no plane, being collinear or repeated. An offset of only
  // 1e-6 from the line, as in the last of these checks, already spans one.
  EXPECT_EQ(isCoplanar(pt(0, 0, 0), pt(1, 1, 1), pt(2, 2, 2)), 1);
  EXPECT_EQ(isCoplanar(pt(0, 0, 0), pt(0, 0, 0), pt(2, 2, 2)), 1);
  EXPECT_EQ(isCoplanar(pt(0, 0, 0), pt(1, 0, 0), pt(0, 1, 0)), 0);
  EXPECT_EQ(isCoplanar(pt(0, 0, 0), pt(1, 0, 0), pt(2, 1e-6, 0)), 0);
  // The expected value fits (0, 0, 2) as a normal of length 2: the dot product is 1.5 in size, and
  // dividing by the length gives 0.75.
  EXPECT_NEAR(distance_p2surf(pt(0, 0, 2), pt(5, 5, 1), pt(0.3, 0.2, 0.25)), 0.75, 1e-6);
}

TEST(Box, FaceDistancesSphereAndEdges) {
  const float box[6] = {0, 1, 0, 1, 0, 1};
  // The centre is 0.5 from each face, less the radius 0.1. Distances are to the faces, so a point
  // inside also reads positive.
  EXPECT_NEAR(isP_Cube(box, pt(0.5, 0.5, 0.5), 0.1f), 0.4, 1e-7);
  // Outside beyond x_max: that face at 1.0, the top face at sqrt(1 + 0.25); capped at 1.0.
  EXPECT_NEAR(isP_Cube(box, pt(2, 0.5, 0.5), 0.0f), 1.0, 1e-7);
  EXPECT_NEAR(isP_Cube(box, pt(1.3, 0.5, 0.5), 0.1f), 0.2, 1e-6);
  // The nearest point is on the edge x = 1, y = 1, at offsets 0.3 and 0.4, hence 0.5.
  EXPECT_NEAR(isP_Cube(box, pt(1.3, 1.4, 0.5), 0.0f), 0.5, 1e-6);
  EXPECT_LE(isP_Cube(box, pt(9, 9, 9), 0.0f), 1.0f);
  // A null box gives 1.0, the same value as the cap for far points.
  EXPECT_EQ(isP_Cube(nullptr, pt(0, 0, 0), 0.0f), 1.0f);
  // A capsule passing 1 cm from the edge x = 1, y = 1 (vertical), crossing no face.
  const float d = 0.01f / std::sqrt(2.0f);
  // The segment runs at right angles to the diagonal through the edge and passes it at d * sqrt(2)
  // = 0.01; less the radius 0.002 this leaves 0.008.
  EXPECT_NEAR(isLink2CuboidCollision(box, 0.002f, pt(1 + d + 0.5, 1 + d - 0.5, 0.5),
                                     pt(1 + d - 0.5, 1 + d + 0.5, 0.5)),
              0.008, 1e-6);
  EXPECT_LE(isLink2CuboidCollision(box, 0.0f, pt(5, 5, 5), pt(6, 6, 6)), 1.0f);
  // Only edges: a capsule piercing the middle of a face, far from every edge, reads clear.
  EXPECT_NEAR(isLink2CuboidCollision(box, 0.0f, pt(0.5, 0.5, 0.5), pt(0.5, 0.5, 1.5)), 0.5, 1e-6);
}

// A segment meets the closed box surface when it meets the closed box and is not wholly
// inside its open interior; the closed-box part by slab clipping in long double.
int oracle_meets_surface(point3_t p0, point3_t p1, const float* b) {
  const long double a0[3] = {p0.x, p0.y, p0.z}, a1[3] = {p1.x, p1.y, p1.z};
  long double lo = 0, hi = 1;
  bool strictly_inside = true;
  for (int w = 0; w < 3; ++w) {
    const long double mn = b[2 * w], mx = b[2 * w + 1], d = a1[w] - a0[w];
    // Testing the two ends is enough: the box is convex, so everything between two interior points
    // is interior as well.
    strictly_inside = strictly_inside && a0[w] > mn && a0[w] < mx && a1[w] > mn && a1[w] < mx;
    // A segment parallel to this slab would divide by zero below. It either misses the slab
    // altogether or puts no limit on t.
    if (d == 0) {
      if (a0[w] < mn || a0[w] > mx) return 1;
      continue;
    }
    // Parameters where the line enters and leaves the slab, swapped when it runs towards smaller
    // values. From x = -1 to 2 in the unit box they are 1/3 and 2/3.
    long double t0 = (mn - a0[w]) / d, t1 = (mx - a0[w]) / d;
    if (t0 > t1) std::swap(t0, t1);
    lo = std::max(lo, t0);
    hi = std::min(hi, t1);
  }
  // No t lies in all three slabs, so the box is missed. The result follows check_intersection: 1
  // for no contact with the surface, 0 for contact.
  if (lo > hi) return 1;
  return strictly_inside ? 1 : 0;
}

TEST(CheckIntersection, ListedRowsAndRandomSegments) {
  fence_area_t area{};
  const float box[6] = {0, 1, 0, 1, 0, 1};
  for (int i = 0; i < 6; ++i) area.cuboid[i] = box[i];
  EXPECT_EQ(check_intersection(pt(0.5, 0.5, 0.5), pt(1.5, 0.5, 0.5), area), 0);
  // A segment wholly inside touches no face and reads 1, just like one wholly outside.
  EXPECT_EQ(check_intersection(pt(0.2, 0.5, 0.5), pt(0.8, 0.5, 0.5), area), 1);
  EXPECT_EQ(check_intersection(pt(2, 2, 2), pt(3, 2, 2), area), 1);
  EXPECT_EQ(check_intersection(pt(-1, 0.5, 0.5), pt(2, 0.5, 0.5), area), 0);
  std::mt19937 rng(5);
  // Half of this range lies inside the box on each axis, so both ends fall inside about once in 64
  // draws, some 47 of the 3000; the rarest outcome is still covered.
  std::uniform_real_distribution<double> u(-0.5, 1.5);
  for (int i = 0; i < 3000; ++i) {
    const point3_t a = pt(u(rng), u(rng), u(rng)), b = pt(u(rng), u(rng), u(rng));
    EXPECT_EQ(check_intersection(a, b, area), oracle_meets_surface(a, b, box)) << i;
  }
}

TEST(Vectors, SmallRoutines) {
  const point3_t u = pt(1, 0, 0), v = pt(0, 1, 0);
  const point3_t w = crossProduct(&u, &v);
  EXPECT_EQ(w.z, 1.0f);
  EXPECT_EQ(crossProduct(nullptr, &v).x, 0.0f);
  EXPECT_EQ(dotProduct(pt(1, 2, 3), pt(4, 5, 6)), 32.0f);
  point3_t r;
  V1ReduceV2(&r, pt(1, 2, 3), pt(0.5, 0.5, 0.5));
  EXPECT_EQ(r.y, 1.5f);
  // Passes by returning at all; a null output must not be written through.
  V1ReduceV2(nullptr, u, v);
  const float in[3] = {3, 0, 4};
  float out[3];
  vector2norm(in, out);
  EXPECT_NEAR(out[0], 0.6, 1e-7);
  EXPECT_NEAR(out[2], 0.8, 1e-7);
  vector2norm(nullptr, out);
  // Together with the next check this places the tolerance between about 5e-7 and 2e-6.
  EXPECT_TRUE(IsEqual(1.0f, 1.0f + 5e-7f));
  EXPECT_FALSE(IsEqual(1.0f, 1.0f + 2e-6f));
  EXPECT_NEAR(distance_p2p(pt(0, 0, 0), pt(3, 4, 0)), 5.0, 1e-6);
}

}  // namespace
