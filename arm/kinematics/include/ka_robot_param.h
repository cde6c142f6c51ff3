/* Robot parameter store of the arm algorithm library.
 *
 * One process-wide record holds everything the algorithms know about the one arm model that
 * is active: model and force-sensor codes, DH parameters and their compensation, joint
 * limits, payload, tool / work / installation frames with their matrices, dynamics, and the
 * joint vectors exchanged with the host. Every algorithm reads it through the getters below.
 *
 * Units: metres, radians, seconds, kilograms. A machine angle is a joint angle as the arm
 * reports and commands it; a model angle is the machine angle plus the joint's DH offset.
 * Limits and planner joint vectors are machine angles. Joint arrays hold 8 entries (index =
 * joint number - 1); only the first libalgo_get_rbt_dof() entries are meaningful.
 *
 * Threads: the store takes no lock. One arm model per process; callers serialise their calls
 * into the algorithm functions.
 *
 * Null pointers given to a setter or getter are ignored (nothing is read or written).
 */
#ifndef KA_ROBOT_PARAM_H
#define KA_ROBOT_PARAM_H

#include <stdint.h>

#include "ka_export.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

/* ---- model and sensor codes ---------------------------------------------------------- */

/* Arm model codes of the algorithm library (its own numbering, distinct from the client's
 * model enumeration; the client loads its QuellC arms as code 10).
 *
 * Code 4 (QuellC): the closed-form forward kinematics adds a half turn to joints 5 and 6
 * (the QuellC factory offsets of those joints are 0), whereas every result built on the
 * generic chain follows the stored offsets only: kin_universal_kinematics_Tn, the Jacobians,
 * both singularity tests and forward_kinematics_double_arm describe, for the same joint
 * vector, the configuration with joints 5 and 6 turned by half a turn against what
 * forward_kinematics and its siblings return. */
enum {
  LIBALGO_MODEL_TARSA = 0,         /* 6 joints, modified DH */
  LIBALGO_MODEL_VELTO = 1,         /* 7 joints, standard DH */
  LIBALGO_MODEL_NONE_2 = 2,        /* refused by the model load */
  LIBALGO_MODEL_QUELL = 3,         /* 6 joints, QuellB geometry */
  LIBALGO_MODEL_QUELLC = 4,        /* 6 joints, see the note above */
  LIBALGO_MODEL_NIMBO = 5,         /* 6 joints */
  LIBALGO_MODEL_NIMBU = 6,         /* 6 joints */
  LIBALGO_MODEL_HOLLO = 7,         /* 7 joints */
  LIBALGO_MODEL_NIMBI = 8,         /* 6 joints */
  LIBALGO_MODEL_NONSTANDARD_7 = 9, /* 7 joints, all DH parameters 0 */
  LIBALGO_MODEL_QUELLB_SHORT = 10, /* QuellB geometry with d1 0.1625 */
  LIBALGO_MODEL_HOLLO_B = 11       /* Hollo geometry with d1 0.2052 and d7 0.0787 */
};

/* Force-sensor codes (the values of the client's force-type enumeration). Models 6, 7 and 11
 * accept only 0, model 4 accepts 0 to 2, model 9 any value, the others 0 to 3; a refused
 * pair makes the model load return -1. */
enum {
  LIBALGO_SENSOR_P = 0,  /* "-P": plain flange */
  LIBALGO_SENSOR_QT = 1, /* "-QT": last link 8 mm longer */
  LIBALGO_SENSOR_SX = 2, /* "-SX": six-axis sensor, last link 28.5 mm longer */
  LIBALGO_SENSOR_SXP = 3 /* "-SXP": last link 17.2 mm longer */
};

#define LIBALGO_MAX_JOINTS 8 /* capacity of every joint array */

/* ---- records ---------------------------------------------------------------------------- */

/* DH parameters; entry j-1 belongs to joint j. Modified convention (every model but 1): the
 * twist and length that precede joint j with joint j's d and offset. Standard convention
 * (model 1): joint j's own d, a, twist and offset. */
typedef struct dh_params_t {
  float d[8];      /* link offset along the joint axis, m */
  float a[8];      /* link length, m */
  float alpha[8];  /* link twist, rad */
  float offset[8]; /* joint angle offset, rad: model angle = machine angle + offset */
} dh_params_t;

/* DH parameters and their compensation (stored and returned only; no kinematics reads it). */
typedef struct dh_value_t {
  dh_params_t param;
  float d_comp[8];
  float a_comp[8];
  float alpha_comp[8];
  float offset_comp[8];
} dh_value_t;

/* Per-joint configuration: 17 words of which the library interprets four. */
typedef struct joint_config_t {
  float word0_9[10]; /* stored and returned unchanged */
  float pos_max;     /* word 10: upper position limit, rad (machine angle) */
  float pos_min;     /* word 11: lower position limit, rad */
  float vel_max;     /* word 12: speed limit, rad/s */
  float acc_max;     /* word 13: acceleration limit, rad/s^2 */
  float word14_16[3];
} joint_config_t;

