// Independent positions of every capsule, sphere and tool segment of an arm, in double
// precision: frames from the kinematics tests' DH chain (support/dh_oracle.hpp), capsule ends
// from part_tables.hpp, the tool chain rule written out here. Includes no library header.
#pragma once

#include <array>
#include <vector>

#include "distance_oracle.hpp"
#include "part_tables.hpp"
#include "support/dh_oracle.hpp"

namespace oracle {

// The radius is used with its sign as given, both in the chain rule and in the clearance.
struct Sphere {
  double r, x, y, z;  // radius, centre in the flange frame
};

// All points share one coordinate system, the one reached through the installation rotation.
// `segment` and `segment_radius` grow together, so one index serves both, and `centre` follows the
// order of the input spheres. There may be fewer segments than spheres.
struct Parts {
  std::vector<std::array<P, 2>> joint, link, segment;
  std::vector<double> segment_radius;
  std::vector<P> centre;
  std::vector<std::array<P, 2>> extreme;
};

// Rotates p by the upper 3x3 part of f, then adds its translation column.
inline P in_frame(const kin_oracle::Mat4& f, const tables::Point& p) {
  return {f(0, 0) * p[0] + f(0, 1) * p[1] + f(0, 2) * p[2] + f(0, 3),
          f(1, 0) * p[0] + f(1, 1) * p[1] + f(1, 2) * p[2] + f(1, 3),
          f(2, 0) * p[0] + f(2, 1) * p[1] + f(2, 2) * p[2] + f(2, 3)};
}

// install: rotations about x, y, z of the base.
inline Parts arm_parts(int code, const double* q, const double install[3],
                       const std::vector<Sphere>& spheres) {
  const tables::Family& fam = tables::family_of(code);
  const kin_oracle::Dh dh = kin_oracle::dh_of(code);
  tables::Dh lengths;
  // Link ends are computed from the DH lengths, so these are copied into the type that the part
  // table's functions take.
  for (int j = 0; j < 7; ++j) {
    lengths.d[static_cast<std::size_t>(j)] = dh.d[static_cast<std::size_t>(j)];
    lengths.a[static_cast<std::size_t>(j)] = dh.a[static_cast<std::size_t>(j)];
  }
  const kin_oracle::Mat4 base =
      kin_oracle::frame_xyz_rpy(0, 0, 0, install[0], install[1], install[2]);
  std::array<kin_oracle::Mat4, 8> f;
  // The bound is inclusive: entry k is the chain cut after k joints, and the last one is the
  // flange. A seven-joint arm fills all 8 entries.
  for (int k = 0; k <= fam.joints; ++k)
    f[static_cast<std::size_t>(k)] = base * kin_oracle::flange(dh, q, false, k);
  auto frame = [&](int k) { return f[static_cast<std::size_t>(k)]; };
  Parts p;
  // A joint capsule lies along one axis of its frame, so only that coordinate of each end is set.
  for (const auto& j : fam.joint) {
    tables::Point a{0, 0, 0}, b{0, 0, 0};
    a[static_cast<std::size_t>(j.axis)] = j.a;
    b[static_cast<std::size_t>(j.axis)] = j.b;
    p.joint.push_back({in_frame(frame(j.frame), a), in_frame(frame(j.frame), b)});
  }
  for (const auto& l : fam.link)
    p.link.push_back(
        {in_frame(frame(l.frame), l.a(lengths)), in_frame(frame(l.frame), l.b(lengths))});
  for (const auto& e : fam.extreme)
    p.extreme.push_back({in_frame(frame(e.frame), e.a), in_frame(frame(e.frame), e.b)});
  const kin_oracle::Mat4 fl = frame(fam.joints);
  for (const Sphere& s : spheres) p.centre.push_back(in_frame(fl, {s.x, s.y, s.z}));
  // Tool chain: the flange is a sphere of radius 0.03 at its origin.
  const P origin = in_frame(fl, {0, 0, 0});
  auto dist = [](P a, P b) { return std::sqrt(dot(sub(a, b), sub(a, b))); };
  if (!spheres.empty()) {
    const Sphere& s = spheres[0];
    // With r 0.03, a centre 0.05 away gives no segment (0.05 < 0.06), while one 0.1 away gives a
    // segment of radius 0.03.
    if (std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) > s.r + 0.03) {
      p.segment.push_back({origin, p.centre[0]});
      p.segment_radius.push_back((s.r + 0.03) / 2);
    }
  }
  // Only neighbours in the list are joined. Radii 0.02 at z 0.02 and 0.07 are 0.05 apart, more
  // than 0.04, so they get a segment. Sphere 0 has none to the flange there, so this one takes
  // index 0: segment indices don't follow sphere indices.
  for (std::size_t i = 1; i < spheres.size(); ++i)
    if (dist(p.centre[i], p.centre[i - 1]) > spheres[i].r + spheres[i - 1].r) {
      p.segment.push_back({p.centre[i - 1], p.centre[i]});
      p.segment_radius.push_back((spheres[i].r + spheres[i - 1].r) / 2);
    }
  return p;
}

// Self-collision clearance over the listed pairs, capped at 1.0, without the early stop.
inline double self_clearance(int code, const Parts& p, const std::vector<Sphere>& spheres) {
  const tables::Family& fam = tables::family_of(code);
  double c = 1.0;
  // `spheres` must be the list `p` was built from, since pair indices address both.
  for (const tables::Pair& pr : tables::self_pairs(code, static_cast<int>(spheres.size()),
                                                   static_cast<int>(p.segment.size()))) {
    // There is no case for 'S' here, so a sphere may only stand second in a pair.
    auto seg = [&](char k, int i) -> std::array<P, 2> {
      if (k == 'J') return p.joint[static_cast<std::size_t>(i)];
      if (k == 'L') return p.link[static_cast<std::size_t>(i)];
      return p.segment[static_cast<std::size_t>(i)];
    };
    auto radius = [&](char k, int i) {
      const auto u = static_cast<std::size_t>(i);
      return k == 'J'   ? fam.joint_radius[u]
             : k == 'L' ? fam.link_radius[u]
             : k == 'S' ? spheres[u].r
                        : p.segment_radius[u];
    };
    const auto a = seg(pr.ka, pr.ia);
    double d;
    if (pr.kb == 'S') {
      d = static_cast<double>(point_segment(p.centre[static_cast<std::size_t>(pr.ib)], a[0], a[1]));
    } else {
      const auto b = seg(pr.kb, pr.ib);
      d = static_cast<double>(segment_segment(a[0], a[1], b[0], b[1]));
    }
    // Axis distance less both radii: 0.05 apart with radii 0.03 and 0.04 gives -0.02, an overlap.
    c = std::min(c, d - radius(pr.ka, pr.ia) - radius(pr.kb, pr.ib));
  }
  return c;
}

}  // namespace oracle
