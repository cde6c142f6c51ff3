/* armclient: motion. Joint, linear, offset, spline, circular and joint-to-pose moves with an
 * optional wait for the end of the motion; streamed targets; jog steps; stop, pause,
 * continue and trajectory deletion; teach (jog) motion and the teach frame; the current
 * trajectory.
 *
 * Units: joints in degrees, positions in metres, Euler angles in radians. A pose is sent
 * with its quaternion (streamed commands only) when w^2 + x^2 + y^2 + z^2 lies strictly
 * between 0.99 and 1.1, otherwise with its Euler angles.
 *
 * block: 0 returns once the controller accepted the move; any other value waits for the
 * end of the motion (in thread mode 0: at most block one-second reads of the completion).
 * Before a waiting move is sent, completions already queued for the arm are discarded, so
 * an old completion never ends a new move; waiting moves of one arm run one after another.
 * Every wait ends with -1 as soon as the connection is lost, the arm is deleted or the
 * library is destroyed.
 *
 * Results besides those of every command: 1 the controller refused the move, or reported
 * that it failed; -4 the motion ended on another device or with a connected trajectory
 * pending; -5 thread mode 0: no completion for the arm within block tries; -6 the arm is
 * idle and no completion can be read (ka_movec: a trajectory_connect other than 0 or 1). */
#ifndef KA_MOTION_H
#define KA_MOTION_H

#include "armclient.h"

KA_EXTERN_C_BEGIN

typedef enum ka_trajectory_type_t {
  KA_TRAJECTORY_NONE = 0,
  KA_TRAJECTORY_MOVEJ = 1,
  KA_TRAJECTORY_MOVEL = 2,
  KA_TRAJECTORY_MOVEC = 3,
  KA_TRAJECTORY_MOVES = 4,
  KA_TRAJECTORY_RE_TRAJECTORY = 5
} ka_trajectory_type_t;

/* Streamed joint target: joint holds dof values; expand is the expansion axis target. */
typedef struct ka_movej_canfd_mode_t {
  const float* joint;
  float expand;
  bool follow;
  int trajectory_mode;
  int radio;
} ka_movej_canfd_mode_t;

typedef struct ka_movep_canfd_mode_t {
  pose_t pose;
  bool follow;
  int trajectory_mode;
  int radio;
} ka_movep_canfd_mode_t;

/* Moves. joint holds dof values. */
KA_API int ka_movej(ka_robot_handle_t* handle, const float* joint, int v, int r,
                    int trajectory_connect, int block);
KA_API int ka_movej_block(ka_robot_handle_t* handle, const float* joint, int v, int r,
                          int trajectory_connect, int block);
KA_API int ka_movej_nblock(ka_robot_handle_t* handle, const float* joint, int v, int r,
                           int trajectory_connect, int block);
KA_API int ka_movel(ka_robot_handle_t* handle, pose_t pose, int v, int r, int trajectory_connect,
                    int block);
KA_API int ka_movel_block(ka_robot_handle_t* handle, pose_t pose, int v, int r,
                          int trajectory_connect, int block);
KA_API int ka_movel_nblock(ka_robot_handle_t* handle, pose_t pose, int v, int r,
                           int trajectory_connect, int block);
KA_API int ka_movel_offset(ka_robot_handle_t* handle, pose_t offset, int v, int r,
                           int trajectory_connect, int frame_type, int block);
KA_API int ka_movel_offset_block(ka_robot_handle_t* handle, pose_t offset, int v, int r,
                                 int trajectory_connect, int frame_type, int block);
KA_API int ka_movel_offset_nblock(ka_robot_handle_t* handle, pose_t offset, int v, int r,
                                  int trajectory_connect, int frame_type, int block);
KA_API int ka_moves(ka_robot_handle_t* handle, pose_t pose, int v, int r, int trajectory_connect,
                    int block);
KA_API int ka_moves_block(ka_robot_handle_t* handle, pose_t pose, int v, int r,
                          int trajectory_connect, int block);
KA_API int ka_moves_nblock(ka_robot_handle_t* handle, pose_t pose, int v, int r,
                           int trajectory_connect, int block);
KA_API int ka_movec(ka_robot_handle_t* handle, pose_t via, pose_t to, int v, int r, int loop,
                    int trajectory_connect, int block);
KA_API int ka_movec_block(ka_robot_handle_t* handle, pose_t via, pose_t to, int v, int r, int loop,
                          int trajectory_connect, int block);