typedef struct payload_params_t {
  float mass;  /* kg */
  float com_x; /* centre of mass in the flange frame, m */
  float com_y;
  float com_z;
  float extra[7]; /* stored and returned unchanged */
} payload_params_t;

/* Cartesian limits of the tool centre point. */
typedef struct tcp_config_t {
  float lin_vel_max; /* m/s */
  float lin_acc_max; /* m/s^2 */
  float ang_vel_max; /* rad/s */
  float ang_acc_max; /* rad/s^2 */
} tcp_config_t;

/* A frame: position and rotations about x, y and z (R = Rz * Ry * Rx). */
typedef struct cs_params_t {
  float x, y, z;    /* m */
  float rx, ry, rz; /* rad */
} cs_params_t;

/* Last state record handed in by the host: words 0-7 are joint positions and words 16-23 a
 * second joint vector (machine angles in, stored as model angles); the rest is opaque. */
#define LIBALGO_FEEDBACK_WORDS 79
typedef struct robot_feedback_t {
  float word[LIBALGO_FEEDBACK_WORDS];
} robot_feedback_t;

/* Inertial data of one link. */
typedef struct link_dyn_t {
  float ixx, ixy, ixz, iyy, iyz, izz; /* inertia tensor components */
  float cx, cy, cz;                   /* centre-of-mass terms */
  float mass;                         /* kg */
} link_dyn_t;

typedef struct dyn_params_t {
  float drag_factor[8];
  float drag_factor_2[8];
  float ident_c[8];
  float ident_d[8];
  float ident_block[40];
  link_dyn_t link[8];
} dyn_params_t;

/* The process-wide robot parameter record. */
typedef struct robot_param_t {
  dh_value_t dh;
  int32_t robot_type;
  int32_t sensor_type;
  payload_params_t payload;
  tcp_config_t tcp;
  joint_config_t joint[8];
  robot_feedback_t feedback;
  float install_angle[3];
  cs_params_t tool_cs;
  cs_params_t work_cs;
  matrix4_t tool_matrix;    /* flange to tool */
  matrix4_t work_matrix;    /* inverse of the work frame: base coordinates to work coordinates */
  matrix4_t install_matrix; /* rotation of install_angle, zero translation */
  dyn_params_t dyn;
  float joint_direction[8];
  float user_collision_threshold[21];
  float trajectory_joint_cmd[8];
  float trajectory_joint_cur[8];
  int16_t dof;
  float control_period;
  float gravity[3];
  uint16_t safety_level;
  int32_t system_all_dof;
  int32_t is_avoid_singularity;
  int32_t dynamics_model_type;
} robot_param_t;

/* ---- model, sensor, reset ---------------------------------------------------------------- */

/* Loads model 0 with sensor 0; 0 or -1. */
KA_API int libalgo_init(void);
/* Same as libalgo_init. */
KA_API int libalgo_clear(void);
/* Resets the whole record, then loads the defaults of the model. 0, or -1 for a refused
 * model or sensor code (the record is then left reset with dof 0 and no DH; both codes are
 * still stored). */
KA_API int libalgo_set_robot_and_sensor_type(int robot_type, int sensor_type);
KA_API int libalgo_get_robot_type(void);
KA_API int libalgo_get_sensor_type(void);
KA_API int16_t libalgo_get_rbt_dof(void);
/* -1 when n < dof (nothing stored), else 0. */
KA_API int libalgo_set_system_all_dof(int n);
KA_API int libalgo_get_system_all_dof(void);

/* ---- DH parameters -------------------------------------------------------------------------- */

/* Copies the four arrays; compensation untouched. */
KA_API void libalgo_set_dh_params(const dh_params_t* dh);
KA_API void libalgo_get_dh_value(dh_value_t* out);
/* Restores the DH (and compensation) of the last successful model load. */
KA_API void libalgo_set_dh_params_default(void);
KA_API void libalgo_get_dh_params_default(dh_value_t* out);
/* 1 when every parameter of joints below dof is within 1e-10 of the default (or dof <= 0). */
KA_API int libalgo_check_dh_params_is_default(void);
/* Entries 0-6 of the four compensation arrays only. */
KA_API void libalgo_set_dh_compensation_value(const dh_value_t* value);
KA_API void libalgo_get_dh_compensation_value(dh_value_t* out);

/* ---- joint limits and configuration (8 entries, machine angles) ------------------------- */

