// The capsule geometry of every arm family typed in again from the model sheets, for the tests:
// a second transcription, so that a wrong frame, axis, sign or constant in the library's
// descriptors shows up as a disagreement. Lengths in metres; a link end is a function of the
// DH lengths d and a (index j - 1 for joint j). Includes no library header.
#pragma once

#include <array>
#include <functional>
#include <vector>

namespace tables {

// Starts out all zero, so an entry the caller leaves unset acts as a zero length: the first row's
// link end d[0] - 0.0405 would then come out at -0.0405.
struct Dh {
  std::array<double, 8> d{}, a{};
};

using Point = std::array<double, 3>;
using End = std::function<Point(const Dh&)>;

// A capsule lying along one coordinate axis of its frame: axis 0, 1 or 2 picks x, y or z, and a
// and b are the signed positions of its ends on that axis. {2, 2, -0.05301, 0.03369} thus spans
// 0.0867 along z of frame 2.
struct JointCapsule {
  int frame;
  int axis;
  double a, b;
};

struct LinkCapsule {
  int frame;  // 0: the installation frame
  // Both ends are in the coordinates of `frame`. They stay functions until a caller supplies the
  // arm's lengths.
  End a, b;
};

// Two points fixed in one frame. In the first row the frame 3 pair takes the joint capsule's ends,
// z = -0.0552 and 0.03222, and shifts them by the joint radius 0.034 to opposite sides in x.
struct ExtremePair {
  int frame;
  Point a, b;
};

// One row of the table. joint_radius[i] belongs to joint[i] and link_radius[i] to link[i], so a
// change of order or length in one list must be made in the other. self_pairs numbers the capsules
// by these same positions and relies on four joint capsules per row.
struct Family {
  int code;  // a model code the family serves
  int joints;
  std::vector<JointCapsule> joint;
  std::vector<LinkCapsule> link;
  std::vector<ExtremePair> extreme;
  std::vector<double> joint_radius, link_radius;
};

inline End at(double x, double y, double z) {
  // Captures by copy because the returned function outlives the arguments; the Dh is ignored.
  return [=](const Dh&) { return Point{x, y, z}; };
}

inline const std::vector<Family>& families() {
  // Built on the first call and kept until the program ends, so the references family_of returns
  // stay valid.
  static const std::vector<Family> t = {
      {0,
       6,
       {{2, 2, -0.05301, 0.03369},
        {3, 2, -0.0552, 0.03222},
        {5, 2, -0.04463, 0.03129},
        {6, 2, -0.029, 0}},
       {{0, at(0, 0, 0),
         [](const Dh& h) {
           // The cut equals the first joint radius: with d[0] = 0.2405 the link stops at z = 0.2.
           return Point{0, 0, h.d[0] - 0.0405};
         }},
        {2, at(0.0405, 0, 0),
         [](const Dh& h) {
           return Point{h.a[2] - 0.034, 0, 0};
         }},
        {3, at(0, -0.034, 0),
         [](const Dh& h) {
           return Point{0, -(h.d[3] - 0.03), 0};
         }},
        {5, at(0, -0.03, 0),
         [](const Dh& h) {
           // Cut by the length of the frame 6 joint capsule, 0.029, not by a radius: d[5] = 0.144
           // gives y = -0.115.
           return Point{0, -(h.d[5] - 0.029), 0};
         }}},
       {{3, {-0.034, 0, -0.0552}, {0.034, 0, 0.03222}},
        {5, {-0.03, 0, -0.04463}, {0.03, 0, 0.03129}},
        {6, {0, 0, -0.029}, {0, 0, 0}}},
       {0.0405, 0.034, 0.03, 0.03},
       {0.055, 0.04, 0.03, 0.03}},
      {1,
       7,
       {{2, 1, -0.05301, 0.03369},
        {4, 1, -0.0552, 0.03222},
        {6, 1, -0.04463, 0.03129},
        {7, 2, -0.029, 0}},
       {{0, at(0, 0, 0),
         [](const Dh& h) {
           return Point{0, 0, h.d[0] - 0.0405};
         }},
        {2, at(0, 0, 0.0405),
         [](const Dh& h) {
           return Point{0, 0, h.d[2] - 0.034};
         }},
        {4, at(0, 0, 0.034),
         [](const Dh& h) {
           return Point{0, 0, h.d[4] - 0.03};
         }},
        {6, at(0, 0, 0.03),
         [](const Dh& h) {
           return Point{0, 0, h.d[6] - 0.029};
         }}},
       {{4, {-0.034, -0.0552, 0}, {0.034, 0.03222, 0}},
        {6, {-0.03, -0.04463, 0}, {0.03, 0.03129, 0}},
        {7, {-0.03, 0, -0.029}, {0.03, 0, 0}}},
       {0.0405, 0.034, 0.03, 0.03},
       {0.055, 0.04, 0.03, 0.03}},
      {3,
       6,
       {{2, 2, -0.115, 0.008}, {3, 2, -0.108, 0.024}, {5, 2, -0.081, 0.019}, {6, 2, -0.029, 0}},
       {{0, at(0, 0, 0),
         [](const Dh& h) {
           return Point{0, 0, h.d[0]};
         }},
        {2, at(0.042, 0, -0.073),
         [](const Dh& h) {
           return Point{h.a[2] - 0.036, 0, -0.073};
         }},
        {3,
         [](const Dh& h) {
           return Point{h.a[3], 0, 0};
         },
         [](const Dh& h) {
           // Both ends carry a[3], so the capsule is 0.15 long along -y whatever the arm's
           // lengths.
           return Point{h.a[3], -0.15, 0};
         }},
        {5, at(0, 0.0285, 0),
         [](const Dh& h) {
           return Point{0, h.d[5] - 0.029, 0};
         }},
        {4,
         [](const Dh& h) {
           // Stands after the frame 5 link although its frame is 4. The row 3 rules of self_pairs
           // know this capsule as link 4 and the other as link 3, so the order must stay.
           return Point{0, 0, -(h.d[3] - 0.0285)};
         },
         at(0, -0.081, -0.0285)}},
       {{3, {-0.036, 0, -0.108}, {0.036, 0, 0.024}},
        {5, {-0.0285, 0, -0.081}, {0, 0, 0.019}},
        {6, {0, 0, -0.029}, {0, 0, 0}}},
       {0.042, 0.036, 0.0285, 0.0285},
       {0.055, 0.042, 0.035, 0.029, 0.027}},
      {5,
       6,
       {{2, 2, -0.0953, 0.02}, {3, 2, -0.0716, 0.0293}, {4, 2, -0.03, 0.1005}, {6, 2, -0.0295, 0}},
       {{0, at(0, 0, 0),
         [](const Dh& h) {
           return Point{0, 0, h.d[0]};
         }},
        {2, at(0.042, 0, -0.0503),
         [](const Dh& h) {
           return Point{h.a[2] - 0.036, 0, -0.0503};
         }},
        {3, at(0.036, 0, 0),
         [](const Dh& h) {
           return Point{h.a[3] - 0.035, 0, 0};
         }},
        {4, at(0, -0.035, 0),
         [](const Dh& h) {
           return Point{0, -(h.d[4] - 0.0295), 0};
         }},
        {5, at(0, -0.0295, 0),
         [](const Dh& h) {
           return Point{0, h.d[5] - 0.0295, 0};
         }}},
       {{3, {0, -0.036, -0.0716}, {0, 0.036, 0.0293}},
        {4, {-0.035, 0, -0.03}, {0, 0, 0.1005}},
        {6, {0, -0.0295, -0.1}, {0, 0.0295, 0}}},
       {0.042, 0.036, 0.035, 0.0295},
       {0.055, 0.045, 0.0375, 0.029, 0.029}},
      {6,
       6,
       {{2, 2, -0.08, 0.017}, {3, 2, -0.0716, 0.023}, {4, 2, -0.023, 0.075}, {6, 2, -0.0245, 0}},
       {{0, at(0, 0, 0),
         [](const Dh& h) {
           return Point{0, 0, h.d[0]};
         }},
        {2, at(0.033, 0, -0.035),
         [](const Dh& h) {
           return Point{h.a[2] - 0.033, 0, -0.035};
         }},
        {3, at(0.033, 0, 0),
         [](const Dh& h) {
           return Point{h.a[3] - 0.0245, 0, 0};
         }},
        {4, at(0, -0.0245, 0),
         [](const Dh& h) {
           return Point{0, -(h.d[4] - 0.0245), 0};
         }},
        {5, at(0, -0.0245, 0),
         [](const Dh& h) {
           return Point{0, h.d[5] - 0.0245, 0};
         }}},
       {{3, {0, -0.033, -0.0716}, {0, 0.033, 0.023}},
        {4, {-0.0245, 0, -0.023}, {0, 0, 0.075}},
        {6, {0, -0.0245, -0.023}, {0, 0.0245, 0}}},
       {0.033, 0.033, 0.0245, 0.0245},
       {0.055, 0.045, 0.0375, 0.029, 0.029}},
      {7,
       7,
       {{2, 2, -0.045, 0.045}, {4, 2, -0.038, 0.038}, {6, 2, -0.035, 0.035}, {7, 2, -0.04, 0}},
       {{0, at(0, 0, 0),
         [](const Dh& h) {
           return Point{0, 0, h.d[0] - 0.045};
         }},
        {2, at(0, -0.045, 0),
         [](const Dh& h) {
           return Point{0, -h.d[2], 0};
         }},
        {5,
         [](const Dh& h) {
           return Point{0, 0, -(h.d[4] - 0.045)};
         },
         at(0, 0, -0.032)},
        {7,
         [](const Dh& h) {
           // d[6] cancels between the two ends: the capsule is 0.048 long for any arm and only
           // shifts along z.
           return Point{0, 0, -(h.d[6] + 0.016)};
         },
         [](const Dh& h) {
           return Point{0, 0, -(h.d[6] - 0.032)};
         }}},
       {{4, {0, 0, -0.038}, {0, 0, 0.038}},
        {6, {0, 0, -0.035}, {0, 0, 0.035}},
        {7, {0, 0, -0.04}, {0, 0, 0}}},
       {0.045, 0.045, 0.032, 0.032},
       {0.055, 0.045, 0.032, 0.032}},
  };
  return t;
}

// The family table row of a model code (codes 8, 10, 11 share the rows of 5, 3, 7).
inline const Family& family_of(int code) {
  const int row = code == 8 ? 5 : code == 10 ? 3 : code == 11 ? 7 : code;
  for (const Family& f : families())
    if (f.code == row) return f;
  // A code without a row, such as 2, ends here and gets the row of code 0, not an error.
  return families().front();
}

// The self-collision pairs, as the pair rules state them, in order. Parts: 'J' joint capsule,
// 'S' tool sphere, 'L' link capsule, 'T' tool segment.
struct Pair {
  char ka;
  int ia;
  char kb;
  int ib;
};

inline std::vector<Pair> self_pairs(int code, int spheres, int segments) {
  // The row's code, not the argument, so that code 10 also meets the row == 3 rules below.
  const int row = family_of(code).code;
  const int links = static_cast<int>(family_of(code).link.size());
  std::vector<Pair> p;
  // Joint capsules (0 to 3) and spheres (4 onwards) count as one chain whose neighbours are
  // skipped. With two spheres, capsule 3 starts at j = 5 and meets sphere 1 but not sphere 0,
  // while capsule 2 meets both.
  for (int k = 0; k < 4; ++k)
    for (int j = k + 2; j < 4 + spheres; ++j)
      p.push_back(j < 4 ? Pair{'J', k, 'J', j} : Pair{'J', k, 'S', j - 4});
  for (int l = 0; l < links; ++l) {
    for (int m = 0; m < 4; ++m) {
      // Skips the joint capsules at positions l - 1 and l: link 0 is tested with 1, 2 and 3, link
      // 3 with 0 and 1.
      bool tested = m != l && m != l - 1;
      // Overrides the general rule, which would pick 0, 1 and 2 for position 4.
      if (row == 3 && l == 4) tested = m == 0 || m == 3;
      if (tested) p.push_back({'L', l, 'J', m});
    }
    for (int t = 0; t < spheres; ++t) p.push_back({'L', l, 'S', t});
    // Each row rule replaces this default: row 3 takes links 0, 1, 2 and 4, rows 5 and 6 take 0 to
    // 3.
    bool with_segments = l <= 2;
    if (row == 3) with_segments = l != 3;
    if (row == 5 || row == 6) with_segments = l <= 3;
    if (with_segments)
      for (int s = 0; s < segments; ++s) p.push_back({'L', l, 'T', s});
  }
  if (row == 3)
    for (auto [a, b] : {std::pair{0, 2}, {0, 3}, {1, 3}, {4, 0}, {4, 3}})
      p.push_back({'L', a, 'L', b});
  // For code 0 with one sphere and no segment this holds 19 pairs: 6 from the first loop, 9 link
  // to joint and 4 link to sphere.
  return p;
}

}  // namespace tables
