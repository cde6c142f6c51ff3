/* Arm safety geometry: the tool envelope, the capsule and extreme-point models of every arm
 * family, self-collision clearance, virtual walls, the electronic fence and its clearance.
 *
 * The arm is modelled as capsules (segments with a radius): four short joint capsules along
 * joint axes and four or five link capsules along the links; the tool as up to five spheres
 * fixed to the flange, chained to the flange and to each other by tool segments. Every
 * clearance is in metres, positive while clear, zero or negative once two parts touch, and
 * never above 1.0.
 *
 * Model. The geometry reads the arm model of the parameter store (ka_robot_param.h): model
 * code, DH parameters (not their compensation) and the installation matrix. Families and the
 * model codes they serve: Tarsa 0; Velto 1; QuellB 3 and 10; Nimbo 5 and 8; Nimbu 6 (its
 * tests are the Nimbo members, which pick the Nimbu geometry for any code but 5 and 8);
 * Hollo 7 and 11. Codes 2, 4, 9 and every other code have no geometry: their clearances are
 * 1.0 and the fence setter reports 0.
 *
 * Joint vectors (q) hold one angle per joint of the family, machine angles in radians (the
 * DH offsets are added). A null q, or one with a non-finite angle, counts as a collision:
 * clearances are 0.0, the wall tests and the plane relation report a violation (1, 1, 0);
 * the capsule and extreme-point models then write nothing.
 *
 * Tool spheres in use: the members take n, the count update_ToolSpheresModel returned;
 * n is clamped to 0..5.
 *
 * Shared tables. Every capsule-model and extreme-point computation, the tests' own included,
 * leaves its points in process-wide tables (four and two); each test works on the points it
 * computed itself, so a table overwritten in between cannot mix two poses into one answer.
 *
 * Threads. The tool envelope, the working sphere table, the point tables and the fence record
 * are process-wide and unlocked: every function of this header must run on one thread (the
 * host control loop) or be serialised by the host, including a client thread setting the
 * envelope while the loop runs the tests. The safety switches and motion mode
 * (ka_safety_modes.h) are the only state that any thread may touch.
 */
#ifndef KA_SAFETY_H
#define KA_SAFETY_H

#include <stdint.h>

#include "ka_export.h"
#include "ka_safety_geometry.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

#define KA_TOOL_SPHERES 5 /* slots of the tool envelope */

/* One tool sphere: radius and centre in the flange frame. */
typedef struct tool_sphere_t {
  float radius; /* m; a slot with |radius| <= 1e-6 holds no sphere */
  float x;
  float y;
  float z;
} tool_sphere_t;

/* Tool segments made by a capsule model: their count and radii (entries past the count 0). */
typedef struct tool_segment_info_t {
  int32_t n_tool_segments;
  float tool_segment_radius[5];
} tool_segment_info_t;

/* The fence's area: the box (KA_CUBOID_WORDS floats) and three points of the plane. */
typedef struct fence_area_t {
  float cuboid[6]; /* x_min, x_max, y_min, y_max, z_min, z_max, base frame */
  float plane[9];  /* p1, p2, p3 as x, y, z each */
} fence_area_t;

/* Fence types. Any other value is stored and disables every fence test. */
enum { KA_FENCE_CUBOID = 0, KA_FENCE_PLANE = 1 };

/* The electronic fence. All zero before the first set: a box with every bound 0. */
typedef struct fence_params_t {
  int32_t type;
  float cuboid[6];
  float plane[9];
  int32_t mode_a; /* box check: 0 keep-in, 1 keep-out (third argument of the setter) */
  int32_t mode_b; /* box check: 0 check the pose, 1 fixed code (second argument) */
  float joints[8];
} fence_params_t;

/* ---- tool envelope ---------------------------------------------------------------------- */

