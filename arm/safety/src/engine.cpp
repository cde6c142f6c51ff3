// The one procedure behind every family's capsule model, extreme points and tests.
#include <algorithm>
#include <cmath>

#include "distance.hpp"
#include "geometry.hpp"
#include "ka_model.hpp"
#include "primitives.hpp"

namespace ka::safety {
namespace {

// a * b for homogeneous transforms (bottom row taken as 0 0 0 1), as the kinematics forms them.
using ka::kin::rigid_product;

// Base-frame position of the point p given in frame f.
point3_t apply(const matrix4_t& f, const point3_t& p) {
  point3_t r;
  float* out[3] = {&r.x, &r.y, &r.z};
  for (int i = 0; i < 3; ++i) {
    const double s = static_cast<double>(f.data[i][0] * p.x) +
                     static_cast<double>(f.data[i][1] * p.y) +
                     static_cast<double>(f.data[i][2] * p.z) + static_cast<double>(f.data[i][3]);
    *out[i] = static_cast<float>(s);
  }
  return r;
}

float term(const Term& t, const dh_params_t& dh) {
  switch (t.param) {
    case Term::kD:
      return t.c + t.k * dh.d[t.joint - 1];
    case Term::kA:
      return t.c + t.k * dh.a[t.joint - 1];
    default:
      return t.c;
  }
}

point3_t frame_point(const FramePoint& p, const dh_params_t& dh) {
  return {term(p.x, dh), term(p.y, dh), term(p.z, dh)};
}

// Installation frame (0) and the frames of joints 1..N.
struct Frames {
  matrix4_t f[8];
};

void build_frames(const Family& fam, const ArmModel& m, const float* q, Frames& out) {
  const dh_params_t& dh = m.dh();
  out.f[0] = m.param.install_matrix;
  for (int k = 1; k <= fam.joints; ++k) {
    const int j = k - 1;
    const matrix4_t link =
        dh_link(fam.modified, q[j] + dh.offset[j], dh.d[j], dh.a[j], dh.alpha[j]);
    out.f[k] = rigid_product(out.f[k - 1], link);
  }
}

point3_t axis_point(uint8_t axis, float v) {
  point3_t p{0.0f, 0.0f, 0.0f};
  (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = v;
  return p;
}

int clamp_spheres(const Spheres& sp) {
  return sp.s == nullptr ? 0 : std::clamp(sp.n, 0, 5);
}

// The tool sphere centres in the base frame, from the flange frame; gives how many there are.
int place_spheres(const matrix4_t& flange, const Spheres& sp, point3_t* centre) {
  const int n = clamp_spheres(sp);
  for (int i = 0; i < n; ++i) centre[i] = apply(flange, {sp.s[i].x, sp.s[i].y, sp.s[i].z});
  return n;
}

}  // namespace

bool joints_ok(const Family& f, const float* q) {
  if (q == nullptr) return false;
  for (int i = 0; i < f.joints; ++i)
    if (!std::isfinite(q[i])) return false;
  return true;
}

void capsule_model(const Family& f, const ArmModel& m, const float* q, Spheres sp,
                   CapsuleModel& out) {
  Frames fr;
  build_frames(f, m, q, fr);
  for (int k = 0; k < kJointCapsules; ++k) {
    const JointCapsuleSpec& c = f.joint_capsule[k];
    out.ja[k] = apply(fr.f[c.frame], axis_point(c.axis, c.a));
    out.jb[k] = apply(fr.f[c.frame], axis_point(c.axis, c.b));
  }
  const matrix4_t& flange = fr.f[f.joints];
  const int n = place_spheres(flange, sp, out.centre);
  out.n_spheres = n;
  for (int l = 0; l < f.links; ++l) {
    const LinkCapsuleSpec& c = f.link_capsule[l];
    out.la[l] = apply(fr.f[c.frame], frame_point(c.a, m.dh()));
    out.lb[l] = apply(fr.f[c.frame], frame_point(c.b, m.dh()));
  }
  // Tool segments: the flange counts as a sphere of radius 0.03 at its origin; a segment joins
  // two neighbours of the chain flange, sphere 0, sphere 1, ... when they do not touch.
  tool_segment_info_t seg{};
  constexpr float kFlangeRadius = 0.03f;
  auto add = [&](const point3_t& a, const point3_t& b, float radius) {
    out.la[f.links + seg.n_tool_segments] = a;
    out.lb[f.links + seg.n_tool_segments] = b;
    seg.tool_segment_radius[seg.n_tool_segments++] = radius;
  };
  if (n >= 1) {
    const tool_sphere_t& s0 = sp.s[0];
    const float from_flange = std::sqrt(s0.x * s0.x + s0.y * s0.y + s0.z * s0.z);
    if (from_flange > s0.radius + kFlangeRadius) {
      const point3_t origin{flange.data[0][3], flange.data[1][3], flange.data[2][3]};
      add(origin, out.centre[0], (s0.radius + kFlangeRadius) * 0.5f);
    }
  }
  for (int i = 1; i < n; ++i) {
    const float rr = sp.s[i].radius + sp.s[i - 1].radius;
    if (distance_p2p(out.centre[i], out.centre[i - 1]) > rr)
      add(out.centre[i - 1], out.centre[i], rr * 0.5f);
  }
  out.segments = seg;
}

void extreme_points(const Family& f, const ArmModel& m, const float* q, Spheres sp,
                    ExtremeModel& out) {
  Frames fr;
  build_frames(f, m, q, fr);
  for (int k = 0; k < kExtremePairs; ++k) {
    const ExtremePairSpec& e = f.extreme[k];
    out.lo[k] = apply(fr.f[e.frame], e.a);
    out.hi[k] = apply(fr.f[e.frame], e.b);
  }
  out.n_spheres = place_spheres(fr.f[f.joints], sp, out.centre);
}

// ---- self-collision ----------------------------------------------------------------------

float self_clearance(const Family& f, const CapsuleModel& cm, Spheres sp) {
  const int n = std::min(clamp_spheres(sp), cm.n_spheres);
  const int m = cm.segments.n_tool_segments;
  float c = 1.0f;
  // Each pair lowers the clearance; two parts that touch end the scan at once.
  auto pair = [&c](float d, float r) {
    c = lower(c, d - r);
    return !(d > r);
  };
  const float* jr = f.joint_radius;
  // Joint capsules against the joint capsules and spheres two or more places on in the list
  // (joint capsules 0..3, then the spheres).
  for (int k = 0; k < kJointCapsules; ++k) {
    for (int j = k + 2; j < kJointCapsules + n; ++j) {
      const bool touch =
          j < kJointCapsules
              ? pair(segment_segment(cm.ja[k], cm.jb[k], cm.ja[j], cm.jb[j]), jr[k] + jr[j])
              : pair(point_segment(cm.centre[j - 4], cm.ja[k], cm.jb[k]),
                     jr[k] + sp.s[j - 4].radius);
      if (touch) return std::isnan(c) ? 0.0f : c;
    }
  }
  for (int l = 0; l < f.links; ++l) {
    const float lr = f.link_radius[l];
    for (int j = 0; j < kJointCapsules; ++j) {
      if (!(f.pairs.link_vs_joint[l] & (1u << j))) continue;
      if (pair(segment_segment(cm.la[l], cm.lb[l], cm.ja[j], cm.jb[j]), lr + jr[j]))
        return std::isnan(c) ? 0.0f : c;
    }
    for (int t = 0; t < n; ++t)
      if (pair(point_segment(cm.centre[t], cm.la[l], cm.lb[l]), lr + sp.s[t].radius))
        return std::isnan(c) ? 0.0f : c;
    if (f.pairs.links_vs_segments & (1u << l)) {
      for (int s = 0; s < m; ++s) {
        const int i = f.links + s;
        if (pair(segment_segment(cm.la[l], cm.lb[l], cm.la[i], cm.lb[i]),
                 lr + cm.segments.tool_segment_radius[s]))
          return std::isnan(c) ? 0.0f : c;
      }
    }
  }
  for (int p = 0; p < f.pairs.extra_pairs; ++p) {
    const int a = f.pairs.extra_pair[p][0], b = f.pairs.extra_pair[p][1];
    if (pair(segment_segment(cm.la[a], cm.lb[a], cm.la[b], cm.lb[b]),
             f.link_radius[a] + f.link_radius[b]))
      break;
  }
  return std::isnan(c) ? 0.0f : c;
}

// ---- walls ---------------------------------------------------------------------------------

int keep_in(const ExtremeModel& em, Spheres sp, const float* cuboid) {
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = INFINITY;
    hi[a] = -INFINITY;
  }
  bool finite = true;
  for (int k = 0; k < kExtremePairs; ++k) {
    for (const point3_t& p : {em.lo[k], em.hi[k]}) {
      const float v[3] = {p.x, p.y, p.z};
      for (int a = 0; a < 3; ++a) {
        finite = finite && std::isfinite(v[a]);
        lo[a] = std::min(lo[a], v[a]);
        hi[a] = std::max(hi[a], v[a]);
      }
    }
  }
  if (!finite) return 1;
  for (int a = 0; a < 3; ++a)
    if (!(cuboid[2 * a] <= lo[a] && hi[a] <= cuboid[2 * a + 1])) return 1;
  const int n = std::min(clamp_spheres(sp), em.n_spheres);
  for (int t = 0; t < n; ++t) {
    const point3_t& c = em.centre[t];
    const float r = sp.s[t].radius;
    const float v[3] = {c.x, c.y, c.z};
    for (int a = 0; a < 3; ++a)
      if (!(cuboid[2 * a] <= v[a] - r && v[a] + r <= cuboid[2 * a + 1])) return 1;
  }
  return 0;
}

namespace {

// A sphere touches the box when its gap to the nearest face is below 1e-6 m, measured as a
// real number, or when its centre lies inside the box.
bool sphere_touches_box(const float* cuboid, const point3_t& c, float r) {
  const float gap = sphere_box_gap(cuboid, c, r);
  return !(static_cast<double>(gap) >= 1e-6) || inside_box(cuboid, c);
}

// A capsule touches the box when its gap to an edge is below 1e-6 m, its segment meets a
// face, or one of its end spheres touches a face (an end within its radius of a face, away
// from the edges, meets neither of the other tests).
bool capsule_touches_box(const float* cuboid, float r, const point3_t& a, const point3_t& b) {
  const float gap = capsule_edges_gap(cuboid, r, a, b);
  return !(static_cast<double>(gap) >= 1e-6) || segment_meets_box_surface(a, b, cuboid) == 0 ||
         sphere_touches_box(cuboid, a, r) || sphere_touches_box(cuboid, b, r);
}

}  // namespace

int keep_out(const Family& f, const CapsuleModel& cm, const ExtremeModel& em, Spheres sp,
             const float* cuboid) {
  if (keep_in(em, sp, cuboid) == 0) return 1;
  for (int k = 1; k < kJointCapsules; ++k)
    if (capsule_touches_box(cuboid, f.joint_radius[k], cm.ja[k], cm.jb[k])) return 1;
  const int n = std::min(clamp_spheres(sp), cm.n_spheres);
  for (int t = 0; t < n; ++t)
    if (sphere_touches_box(cuboid, cm.centre[t], sp.s[t].radius)) return 1;
  for (int l = 0; l < f.links; ++l)
    if ((f.pairs.box_links & (1u << l)) &&
        capsule_touches_box(cuboid, f.link_radius[l], cm.la[l], cm.lb[l]))
      return 1;
  for (int s = 0; s < cm.segments.n_tool_segments; ++s) {
    const int i = f.links + s;
    if (capsule_touches_box(cuboid, cm.segments.tool_segment_radius[s], cm.la[i], cm.lb[i]))
      return 1;
  }
  return 0;
}

// ---- the fence -----------------------------------------------------------------------------

int plane_relation(const Family& f, const CapsuleModel& cm, Spheres sp, const plane_t& plane) {
  bool all_pos = true, all_neg = true;
  // False when the part's sphere of radius r around p is not clear of the plane.
  auto part = [&](const point3_t& p, float r) {
    const int side = plane_side(p, plane);
    all_pos = all_pos && side == 1;
    all_neg = all_neg && side == -1;
    return plane_distance(p, plane) > r;
  };
  for (int k = 0; k < kJointCapsules; ++k)
    if (!part(cm.ja[k], f.joint_radius[k]) || !part(cm.jb[k], f.joint_radius[k])) return 0;
  for (int l = 0; l < f.links; ++l)
    if (!part(cm.la[l], f.link_radius[l]) || !part(cm.lb[l], f.link_radius[l])) return 0;
  const int n = std::min(clamp_spheres(sp), cm.n_spheres);
  for (int t = 0; t < n; ++t)
    if (!part(cm.centre[t], sp.s[t].radius)) return 0;
  return all_pos ? 1 : (all_neg ? -1 : 0);
}

float box_clearance(const Family& f, const CapsuleModel& cm, Spheres sp, const float* cuboid) {
  float c = 1.0f;
  // Both ends against the faces and the segment against the edges; a touch ends the scan.
  auto capsule = [&](const point3_t& a, const point3_t& b, float r) {
    const float ga = sphere_box_gap(cuboid, a, r);
    const float gb = sphere_box_gap(cuboid, b, r);
    const float ge = capsule_edges_gap(cuboid, r, a, b);
    c = lower(lower(lower(c, ga), gb), ge);
    return !(ga > 0.0f && gb > 0.0f && ge > 0.0f);
  };
  auto done = [&c] { return std::isnan(c) ? 0.0f : c; };
  for (int k = 1; k < kJointCapsules; ++k)
    if (capsule(cm.ja[k], cm.jb[k], f.joint_radius[k])) return done();
  const int n = std::min(clamp_spheres(sp), cm.n_spheres);
  for (int t = 0; t < n; ++t) {
    c = lower(c, sphere_box_gap(cuboid, cm.centre[t], sp.s[t].radius));
    if (!(c > 0.0f)) return done();
  }
  for (int l = 0; l < f.links; ++l)
    if ((f.pairs.box_links & (1u << l)) && capsule(cm.la[l], cm.lb[l], f.link_radius[l]))
      return done();
  for (int s = 0; s < cm.segments.n_tool_segments; ++s) {
    const int i = f.links + s;
    if (capsule(cm.la[i], cm.lb[i], cm.segments.tool_segment_radius[s])) return done();
  }
  return done();
}

float plane_clearance(const Family& f, const CapsuleModel& cm, Spheres sp, const plane_t& plane) {
  // Points that span no plane give no normal to measure against: clear, as the setter has
  // already answered 3 for them.
  if (plane.a == 0.0f && plane.b == 0.0f && plane.c == 0.0f) return 1.0f;
  float c = 1.0f;
  auto done = [&c] { return std::isnan(c) ? 0.0f : c; };
  auto ends = [&](const point3_t& a, const point3_t& b, float r) {
    c = lower(lower(c, plane_distance(a, plane) - r), plane_distance(b, plane) - r);
    return !(c > 0.0f);
  };
  for (int k = 0; k < kJointCapsules; ++k)
    if (ends(cm.ja[k], cm.jb[k], f.joint_radius[k])) return done();
  // The tool spheres are measured for every family, so a tool cannot pass the plane unseen.
  const int n = std::min(clamp_spheres(sp), cm.n_spheres);
  for (int t = 0; t < n; ++t) {
    c = lower(c, plane_distance(cm.centre[t], plane) - sp.s[t].radius);
    if (!(c > 0.0f)) return done();
  }
  for (int l = 0; l < f.links; ++l)
    if ((f.pairs.plane_links & (1u << l)) && ends(cm.la[l], cm.lb[l], f.link_radius[l]))
      return done();
  return done();
}

}  // namespace ka::safety
