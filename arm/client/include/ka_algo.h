/* armclient: the algorithm bridge. The local algorithm library (kinematics, limits,
 * singularities, self-collision, pose conversions) keeps one arm model per process, in
 * metres and radians; the client keeps one model per arm handle, in degrees. These functions
 * load an arm's model into the library and compute there in client units.
 *
 * Units: joint positions and their limits, installation angles, DH twists and offsets in
 * degrees; joint speeds in degrees per second, accelerations in degrees per second squared;
 * lengths and frame positions in metres; frame and pose Euler angles in radians. Joint arrays
 * hold the library's current joint count of values (at most KA_RECORD_JOINTS for the client
 * arrays of 7 values, 8 for the ones that say so).
 *
 * Handle-based functions load the arm's model first (ka_algo_arm_state_set) and compute on
 * it; the others use whatever model the library holds. A null handle loads nothing.
 * Int-returning handle-based functions return -1 when the handle is not a tabled arm or
 * when the library refuses the arm's model or sensor code; pose-returning ones then return
 * the all-zero pose on a refused model, and compute with the model held before for an
 * unknown handle. Loading every parameter of the arm (ka_algo_init_sys_data resets the
 * library first) replaces whatever was set directly in the library before.
 *
 * Threads: every function here that reads or writes the library's model holds one internal
 * lock for its whole work, a handle-based one for its load and its computation together, so
 * two threads computing for two arms never mix their models. Direct calls into the
 * algorithm library's own functions are not covered by that lock. */
#ifndef KA_ALGO_H
#define KA_ALGO_H

#include <sys/time.h>

#include "armclient.h"
#include "ka_safety.h"

KA_EXTERN_C_BEGIN

/* ---- records ----------------------------------------------------------------------------- */

/* Arguments of the inverse kinematics wrappers. */
typedef struct ka_inverse_kinematics_params_t {
  float q_in[KA_RECORD_JOINTS]; /* reference joints, degrees */
  pose_t q_pose;                /* target of the tool centre point in the current work frame */
  uint8_t flag;                 /* 0: orientation from the quaternion, 1: from the Euler angles */
} ka_inverse_kinematics_params_t;

/* Every closed-form solution of one target (six-joint models). */
typedef struct ka_inverse_kinematics_all_result_t {
  int32_t result;      /* 0 solved; 1 no solution; -1 reference outside its limits, unknown arm or
                          refused model; -2 quaternion norm out of range; -3 not a six-joint model */
  int32_t num;         /* solutions stored (0 unless result is 0) */
  float q_ref[8];      /* reference, degrees */
  float q_solve[8][8]; /* row i = solution i, degrees, joint-count entries each */
} ka_inverse_kinematics_all_result_t;

typedef quat_t quaternion_t; /* w, x, y, z */

/* The arm's state as "get_current_arm_state" reports it. */
typedef struct ka_current_arm_state_t {
  pose_t pose;                    /* tool pose; the quaternion computed from the Euler angles */
  float joint[KA_RECORD_JOINTS];  /* degrees, dof entries written */
  uint8_t err_len;                /* entries of err */
  int32_t err[KA_ITEM_ARRAY_MAX]; /* error codes as received */
} ka_current_arm_state_t;

/* ---- process-wide values ----------------------------------------------------------------- */

/* Installation angles last given to ka_algo_set_angle, radians. */
KA_API extern float angleU;
KA_API extern float angleV;
KA_API extern float angleH;
/* 1 until ka_algo_set_redundant_parameter_traversal_mode is called: while 1, each
 * ka_algo_inverse_kinematics searches the seven-joint arm angle over its whole range. */
KA_API extern uint8_t defaut_traversal_mode;
/* Shortest and longest time of invoke_inverse_kinematics_with_judgment_overspeed, ms. Read
 * them while no inverse kinematics runs. */
KA_API extern double invoke_inverse_time_total_min;
KA_API extern double invoke_inverse_time_total_max;

/* ---- model state and parameters ------------------------------------------------------- */

/* Loads the arm's model code, force type, installation angles, tool and work frames, joint
 * limits and DH into the library, in that order. A handle that is not tabled logs a warning
 * (when not null) and changes nothing. */
KA_API void ka_algo_arm_state_set(ka_robot_handle_t* handle);
/* Resets the library and loads the model of the client model code (4 loads library code 10;
 * 9 and unknown codes load 0) and force type (outside 0-3: 0). 0, or -1 when the library
 * refuses the pair. */
KA_API int ka_algo_init_sys_data(int arm_model, int force_type);
KA_API const char* ka_algo_version(void);

KA_API void ka_algo_set_angle(float x, float y, float z);
/* Nothing unless all three pointers are non-null. */
KA_API void ka_algo_get_angle(float* x, float* y, float* z);
/* true: search the whole seven-joint arm-angle range, false: near the current arm angle;
 * from then on ka_algo_inverse_kinematics no longer selects the whole range itself. */
KA_API void ka_algo_set_redundant_parameter_traversal_mode(bool traversal);