KA_API void libalgo_set_jointlim_max(const float* q);
KA_API void libalgo_get_jointlim_max(float* out);
KA_API void libalgo_set_jointlim_min(const float* q);
KA_API void libalgo_get_jointlim_min(float* out);
KA_API void libalgo_set_joint_vel_maxlim(const float* v);
KA_API void libalgo_get_joint_vel_maxlim(float* out);
KA_API void libalgo_set_joint_acc_maxlim(const float* a);
KA_API void libalgo_get_joint_acc_maxlim(float* out);
/* Limits plus offsets (model angles), all 8 entries. */
KA_API void libalgo_get_modeling_jointlim_max(float* out);
KA_API void libalgo_get_modeling_jointlim_min(float* out);
/* index 0-7; any other index is ignored (nothing read or written). */
KA_API void libalgo_set_joint_config(int16_t index, const joint_config_t* config);
KA_API void libalgo_get_joint_config(int16_t index, joint_config_t* out);
/* For joints below dof: > 0 stores +1, < 0 stores -1, 0 or NaN keeps the entry. */
KA_API void libalgo_set_joint_direction(const float* dir);
/* Writes 7 entries. */
KA_API void libalgo_get_joint_direction(float* out);

/* ---- frames, installation, payload -------------------------------------------------------- */

KA_API void libalgo_set_tool_cs_params(const cs_params_t* cs);
KA_API void libalgo_get_tool_cs_params(cs_params_t* out);
KA_API void libalgo_get_tool_cs_matrix(matrix4_t* out);
/* Stores the work frame and its inverse transform. */
KA_API void libalgo_set_work_cs_params(const cs_params_t* cs);
KA_API void libalgo_get_work_cs_params(cs_params_t* out);
/* The stored inverse: maps base coordinates into work-frame coordinates. */
KA_API void libalgo_get_work_cs_to_base_matrix(matrix4_t* out);
/* Angles about x, y and z of the arm base; rebuilds the installation matrix and gravity. */
KA_API void libalgo_set_robot_install_angle(const float* angles);
KA_API void libalgo_get_robot_install_angle(float* out);
KA_API void libalgo_get_robot_install_angle_matrix(matrix4_t* out);
/* Gravity acceleration seen from the (tilted) arm base, m/s^2. */
KA_API void libalgo_get_robot_gravity_acc(float* out);
KA_API void libalgo_set_payload_params(const payload_params_t* payload);
KA_API void libalgo_get_payload_params(payload_params_t* out);

/* ---- dynamics ------------------------------------------------------------------------------ */

/* dof records. */
KA_API void libalgo_set_link_dynamics_params(const link_dyn_t* links);
KA_API void libalgo_get_link_dynamics_params(link_dyn_t* out);
KA_API void libalgo_set_link_dynamics_params_default(void);
KA_API void libalgo_get_link_dynamics_params_default(link_dyn_t* out);
KA_API void libalgo_get_dynamics_params(dyn_params_t* out);
/* 49 words: 35 identification block, 7 ident_d, 7 ident_c. */
KA_API void libalgo_set_dynamics_identification_params(const float* words);
/* 14 words: 7 drag_factor, 7 drag_factor_2; |drag_factor| < 0.001 below dof becomes 1. */
KA_API void libalgo_set_drag_regulation_factor(const float* words);
/* Stores 2 for 2, else 1. */
KA_API void libalgo_set_dynamics_model_type(int type);
KA_API int libalgo_get_dynamics_model_type(void);

/* ---- other settings and exchange with the host -------------------------------------------- */

KA_API void libalgo_set_control_loop_period(float seconds);
KA_API float libalgo_get_control_loop_period(void);
KA_API void libalgo_set_tcp_config(const tcp_config_t* tcp);
KA_API void libalgo_get_tcp_config(tcp_config_t* out);
/* -1 for a level above 8 (nothing stored), else 0. */
KA_API int libalgo_set_safety_level(uint16_t level);
KA_API uint16_t libalgo_get_safety_level(void);
/* 21 thresholds. */
KA_API void libalgo_set_user_collision_threshold(const float* thresholds);
KA_API void libalgo_get_user_collision_threshold(float* out);
KA_API void libalgo_set_trajectory_planning_joint_cmd(const float* q);
KA_API void libalgo_get_trajectory_planning_joint_cmd(float* out);
KA_API void libalgo_get_trajectory_planning_joint_cur(float* out);
/* Stores the record with both joint arrays as model angles; the planner's current joint
 * vector takes words 16-23 unchanged (machine angles). */
KA_API void libalgo_update_feedback_data(const robot_feedback_t* feedback);
KA_API void libalgo_get_robot_feedback_data(robot_feedback_t* out);
KA_API void libalgo_set_is_avoid_Singularity(int flag);
KA_API int libalgo_get_is_avoid_Singularity(void);

KA_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(dh_value_t) == 256 && sizeof(joint_config_t) == 68 &&
                  sizeof(payload_params_t) == 44 && sizeof(robot_feedback_t) == 316 &&
                  sizeof(link_dyn_t) == 40,
              "parameter record layout");
#else
_Static_assert(sizeof(dh_value_t) == 256 && sizeof(joint_config_t) == 68 &&
                   sizeof(payload_params_t) == 44 && sizeof(robot_feedback_t) == 316 &&
                   sizeof(link_dyn_t) == 40,
               "parameter record layout");
#endif

#endif
