// The geometry engine of the safety layer: one descriptor per arm family and one procedure
// for every capsule model, extreme-point model, self-collision scan, wall test, plane relation
// and fence clearance. The exported per-family names are thin wrappers over it.
//
// Everything here is a pure function of its arguments: the arm model record is passed in by
// const reference, the tool spheres as a span, and the results come back in caller-owned records,
// so two arms can be evaluated at once on two threads. Only the exports publish results into the
// process-wide point tables.
#pragma once

#include <cstdint>

#include "ka_model.hpp"
#include "ka_robot_param.h"
#include "ka_safety.h"

namespace ka::safety {

// The geometry reads of the arm model its DH parameters (without their compensation: the
// capsule frames are the nominal ones) and its installation matrix; the family is chosen by
// the caller, from the model code.
using ArmModel = ka::kin::Model;

// A coordinate of a capsule end: c + k * P[joint - 1] with P the DH array d or a.
struct Term {
  enum Param : uint8_t { kConst, kD, kA };
  float c;
  float k;
  Param param;
  uint8_t joint;
};

struct FramePoint {
  Term x, y, z;
};

struct JointCapsuleSpec {
  uint8_t frame;  // 1..N
  uint8_t axis;   // 0 x, 1 y, 2 z
  float a, b;     // coordinates of ends A and B along the axis
};

struct LinkCapsuleSpec {
  uint8_t frame;  // 0 = installation frame, else 1..N
  FramePoint a, b;
};

struct ExtremePairSpec {
  uint8_t frame;
  point3_t a, b;
};

constexpr int kJointCapsules = 4;
constexpr int kMaxLinks = 5;
constexpr int kMaxSegments = KA_TOOL_SPHERES;
constexpr int kExtremePairs = 3;

// Which parts the tests measure against which: arms with the same number of links mostly
// share one set.
struct PartPairs {
  // Self-collision pairs: per link, the joint capsules it is tested against (bit m); the
  // links tested against the tool segments (bit l); link-link pairs tested last.
  uint8_t link_vs_joint[kMaxLinks];
  uint8_t links_vs_segments;
  uint8_t extra_pairs;
  uint8_t extra_pair[5][2];
  // Links measured against a box (fence clearance and keep-out wall) and against a plane.
  uint8_t box_links;
  uint8_t plane_links;
};

// One arm family.
struct Family {
  const char* name;
  int joints;     // N: 6 or 7
  bool modified;  // DH convention
  int links;      // L: 4 or 5
  JointCapsuleSpec joint_capsule[kJointCapsules];
  LinkCapsuleSpec link_capsule[kMaxLinks];
  ExtremePairSpec extreme[kExtremePairs];
  float joint_radius[kJointCapsules];
  float link_radius[kMaxLinks];
  PartPairs pairs;
};

enum class FamilyId { kTarsa, kVelto, kQuellB, kNimbo, kNimbu, kHollo };
const Family& family(FamilyId id);

// The family whose geometry serves a model code, or null for a code without geometry.
const Family* family_for_code(int32_t code);
// The geometry of the Nimbo members, which serve codes 5, 6 and 8: Nimbo for 5 and 8,
// Nimbu for any other code.
const Family& nimbo_member_geometry(int32_t code);

// Tool spheres in use: working slots 0..n-1.
struct Spheres {
  const tool_sphere_t* s;
  int n;
};

// Positions of every part for one joint vector, base frame.
struct CapsuleModel {
  point3_t ja[kJointCapsules], jb[kJointCapsules];
  point3_t centre[KA_TOOL_SPHERES];
  point3_t la[kMaxLinks + kMaxSegments], lb[kMaxLinks + kMaxSegments];
  int n_spheres;
  tool_segment_info_t segments;
};

struct ExtremeModel {
  point3_t lo[kExtremePairs], hi[kExtremePairs];
  point3_t centre[KA_TOOL_SPHERES];
  int n_spheres;
};

// q: N finite angles (the caller screens them with joints_ok).
bool joints_ok(const Family& f, const float* q);
void capsule_model(const Family& f, const ArmModel& m, const float* q, Spheres sp,
                   CapsuleModel& out);
void extreme_points(const Family& f, const ArmModel& m, const float* q, Spheres sp,
                    ExtremeModel& out);

// Tests on a computed model (sp: the same spheres the model was computed with).
float self_clearance(const Family& f, const CapsuleModel& cm, Spheres sp);
int keep_in(const ExtremeModel& em, Spheres sp, const float* cuboid);
int keep_out(const Family& f, const CapsuleModel& cm, const ExtremeModel& em, Spheres sp,
             const float* cuboid);
int plane_relation(const Family& f, const CapsuleModel& cm, Spheres sp, const plane_t& plane);
float box_clearance(const Family& f, const CapsuleModel& cm, Spheres sp, const float* cuboid);
float plane_clearance(const Family& f, const CapsuleModel& cm, Spheres sp, const plane_t& plane);

// ---- on the process-wide tool envelope and fence -----------------------------------------
// The twins of isCollision_self_tool and isCollision_fence_tool for a given arm model: they
// refresh the working sphere table, read the stored fence and publish the point tables exactly
// as the exports do (which pass the parameter store's instance). For the speed supervisor and
// any caller that holds its own model record; the single-thread contract of ka_safety.h holds.
float self_collision_clearance(const ArmModel& m, const float* q);
float fence_clearance(const ArmModel& m, const float* q);

}  // namespace ka::safety
