/* Pose services: conversions between Euler angles, poses and 4x4 transforms, expression of a
 * pose in or out of a work frame, offset moves in the work or tool frame, the rotation of the
 * tool pose of given joints about a frame axis and its move along the tool axes. They keep no
 * state and read the tool, work and installation frames of the robot parameter store.
 * Metres and radians except where an argument says degrees. Frame selector: 0 = work frame,
 * 1 = tool frame. Threads: as the parameter store (callers serialise against its setters).
 */
#ifndef KA_POSE_OPS_H
#define KA_POSE_OPS_H

#include <stdint.h>

#include "ka_export.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

KA_API matrix4_t algo_euler_to_matrix(float ex, float ey, float ez);
/* From the position and the Euler angles (the quaternion is not read). */
KA_API matrix4_t algo_pose_to_matrix(pose_t pose);
KA_API pose_t algo_matrix_to_pose(matrix4_t m);
/* Pose of M * T(P), and of M^-1 * T(P). */
KA_API pose_t algo_base_to_workframe(matrix4_t m, pose_t pose);
KA_API pose_t algo_workframe_to_base(matrix4_t m, pose_t pose);
/* offset: dx, dy, dz (m), then drx, dry, drz (degrees), applied x then y then z. Frame 0 adds
 * the translation as given and turns about the work frame's axes; frame 1 moves and turns
 * along P's own (tool) axes. Any other frame keeps the orientation and gives position 0. A
 * null offset returns P unchanged. */
KA_API pose_t algo_pose_move(const float* offset, int32_t frame, pose_t pose);
/* Tool pose of the joints (degrees) turned by angle (degrees) about an axis of `frame`:
 * axis code 1 = x, 2 = y, 3 = z, any other code turns nothing. */
KA_API pose_t algo_rotate_move(const float* joints_deg, int32_t axis_code, float angle_deg,
                               pose_t frame);
/* Tool pose of the joints (degrees) moved by dx, dy, dz (m) along the tool axes, in the work
 * frame (installation included, as forward_kinematics). */
KA_API pose_t algo_cartesian_tool(const float* joints_deg, float dx, float dy, float dz);

KA_EXTERN_C_END

#endif
