// The exported safety interface: the process-wide tool envelope, point tables and fence, and
// one thin wrapper per exported name over the geometry engine. Every wrapper reads the arm
// model of the parameter store.
#include <cmath>
#include <cstring>

#include "geometry.hpp"
#include "ka_safety.h"
#include "primitives.hpp"

namespace ka::safety {
namespace {

// The envelope as configured, and the working copy the tests read.
tool_sphere_t toolModel[KA_TOOL_SPHERES];
// Only the slots below the count returned by the latest update_ToolSpheresModel are current. Later
// slots keep whatever an earlier refresh left, so the table must be read together with that count.
tool_sphere_t tool_spheres_para[KA_TOOL_SPHERES];

// Point tables of the last capsule model and extreme-point model.
point3_t PJA[kJointCapsules + KA_TOOL_SPHERES];
// Shorter than PJA because a tool sphere has a centre and no second end: sphere i sits at PJA[4 +
// i] and has no partner here.
point3_t PJB[kJointCapsules];
point3_t PLA[kMaxLinks + kMaxSegments];
point3_t PLB[kMaxLinks + kMaxSegments];
point3_t PJA_min[kExtremePairs + KA_TOOL_SPHERES];
point3_t PJB_max[kExtremePairs];

// Face distances of the last point given to distance_p2cuboidface.
float dp2face[6];

// Static storage, so type, modes, joints and both shapes are zero until libalgo_set_fence_para
// first runs.
fence_params_t fence_para;

// Borrows the shared table without copying it. n has to be the count that came with the table's
// current contents, and a later refresh changes what an existing span sees.
Spheres working(int n) {
  return {tool_spheres_para, n};
}

// Overwrites only the entries this model uses and clears nothing. With 2 spheres it writes
// PJA[0..5]; entries from 6 up still belong to an earlier call.
void publish(const Family& f, const CapsuleModel& cm) {
  for (int k = 0; k < kJointCapsules; ++k) {
    PJA[k] = cm.ja[k];
    PJB[k] = cm.jb[k];
  }
  for (int i = 0; i < cm.n_spheres; ++i) PJA[kJointCapsules + i] = cm.centre[i];
  // The used length depends on the family: with 2 tool segments a 4-link Tarsa fills entries 0..5,
  // a 5-link QuellB 0..6.
  const int used = f.links + cm.segments.n_tool_segments;
  for (int l = 0; l < used; ++l) {
    PLA[l] = cm.la[l];
    PLB[l] = cm.lb[l];
  }
}

void publish(const ExtremeModel& em) {
  for (int k = 0; k < kExtremePairs; ++k) {
    PJA_min[k] = em.lo[k];
    PJB_max[k] = em.hi[k];
  }
  for (int i = 0; i < em.n_spheres; ++i) PJA_min[kExtremePairs + i] = em.centre[i];
}

// Capsule model of family f for q into cm and the point tables; false for a joint vector
// that is null or not finite (nothing computed then).
bool capsules(const ArmModel& m, const Family& f, const float* q, int n, CapsuleModel& cm) {
  // The check has to come first, since capsule_model expects N finite angles. On refusal cm stays
  // uninitialised and the point tables keep the previous pose, so callers must not read cm after
  // false.
  if (!joints_ok(f, q)) return false;
  capsule_model(f, m, q, working(n), cm);
  publish(f, cm);
  return true;
}

// The extreme-point counterpart of capsules, with the same contract: on false, em is not filled
// and PJA_min and PJB_max stay as they were.
bool extremes(const ArmModel& m, const Family& f, const float* q, int n, ExtremeModel& em) {
  if (!joints_ok(f, q)) return false;
  extreme_points(f, m, q, working(n), em);
  publish(em);
  return true;
}

tool_segment_info_t calc_all_end_points(const ArmModel& m, const Family& f, const float* q, int n) {
  CapsuleModel cm;
  // A refused joint vector gives a value-initialised record, so its segment count is zero.
  if (!capsules(m, f, q, n, cm)) return {};
  return cm.segments;
}

// The model itself is dropped on return; the result is what extremes publishes in PJA_min and
// PJB_max. A refused q leaves those tables unchanged and is not reported.
void calc_joint_points(const ArmModel& m, const Family& f, const float* q, int n) {
  ExtremeModel em;
  extremes(m, f, q, n, em);
}

float self_collision(const ArmModel& m, const Family& f, const float* q, int n) {
  CapsuleModel cm;
  // Refused joints give 0, distinct from the 1 that self_collision_clearance returns for a model
  // code without geometry.
  if (!capsules(m, f, q, n, cm)) return 0.0f;
  return self_clearance(f, cm, working(n));
}

int inside(const ArmModel& m, const Family& f, const float* q, int n, const fence_area_t& area) {
  ExtremeModel em;
  // Refused joints count as 1. libalgo_set_fence_para passes this value straight on to its caller.
  if (!extremes(m, f, q, n, em)) return 1;
  return keep_in(em, working(n), area.cuboid);
}

int outside(const ArmModel& m, const Family& f, const float* q, int n, const fence_area_t& area) {
  CapsuleModel cm;
  ExtremeModel em;
  // keep_out needs both models, so this path refreshes both sets of point tables. Both calls apply
  // the same joints_ok test to the same q, so the second cannot refuse what the first accepted.
  if (!capsules(m, f, q, n, cm) || !extremes(m, f, q, n, em)) return 1;
  return keep_out(f, cm, em, working(n), area.cuboid);
}

int relation(const ArmModel& m, const Family& f, const float* q, int n, point3_t p1, point3_t p2,
             point3_t p3) {
  CapsuleModel cm;
  // Refused joints give 0 here, not 1 as in inside and outside. libalgo_set_fence_para maps
  // relation 0 to 1, so all three tests end in the same code there.
  if (!capsules(m, f, q, n, cm)) return 0;
  return plane_relation(f, cm, working(n), plane_from_points(p1, p2, p3));
}

float cuboid_fence(const ArmModel& m, const Family& f, const float* q) {
  // Works on a copy of the whole fence taken on entry. The stored type is not looked at: the
  // cuboid last stored is used even if a plane fence was set after it.
  const fence_params_t fence = fence_para;
  // Must run before capsules: it fills the working table and yields the n that both the model and
  // the clearance test have to share.
  const int n = update_ToolSpheresModel();
  CapsuleModel cm;
  if (!capsules(m, f, q, n, cm)) return 0.0f;
  return box_clearance(f, cm, working(n), fence.cuboid);
}

float plane_fence(const ArmModel& m, const Family& f, const float* q) {
  const fence_params_t fence = fence_para;
  const int n = update_ToolSpheresModel();
  CapsuleModel cm;
  if (!capsules(m, f, q, n, cm)) return 0.0f;
  // Nine floats holding three points one after the other, x, y, z each.
  const float* p = fence.plane;
  const plane_t plane =
      plane_from_points({p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]});
  return plane_clearance(f, cm, working(n), plane);
}

// The exports compute on the parameter store's instance of the arm model.
const ArmModel& store() {
  return ka::kin::store_model();
}
// The member follows the store's model code, and any code other than the two Nimbo ones falls to
// Nimbu. The end-point and joint-point exports bypass this and name their row directly.
const Family& nimbo_member(const ArmModel& m) {
  return nimbo_member_geometry(m.code());
}
const Family& nimbo_member() {
  return nimbo_member(store());
}
// The id is used as an index into the family table, so the enumerators and the table rows must
// stay in the same order.
const Family& fam(FamilyId id) {
  return family(id);
}

}  // namespace

