// Internal forms of the geometric primitives, shared by the exports and the geometry engine.
#pragma once

#include <cmath>

#include "ka_safety_geometry.h"

namespace ka::safety {

// min(c, v) that lets a NaN through, so that a non-finite measure can never read as clear.
inline float lower(float c, float v) {
  return (v < c || std::isnan(v)) ? v : c;
}

inline point3_t cross3(const point3_t& u, const point3_t& v) {
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

// Distances from p to the six face rectangles of the box, in the order z_max, z_min, x_max,
// x_min, y_min, y_max.
struct FaceDistances {
  float d[6];
};
FaceDistances face_distances(const float* cuboid, const point3_t& p);

// Gap of the sphere (p, r) to the nearest face of the box, at most 1.0.
float sphere_box_gap(const float* cuboid, const point3_t& p, float r);
// Gap of the capsule (ab, r) to the nearest of the twelve box edges, at most 1.0.
float capsule_edges_gap(const float* cuboid, float r, const point3_t& a, const point3_t& b);
// p inside the closed box.
bool inside_box(const float* cuboid, const point3_t& p);
// 0 when the segment meets the surface of the box, else 1.
int segment_meets_box_surface(const point3_t& p0, const point3_t& p1, const float* cuboid);

plane_t plane_from_points(const point3_t& p1, const point3_t& p2, const point3_t& p3);
float plane_distance(const point3_t& p, const plane_t& pl);
int plane_side(const point3_t& p, const plane_t& pl);

// One DH link transform, modified or standard convention.
matrix4_t dh_link(bool modified, float theta, float d, float a, float alpha);

}  // namespace ka::safety