KA_API int ka_movec_nblock(ka_robot_handle_t* handle, pose_t via, pose_t to, int v, int r, int loop,
                           int trajectory_connect, int block);
KA_API int ka_movej_p(ka_robot_handle_t* handle, pose_t pose, int v, int r, int trajectory_connect,
                      int block);
KA_API int ka_movej_p_block(ka_robot_handle_t* handle, pose_t pose, int v, int r,
                            int trajectory_connect, int block);
KA_API int ka_movej_p_nblock(ka_robot_handle_t* handle, pose_t pose, int v, int r,
                             int trajectory_connect, int block);

/* Streamed targets: no reply is awaited; 0 once sent. They may be called from the library's
 * callbacks (a real-time callback that streams the next target). */
KA_API int ka_movej_canfd(ka_robot_handle_t* handle, ka_movej_canfd_mode_t mode);
KA_API int ka_movep_canfd(ka_robot_handle_t* handle, ka_movep_canfd_mode_t mode);
KA_API int ka_movej_follow(ka_robot_handle_t* handle, const float* joint);
KA_API int ka_movep_follow(ka_robot_handle_t* handle, pose_t pose);

/* Steps: joint step in degrees, position step in metres, orientation step in radians; type
 * 0, 1, 2 for x, y, z. */
KA_API int ka_set_joint_step(ka_robot_handle_t* handle, int joint, int v, int block, float step);
KA_API int ka_set_joint_step_block(ka_robot_handle_t* handle, int joint, int v, int block,
                                   float step);
KA_API int ka_set_joint_step_nblock(ka_robot_handle_t* handle, int joint, int v, int block,
                                    float step);
KA_API int ka_set_pos_step(ka_robot_handle_t* handle, int type, int v, int block, float step);
KA_API int ka_set_pos_step_block(ka_robot_handle_t* handle, int type, int v, int block, float step);
KA_API int ka_set_pos_step_nblock(ka_robot_handle_t* handle, int type, int v, int block,
                                  float step);
KA_API int ka_set_ort_step(ka_robot_handle_t* handle, int type, int v, int block, float step);
KA_API int ka_set_ort_step_block(ka_robot_handle_t* handle, int type, int v, int block, float step);
KA_API int ka_set_ort_step_nblock(ka_robot_handle_t* handle, int type, int v, int block,
                                  float step);

/* Stop, pause, continue, trajectory deletion, teach motion and the teach frame. */
KA_API int ka_set_arm_slow_stop(ka_robot_handle_t* handle);
KA_API int ka_set_arm_stop(ka_robot_handle_t* handle);
KA_API int ka_set_arm_pause(ka_robot_handle_t* handle);
KA_API int ka_set_arm_continue(ka_robot_handle_t* handle);
KA_API int ka_set_delete_current_trajectory(ka_robot_handle_t* handle);
KA_API int ka_set_arm_delete_trajectory(ka_robot_handle_t* handle);
KA_API int ka_set_joint_teach(ka_robot_handle_t* handle, int joint, int direction, int v);
KA_API int ka_set_pos_teach(ka_robot_handle_t* handle, int type, int direction, int v);
KA_API int ka_set_ort_teach(ka_robot_handle_t* handle, int type, int direction, int v);
KA_API int ka_set_stop_teach(ka_robot_handle_t* handle);
KA_API int ka_set_teach_frame(ka_robot_handle_t* handle, int frame_type);
KA_API int ka_get_teach_frame(ka_robot_handle_t* handle, int* frame_type);

/* The running trajectory: type (ka_trajectory_type_t) and data, at most KA_MAX_DOF values:
 * joints in degrees, or a pose [x, y, z (metres), ex, ey, ez (radians)]. While the arm is
 * idle the number of joint values becomes the arm's dof. On failure nothing is written. */
KA_API int ka_get_arm_current_trajectory(ka_robot_handle_t* handle, int* type, float* data);
KA_API int parse_ka_get_arm_current_trajectory(ka_robot_handle_t* handle, const char* reply,
                                               int* type, float* data);

/* A trajectory-state message: 1 the motion succeeded, 0 it failed, -3 it does not parse or
 * lacks a member (device and trajectory_connect are written only when both are valid). */
KA_API int parse_ka_move_command(const char* message, int* device, int* trajectory_connect);
/* Thread mode 0 completion wait: tries one-second reads for the completion of device. */
KA_API int ka_movecmd_singlemode_parse(ka_robot_handle_t* handle, int tries, int device);

KA_EXTERN_C_END

#endif