/* Frames: position and Euler angles (and, for the tool, payload mass and centre of mass);
 * name and quaternion are neither sent nor filled. Null: nothing. */
KA_API void ka_algo_set_toolframe(const ka_frame_t* frame);
KA_API void ka_algo_get_curr_toolframe(ka_frame_t* frame);
KA_API void ka_algo_set_workframe(const ka_frame_t* frame);
KA_API void ka_algo_get_curr_workframe(ka_frame_t* frame);

/* Joint limits, joint-count values (getters: nothing for a null pointer). */
KA_API void ka_algo_set_joint_max_limit(const float* q);
KA_API void ka_algo_get_joint_max_limit(float* q);
KA_API void ka_algo_set_joint_min_limit(const float* q);
KA_API void ka_algo_get_joint_min_limit(float* q);
KA_API void ka_algo_set_joint_max_speed(const float* v);
KA_API void ka_algo_get_joint_max_speed(float* v);
KA_API void ka_algo_set_joint_max_acc(const float* a);
KA_API void ka_algo_get_joint_max_acc(float* a);
/* -1 at the first of joints 1 to min(dof, 7) outside its limits (a limit itself is within;
 * a joint that is not a number is not), and for a null q; else 0. */
KA_API int ka_algo_judgment_overpos(const float* q);

/* DH: entries 0 to 6 of each array cross; the eighth is sent and returned as 0. */
KA_API dh_params_t ka_algo_get_dh(void);
KA_API void ka_algo_set_dh(dh_params_t dh);

/* Adapters: the one place where client units become the library's. */
KA_API void invoke_libalgo_init(void);
KA_API int invoke_libalgo_set_robot_type(int type, int sensor);
KA_API void invoke_libalgo_set_robot_install_angle(float x, float y, float z);
KA_API void invoke_libalgo_get_robot_install_angle(float* x, float* y, float* z);
KA_API void invoke_libalgo_set_tool_cs_params(const ka_frame_t* frame);
KA_API void invoke_libalgo_get_tool_cs_params(ka_frame_t* frame);
KA_API void invoke_libalgo_set_work_cs_params(const ka_frame_t* frame);
KA_API void invoke_libalgo_get_work_cs_params(ka_frame_t* frame);
KA_API void invoke_libalgo_set_jointlim_max(const float* q);
KA_API void invoke_libalgo_get_jointlim_max(float* q);
KA_API void invoke_libalgo_set_jointlim_min(const float* q);
KA_API void invoke_libalgo_get_jointlim_min(float* q);
KA_API void invoke_libalgo_set_joint_vel_maxlim(const float* v);
KA_API void invoke_libalgo_get_joint_vel_maxlim(float* v);
KA_API void invoke_libalgo_set_joint_acc_maxlim(const float* a);
KA_API void invoke_libalgo_get_joint_acc_maxlim(float* a);
KA_API int invoke_libalgo_set_dh_params(dh_params_t dh);
KA_API void invoke_libalgo_set_control_loop_period(float seconds);
/* The time of day, no time zone; 0 or -1 (null tv). */
KA_API int get_time_of_day(struct timeval* tv);

/* ---- kinematics ------------------------------------------------------------------------ */

/* 0 solved (q_out: joint-count values, degrees); 1 no solution; -1 a reference joint outside
 * its limits (or see the handle rule above); -2 flag 0 and a quaternion norm not strictly
 * between 0.99 and 1.1 (nothing loaded, nothing written). */
KA_API int ka_algo_inverse_kinematics(ka_robot_handle_t* handle, float* q_out,
                                      ka_inverse_kinematics_params_t params);
KA_API int invoke_inverse_kinematics(const float* q_ref, const pose_t* pose, float* q_out,
                                     uint8_t flag);
KA_API ka_inverse_kinematics_all_result_t
ka_algo_inverse_kinematics_all(ka_robot_handle_t* handle, ka_inverse_kinematics_params_t params);
KA_API ka_inverse_kinematics_all_result_t invoke_inverse_kinematics_all(const float* q_ref,
                                                                        const pose_t* pose,
                                                                        uint8_t flag);
/* Row of the cheapest in-limit solution by sum of weight[j] (q - q_ref)^2 in radians, or -1. */
KA_API int ka_algo_ikine_select_ik_solve(const float* weight,
                                         ka_inverse_kinematics_all_result_t all);
KA_API int invoke_ikine_select_ik_solve(const float* weight,
                                        const ka_inverse_kinematics_all_result_t* all);
/* inverse_kinematics with the library's mode byte, timed; then the joint step check. */
KA_API int invoke_inverse_kinematics_with_judgment_overspeed(const float* q_ref, const pose_t* pose,
                                                             float* q_out, uint8_t mode);
KA_API int invoke_joint_overspeed_judgment(const float* q1, const float* q2, float ratio);

/* Tool centre point in the current work frame; a null joint pointer gives the zero pose. */
KA_API pose_t ka_algo_forward_kinematics(ka_robot_handle_t* handle, const float* joint);
KA_API pose_t invoke_forward_kinematics(const float* joint);
/* ka_algo_forward_kinematics on the library's current model, as a matrix. */
KA_API matrix4_t Forward_Kinematics_e(const float* joint);
/* Flange in the arm base, no installation, tool or work frame. */
KA_API matrix4_t invoke_forward_kinematics_e(const float* joint);