/* Stores *sphere in slot index (0..4). Another index or a null sphere is ignored. */
KA_API void libalgo_set_tool_envelope(int index, const tool_sphere_t* sphere);
/* Writes slot index as it was set. Another index or a null out: nothing written. */
KA_API void libalgo_get_tool_envelope(int index, tool_sphere_t* out);
/* Refreshes the working sphere table that the tests read: the configured spheres
 * (|radius| > 1e-6) are copied in index order into slots 0..n-1, each radius as its absolute
 * value, and n is returned (0..5). Slots n..4 keep what they held. */
KA_API int update_ToolSpheresModel(void);

/* ---- capsule models ------------------------------------------------------------------------ */

/* Joint capsules, link capsules, tool sphere centres and tool segments for q and n spheres of
 * the working table, in the base frame (installation applied), into the shared point tables;
 * returns the tool segments made. The first tool segment follows the family's link capsules
 * (4 for Tarsa, Velto, Hollo; 5 for QuellB, Nimbo, Nimbu). */
KA_API tool_segment_info_t calc_all_end_points_Tarsa(const float* q, int n);
KA_API tool_segment_info_t calc_all_end_points_Velto(const float* q, int n);
KA_API tool_segment_info_t calc_all_end_points_QuellB(const float* q, int n);
KA_API tool_segment_info_t calc_all_end_points_Nimbo(const float* q, int n);
KA_API tool_segment_info_t calc_all_end_points_Nimbu(const float* q, int n);
KA_API tool_segment_info_t calc_all_end_points_Hollo(const float* q, int n);

/* The three extreme-point pairs and the tool sphere centres of the keep-in wall test. */
KA_API void calc_joint_points_Tarsa(const float* q, int n);
KA_API void calc_joint_points_Velto(const float* q, int n);
KA_API void calc_joint_points_QuellB(const float* q, int n);
KA_API void calc_joint_points_Nimbo(const float* q, int n);
KA_API void calc_joint_points_Nimbu(const float* q, int n);
KA_API void calc_joint_points_Hollo(const float* q, int n);

/* ---- self-collision ---------------------------------------------------------------------- */

/* Self-collision clearance of the loaded model at q, tool spheres refreshed first. */
KA_API float isCollision_self_tool(const float* q);
/* The same for a family with n spheres of the working table. */
KA_API float isCollision_self_tool_Tarsa(const float* q, int n);
KA_API float isCollision_self_tool_Velto(const float* q, int n);
KA_API float isCollision_self_tool_QuellB(const float* q, int n);
KA_API float isCollision_self_tool_Nimbo(const float* q, int n);
KA_API float isCollision_self_tool_Hollo(const float* q, int n);

/* ---- virtual walls (the box of area) ---------------------------------------------------- */

/* Keep-in: 0 when the arm's extreme points and every tool sphere lie inside the box (bounds
 * included), else 1. */
KA_API int is_Robot_inside_tarsa(const float* q, int n, fence_area_t area);
KA_API int is_Robot_inside_velto(const float* q, int n, fence_area_t area);
KA_API int is_Robot_inside_quellb(const float* q, int n, fence_area_t area);
KA_API int is_Robot_inside_nimbo(const float* q, int n, fence_area_t area);
KA_API int is_Robot_inside_hollo(const float* q, int n, fence_area_t area);
/* Keep-out: 1 when the keep-in test finds the whole arm inside; else 0 when the measured
 * capsules, tool spheres and tool segments lie outside the box and clear of it, 1 otherwise.
 * A capsule touches the box when its gap to an edge is below 1e-6 m, it meets a face or one of
 * its end spheres touches the box; a sphere when its gap to the nearest face is below 1e-6 m or
 * its centre lies inside the box.
 * The base link capsules 0 and 1 and joint capsule 0 are not tested. */
KA_API int is_Robot_outside_tarsa(const float* q, int n, fence_area_t area);
KA_API int is_Robot_outside_velto(const float* q, int n, fence_area_t area);
KA_API int is_Robot_outside_quellb(const float* q, int n, fence_area_t area);
KA_API int is_Robot_outside_nimbo(const float* q, int n, fence_area_t area);
KA_API int is_Robot_outside_hollo(const float* q, int n, fence_area_t area);
/* 0 when the segment p0-p1 meets the surface of the box, else 1. */
KA_API int check_intersection(point3_t p0, point3_t p1, fence_area_t area);