float self_collision_clearance(const ArmModel& m, const float* q) {
  const Family* f = family_for_code(m.code());
  // Refreshed before the null test, so the working table is up to date even when the model code
  // has no geometry.
  const int n = update_ToolSpheresModel();
  if (f == nullptr) return 1.0f;
  return self_collision(m, *f, q, n);
}

float fence_clearance(const ArmModel& m, const float* q) {
  const Family* f = family_for_code(m.code());
  if (f == nullptr) return 1.0f;
  // Only this switch consults the stored type. For any other type it returns 1 without touching
  // the sphere table or the point tables, and q is not examined.
  switch (fence_para.type) {
    case KA_FENCE_CUBOID:
      return cuboid_fence(m, *f, q);
    case KA_FENCE_PLANE:
      return plane_fence(m, *f, q);
    default:
      return 1.0f;
  }
}

}  // namespace ka::safety

using namespace ka::safety;
using ka::safety::FamilyId;

extern "C" {

// ---- tool envelope --------------------------------------------------------------------------

KA_API void libalgo_set_tool_envelope(int index, const tool_sphere_t* sphere) {
  if (index < 0 || index >= KA_TOOL_SPHERES || sphere == nullptr) return;
  // Changes the configured envelope only. The tests see the new sphere after the next
  // update_ToolSpheresModel.
  toolModel[index] = *sphere;
}

KA_API void libalgo_get_tool_envelope(int index, tool_sphere_t* out) {
  // A bad index leaves *out untouched, so the caller cannot tell it from success by the return.
  if (index < 0 || index >= KA_TOOL_SPHERES || out == nullptr) return;
  *out = toolModel[index];
}

KA_API int update_ToolSpheresModel(void) {
  // Compacted in index order, so that a gap in the envelope neither hides a configured sphere
  // nor leaves a cleared one in use; the order is the tool chain flange, sphere 0, 1, ...
  // A negative radius counts by its size: it must not shrink the radius sums.
  int count = 0;
  for (int i = 0; i < KA_TOOL_SPHERES; ++i) {
    tool_sphere_t s;
    // i is in range and &s is not null, so s is filled on each pass.
    libalgo_get_tool_envelope(i, &s);
    // Written as a negated "greater than" so that a NaN radius, which fails every comparison, is
    // skipped too.
    if (!(std::fabs(s.radius) > 1e-6f)) continue;
    s.radius = std::fabs(s.radius);
    // count never exceeds i, so the write stays in bounds. If sphere 0 has radius 0, sphere 1 has
    // -0.03 and the rest are 0, sphere 1 lands in slot 0 with radius 0.03 and the function returns
    // 1.
    tool_spheres_para[count++] = s;
  }
  return count;
}

// ---- capsule and extreme-point models ------------------------------------------------------

KA_API tool_segment_info_t calc_all_end_points_Tarsa(const float* q, int n) {
  // The exports that take n do not refresh the working table. Call update_ToolSpheresModel first
  // and pass its result as n.
  return calc_all_end_points(store(), fam(FamilyId::kTarsa), q, n);
}
KA_API tool_segment_info_t calc_all_end_points_Velto(const float* q, int n) {
  return calc_all_end_points(store(), fam(FamilyId::kVelto), q, n);
}
KA_API tool_segment_info_t calc_all_end_points_QuellB(const float* q, int n) {
  return calc_all_end_points(store(), fam(FamilyId::kQuellB), q, n);
}
KA_API tool_segment_info_t calc_all_end_points_Nimbo(const float* q, int n) {
  // Uses the Nimbo row whatever the store's code is; calc_all_end_points_Nimbu is the entry for
  // the other row.
  return calc_all_end_points(store(), fam(FamilyId::kNimbo), q, n);
}
KA_API tool_segment_info_t calc_all_end_points_Nimbu(const float* q, int n) {
  return calc_all_end_points(store(), fam(FamilyId::kNimbu), q, n);
}
KA_API tool_segment_info_t calc_all_end_points_Hollo(const float* q, int n) {
  return calc_all_end_points(store(), fam(FamilyId::kHollo), q, n);
}

KA_API void calc_joint_points_Tarsa(const float* q, int n) {
  calc_joint_points(store(), fam(FamilyId::kTarsa), q, n);
}
KA_API void calc_joint_points_Velto(const float* q, int n) {
  calc_joint_points(store(), fam(FamilyId::kVelto), q, n);
}
KA_API void calc_joint_points_QuellB(const float* q, int n) {
  calc_joint_points(store(), fam(FamilyId::kQuellB), q, n);
}
KA_API void calc_joint_points_Nimbo(const float* q, int n) {
  calc_joint_points(store(), fam(FamilyId::kNimbo), q, n);
}
KA_API void calc_joint_points_Nimbu(const float* q, int n) {
  calc_joint_points(store(), fam(FamilyId::kNimbu), q, n);
}
KA_API void calc_joint_points_Hollo(const float* q, int n) {
  calc_joint_points(store(), fam(FamilyId::kHollo), q, n);
}

// ---- self-collision -------------------------------------------------------------------------

KA_API float isCollision_self_tool(const float* q) {
  // Picks the family from the store's model code and refreshes the spheres itself, hence no n. The
  // per-family names below do neither.
  return self_collision_clearance(store(), q);
}

KA_API float isCollision_self_tool_Tarsa(const float* q, int n) {
  // The name fixes the family row while the DH values still come from the store, so the result
  // describes a real arm only if the store holds a model of that family.
  return self_collision(store(), fam(FamilyId::kTarsa), q, n);
}
KA_API float isCollision_self_tool_Velto(const float* q, int n) {
  return self_collision(store(), fam(FamilyId::kVelto), q, n);
}
KA_API float isCollision_self_tool_QuellB(const float* q, int n) {
  return self_collision(store(), fam(FamilyId::kQuellB), q, n);
}
KA_API float isCollision_self_tool_Nimbo(const float* q, int n) {
  return self_collision(store(), nimbo_member(), q, n);
}
KA_API float isCollision_self_tool_Hollo(const float* q, int n) {
  return self_collision(store(), fam(FamilyId::kHollo), q, n);
}

// ---- box and plane primitives with the shared face table -------------------------------------

KA_API void distance_p2cuboidface(const float* cuboid, point3_t p) {
  // On a null cuboid dp2face keeps the distances of the previous point.
  if (cuboid == nullptr) return;
  const FaceDistances f = face_distances(cuboid, p);
  std::memcpy(dp2face, f.d, sizeof dp2face);
}

KA_API float isP_Cube(const float* cuboid, point3_t p, float r) {
  if (cuboid == nullptr) return 1.0f;
  // Goes through the shared table, so each call with a cuboid also replaces dp2face.
  distance_p2cuboidface(cuboid, p);
  float c = 1.0f;
  // Each face distance is reduced by r before being folded in, starting from 1, the value a null
  // cuboid also returns.
  for (float v : dp2face) c = lower(c, v - r);
  return c;
}

// ---- virtual walls ---------------------------------------------------------------------------

KA_API int is_Robot_inside_tarsa(const float* q, int n, fence_area_t area) {
  // The wall tests judge the area passed in, of which only the cuboid is read; the stored fence
  // plays no part.
  return inside(store(), fam(FamilyId::kTarsa), q, n, area);
}
KA_API int is_Robot_inside_velto(const float* q, int n, fence_area_t area) {
  return inside(store(), fam(FamilyId::kVelto), q, n, area);
}
KA_API int is_Robot_inside_quellb(const float* q, int n, fence_area_t area) {
  return inside(store(), fam(FamilyId::kQuellB), q, n, area);
}
KA_API int is_Robot_inside_nimbo(const float* q, int n, fence_area_t area) {
  return inside(store(), nimbo_member(), q, n, area);
}
KA_API int is_Robot_inside_hollo(const float* q, int n, fence_area_t area) {
  return inside(store(), fam(FamilyId::kHollo), q, n, area);
}

KA_API int is_Robot_outside_tarsa(const float* q, int n, fence_area_t area) {
  return outside(store(), fam(FamilyId::kTarsa), q, n, area);
}
KA_API int is_Robot_outside_velto(const float* q, int n, fence_area_t area) {
  return outside(store(), fam(FamilyId::kVelto), q, n, area);
}
KA_API int is_Robot_outside_quellb(const float* q, int n, fence_area_t area) {
  return outside(store(), fam(FamilyId::kQuellB), q, n, area);
}
KA_API int is_Robot_outside_nimbo(const float* q, int n, fence_area_t area) {
  return outside(store(), nimbo_member(), q, n, area);
}
KA_API int is_Robot_outside_hollo(const float* q, int n, fence_area_t area) {
  return outside(store(), fam(FamilyId::kHollo), q, n, area);
}

// ---- the fence -------------------------------------------------------------------------------

KA_API int libalgo_set_fence_para(int type, int mode_b, int mode_a, const float* joints,
                                  fence_area_t area) {
  // Stored before any check, so a fence answered with 2 or 3 is still the one that later clearance
  // calls read. Note the parameter order: mode_b comes before mode_a.
  fence_para.type = type;
  fence_para.mode_a = mode_a;
  fence_para.mode_b = mode_b;
  // Eight floats are read even for a 6-joint arm. A null pointer is stored as zeros, but the tests
  // below get the original pointer, so null is refused there and yields 1.
  for (int i = 0; i < 8; ++i) fence_para.joints[i] = joints != nullptr ? joints[i] : 0.0f;
  if (type == KA_FENCE_CUBOID) {
    // Only the shape that matches the type is replaced; a plane stored earlier survives.
    std::memcpy(fence_para.cuboid, area.cuboid, sizeof area.cuboid);
    const float* b = area.cuboid;
    // Bounds come as low, high per axis, and equal ones are rejected too: {0, 0.5, 0.2, 0.2, 0, 1}
    // returns 2 because the second axis has no extent.
    if (b[0] >= b[1] || b[2] >= b[3] || b[4] >= b[5]) return 2;
    const int n = update_ToolSpheresModel();
    const Family* f = family_for_code(store().code());
    if (f == nullptr) return 0;
    // mode_b 0 runs a wall test, with mode_a choosing keep-in (0) or keep-out (1). With mode_b 1
    // the answer is fixed by mode_a and no geometry is computed.
    if (mode_b == 0 && mode_a == 0) return inside(store(), *f, joints, n, area);
    if (mode_b == 0 && mode_a == 1) return outside(store(), *f, joints, n, area);
    if (mode_b == 1 && mode_a == 0) return 1;
    if (mode_b == 1 && mode_a == 1) return 2;
    return 0;
  }
  if (type == KA_FENCE_PLANE) {
    std::memcpy(fence_para.plane, area.plane, sizeof area.plane);
    const float* p = area.plane;
    const point3_t p1{p[0], p[1], p[2]}, p2{p[3], p[4], p[5]}, p3{p[6], p[7], p[8]};
    // Triples that isCoplanar reports are answered with 3 before any plane or model is built from
    // them.
    if (isCoplanar(p1, p2, p3)) return 3;
    const int n = update_ToolSpheresModel();
    const Family* f = family_for_code(store().code());
    if (f == nullptr) return 0;
    // Inverts the sense: relation 0 becomes 1, any non-zero relation becomes 0.
    return relation(store(), *f, joints, n, p1, p2, p3) == 0 ? 1 : 0;
  }
  // Any other type is accepted with 0 and both stored shapes stay; fence_clearance then returns 1
  // until a cuboid or plane is set.
  update_ToolSpheresModel();
  return 0;
}

KA_API fence_params_t libalgo_get_fence_para(void) {
  // Returned by value: a snapshot that later calls to the setter do not alter.
  return fence_para;
}

KA_API int libalgo_get_fence_type(void) {
  return fence_para.type;
}

KA_API int relation_of_Tarsa_and_plane(const float* q, int n, point3_t p1, point3_t p2,
                                       point3_t p3) {
  // Takes its plane from the arguments, not from the stored fence. The isCoplanar check belongs to
  // libalgo_set_fence_para, so callers must bring points that define a plane.
  return relation(store(), fam(FamilyId::kTarsa), q, n, p1, p2, p3);
}
KA_API int relation_of_Velto_and_plane(const float* q, int n, point3_t p1, point3_t p2,
                                       point3_t p3) {
  return relation(store(), fam(FamilyId::kVelto), q, n, p1, p2, p3);
}
KA_API int relation_of_QuellB_and_plane(const float* q, int n, point3_t p1, point3_t p2,
                                        point3_t p3) {
  return relation(store(), fam(FamilyId::kQuellB), q, n, p1, p2, p3);
}
KA_API int relation_of_Nimbo_and_plane(const float* q, int n, point3_t p1, point3_t p2,
                                       point3_t p3) {
  return relation(store(), nimbo_member(), q, n, p1, p2, p3);
}
KA_API int relation_of_Hollo_and_plane(const float* q, int n, point3_t p1, point3_t p2,
                                       point3_t p3) {
  return relation(store(), fam(FamilyId::kHollo), q, n, p1, p2, p3);
}

KA_API float isCollision_fence_tool(const float* q) {
  return fence_clearance(store(), q);
}

KA_API float isCollision_cuboid_fence_tool_Tarsa(const float* q) {
  // Refreshes the spheres itself, so no n is needed, but always measures against the stored
  // cuboid; use isCollision_fence_tool to follow the stored type.
  return cuboid_fence(store(), fam(FamilyId::kTarsa), q);
}
KA_API float isCollision_cuboid_fence_tool_Velto(const float* q) {
  return cuboid_fence(store(), fam(FamilyId::kVelto), q);
}
KA_API float isCollision_cuboid_fence_tool_QuellB(const float* q) {
  return cuboid_fence(store(), fam(FamilyId::kQuellB), q);
}
KA_API float isCollision_cuboid_fence_tool_Nimbo(const float* q) {
  return cuboid_fence(store(), nimbo_member(), q);
}
KA_API float isCollision_cuboid_fence_tool_Hollo(const float* q) {
  return cuboid_fence(store(), fam(FamilyId::kHollo), q);
}
KA_API float isCollision_singlefence_tool_Tarsa(const float* q) {
  // Rebuilds the plane from the nine stored floats on each call, whatever type is set.
  return plane_fence(store(), fam(FamilyId::kTarsa), q);
}
KA_API float isCollision_singlefence_tool_Velto(const float* q) {
  return plane_fence(store(), fam(FamilyId::kVelto), q);
}
KA_API float isCollision_singlefence_tool_QuellB(const float* q) {
  return plane_fence(store(), fam(FamilyId::kQuellB), q);
}
KA_API float isCollision_singlefence_tool_Nimbo(const float* q) {
  return plane_fence(store(), nimbo_member(), q);
}
KA_API float isCollision_singlefence_tool_Hollo(const float* q) {
  return plane_fence(store(), fam(FamilyId::kHollo), q);
}

}  // extern "C"