/* Six-joint models only (-1 otherwise): 0, or 1 + the first offending joint (1 for a null
 * joint vector). */
KA_API int ka_algo_ikine_check_joint_position_limit(const float* q);
KA_API int ka_algo_ikine_check_joint_velocity_limit(const float* q1, const float* q2, float t);

/* Velto arm angle (degrees): 0, -1 not a Velto model, -2 null q or arm_angle. */
KA_API int ka_algo_calculate_arm_angle_from_config_velto(const float* q, float* arm_angle);
/* 0 solved; -1 or -2 no solution (q_out then holds the reference); -3 not a seven-joint
 * (ka_algo_) or not a Velto (invoke_) model, nothing written. */
KA_API int ka_algo_inverse_kinematics_velto_for_arm_angle(float* q_out, float arm_angle,
                                                          ka_inverse_kinematics_params_t params);
KA_API int invoke_inverse_kinematics_velto_for_arm_angle(float* q_out, float arm_angle,
                                                         ka_inverse_kinematics_params_t params);

/* -1 when the smallest singular value of the flange Jacobian is at most |threshold| (capped
 * at 1), 0 otherwise, -2 when the decomposition fails. */
KA_API int ka_algo_universal_singularity_analyse(const float* q, float threshold);
/* Six-joint models (-4 otherwise): 0, -1 shoulder, -2 elbow, -3 wrist; distance (when not
 * null) receives the wrist centre's distance from the first axis, m. */
KA_API int ka_algo_kin_robot_singularity_analyse(const float* q, float* distance);
KA_API void ka_algo_kin_set_singularity_thresholds(float elbow, float wrist, float shoulder);
KA_API void ka_algo_kin_get_singularity_thresholds(float* elbow, float* wrist, float* shoulder);
KA_API void ka_algo_kin_singularity_thresholds_init(void);

/* Tool envelope slots 0 to 4 (the library ignores other indexes). */
KA_API void ka_algo_set_tool_envelope(int index, tool_sphere_t sphere);
KA_API void ka_algo_get_tool_envelope(int index, tool_sphere_t* sphere);
/* 1 when a joint is outside its limits or the self-collision clearance is below 1e-5, else 0. */
KA_API int ka_algo_safety_robot_self_collision_detection(const float* q);

/* ---- pose and frame conversions ---------------------------------------------------------- */

KA_API quaternion_t ka_algo_euler2quaternion(euler_t e);
KA_API euler_t ka_algo_quaternion2euler(quaternion_t q);
KA_API matrix4_t ka_algo_euler2matrix(euler_t e);
/* From position and Euler angles; the quaternion is not read. */
KA_API matrix4_t ka_algo_pos2matrix(pose_t p);
KA_API pose_t ka_algo_matrix2pos(matrix4_t m);
/* work: the base-to-work matrix (the inverse of the work frame's pose matrix). */
KA_API pose_t ka_algo_base2workframe(matrix4_t work, pose_t p);
KA_API pose_t ka_algo_workframe2base(matrix4_t work, pose_t p);

/* Tool centre point pose to flange pose with the arm's tool and work frames (read from the
 * arm record; the library is not touched); the zero pose for an unknown handle. */
KA_API pose_t ka_algo_tool2end(ka_robot_handle_t* handle, pose_t tool_pose);
/* Flange pose to tool centre point pose, with the arm's model loaded. */
KA_API pose_t ka_algo_end2tool(ka_robot_handle_t* handle, pose_t flange_pose);
/* Tool pose at the joints (degrees) moved by dx, dy, dz (m) along the tool axes. */
KA_API pose_t ka_algo_cartesian_tool(ka_robot_handle_t* handle, const float* joint, float dx,
                                     float dy, float dz);
/* Tool pose at the joints (degrees) turned by angle (degrees) about axis 1 x, 2 y, 3 z of
 * frame. */
KA_API pose_t ka_algo_rotate_move(ka_robot_handle_t* handle, const float* joint, int axis,
                                  float angle, pose_t frame);
/* offset: dx, dy, dz (m), drx, dry, drz (degrees); frame_mode 0 work frame, 1 tool frame. */
KA_API pose_t ka_algo_pose_move(ka_robot_handle_t* handle, const float* offset, int frame_mode,
                                pose_t pose);

/* "get_current_arm_state": codes of the commands; -3 also for an empty or oversized "err". */
KA_API int ka_get_current_arm_state(ka_robot_handle_t* handle, ka_current_arm_state_t* state);

KA_EXTERN_C_END

KA_STATIC_ASSERT(sizeof(ka_inverse_kinematics_params_t) == 72 &&
                     sizeof(ka_inverse_kinematics_all_result_t) == 296 &&
                     sizeof(ka_current_arm_state_t) == 168,
                 "bridge record layout");

#endif