/* ---- the electronic fence ---------------------------------------------------------------- */

/* Stores the fence (type, both mode words and joints[0..7] first; then the box for type 0,
 * the plane for type 1, the other kept) and checks joints against it:
 *  type 0: 2 empty box (a minimum not below its maximum); a model without geometry 0; by
 *          (mode_b, mode_a): (0, 0) keep-in test, (0, 1) keep-out test (0 passed, 1 failed),
 *          (1, 0) 1, (1, 1) 2, any other pair 0;
 *  type 1: 3 when the points span no plane; a model without geometry 0; 0 when the arm lies
 *          wholly on one side and clear, 1 when it crosses or touches the plane;
 *  any other type: 0.
 * Note the order: mode_b comes before mode_a. A null joints pointer stores zero joints and
 * counts, like a non-finite one, as a pose that fails every check. */
KA_API int libalgo_set_fence_para(int type, int mode_b, int mode_a, const float* joints,
                                  fence_area_t area);
KA_API fence_params_t libalgo_get_fence_para(void);
KA_API int libalgo_get_fence_type(void);
/* +1 or -1 when every joint capsule, link capsule and tool sphere is clear of the plane
 * through p1, p2, p3 on that side; 0 when one crosses or touches it. */
KA_API int relation_of_Tarsa_and_plane(const float* q, int n, point3_t p1, point3_t p2,
                                       point3_t p3);
KA_API int relation_of_Velto_and_plane(const float* q, int n, point3_t p1, point3_t p2,
                                       point3_t p3);
KA_API int relation_of_QuellB_and_plane(const float* q, int n, point3_t p1, point3_t p2,
                                        point3_t p3);
KA_API int relation_of_Nimbo_and_plane(const float* q, int n, point3_t p1, point3_t p2,
                                       point3_t p3);
KA_API int relation_of_Hollo_and_plane(const float* q, int n, point3_t p1, point3_t p2,
                                       point3_t p3);

/* Fence clearance of the loaded model at q against the stored fence: unsigned, measured to the
 * box surface or to the plane from either side. Box: joint capsules 1-3, the tool spheres, the
 * links from 2 on and the tool segments (capsules by their ends and the twelve edges). Plane:
 * joint capsules 0-3, the tool spheres and the links from 1 on, by their ends. 1.0 for fence
 * types other than 0 and 1; a stored plane whose points span no plane gives 1.0. */
KA_API float isCollision_fence_tool(const float* q);
KA_API float isCollision_cuboid_fence_tool_Tarsa(const float* q);
KA_API float isCollision_cuboid_fence_tool_Velto(const float* q);
KA_API float isCollision_cuboid_fence_tool_QuellB(const float* q);
KA_API float isCollision_cuboid_fence_tool_Nimbo(const float* q);
KA_API float isCollision_cuboid_fence_tool_Hollo(const float* q);
KA_API float isCollision_singlefence_tool_Tarsa(const float* q);
KA_API float isCollision_singlefence_tool_Velto(const float* q);
KA_API float isCollision_singlefence_tool_QuellB(const float* q);
KA_API float isCollision_singlefence_tool_Nimbo(const float* q);
KA_API float isCollision_singlefence_tool_Hollo(const float* q);

KA_EXTERN_C_END

#include <stddef.h>
KA_STATIC_ASSERT(sizeof(tool_sphere_t) == 16 && sizeof(tool_segment_info_t) == 24 &&
                     sizeof(fence_area_t) == 60 && sizeof(fence_params_t) == 104,
                 "safety record sizes");
KA_STATIC_ASSERT(offsetof(fence_params_t, cuboid) == 4 && offsetof(fence_params_t, plane) == 28 &&
                     offsetof(fence_params_t, mode_a) == 64 &&
                     offsetof(fence_params_t, mode_b) == 68 &&
                     offsetof(fence_params_t, joints) == 72 && offsetof(fence_area_t, plane) == 24,
                 "fence record layout");

#endif
