/* armclient: the controller's real-time state pushed over UDP.
 *
 * In thread mode 2 the library binds the push port of every tabled arm (at most
 * KA_UDP_POOL_SIZE distinct ports), waits on all of them at once, parses each datagram into
 * one ka_realtime_arm_joint_state and hands it by value to the real-time callback, on the
 * library's UDP thread. Only datagrams whose source address is the controller address of an
 * arm registered on that port are delivered; others are dropped and logged. A datagram that
 * fails to parse is still delivered, with parse_result -3 and the fields read before the
 * failure. */
#ifndef KA_REALTIME_H
#define KA_REALTIME_H

#include "armclient.h"
#include "ka_plus.h"

#define KA_UDP_POOL_SIZE 5         /* distinct push ports bound at once */
#define KA_PUSH_DATAGRAM_MAX 65536 /* bytes of the receive buffer: the largest datagram */
#define KA_PUSH_JOINTS 7           /* joints of the pushed joint state */
#define KA_PUSH_FORCE_AXES 6       /* components of the pushed force */
#define KA_PUSH_HAND_DOF 6         /* joints of the pushed hand state */
#define KA_MAX_ERR 24              /* error codes one record holds */
#define KA_SENDER_IP_SIZE 16       /* bytes of the sender's dotted address */

KA_EXTERN_C_BEGIN

/* The UDP port pool: an entry is in use while its refcount is positive. */
typedef struct ka_udp_entry_t {
  int32_t fd;
  int32_t port;
  int32_t refcount;
} ka_udp_entry_t;

typedef struct ka_udp_handle_t ka_udp_handle_t;
struct ka_udp_handle_t {
  ka_udp_entry_t entries[KA_UDP_POOL_SIZE];
  int (*add_port)(ka_udp_handle_t* pool, int port);
  int (*delete_port)(ka_udp_handle_t* pool, int port);
};

typedef enum ka_arm_current_status_t {
  KA_ARM_IDLE = 0,
  KA_ARM_MOVE_L = 1,
  KA_ARM_MOVE_J = 2,
  KA_ARM_MOVE_C = 3,
  KA_ARM_MOVE_S = 4,
  KA_ARM_MOVE_THROUGH_JOINT = 5,
  KA_ARM_MOVE_THROUGH_POSE = 6,
  KA_ARM_MOVE_THROUGH_FORCE_POSE = 7,
  KA_ARM_MOVE_THROUGH_CURRENT = 8,
  KA_ARM_STOP = 9,
  KA_ARM_SLOW_STOP = 10,
  KA_ARM_PAUSE = 11,
  KA_ARM_CURRENT_DRAG = 12,
  KA_ARM_SENSOR_DRAG = 13,
  KA_ARM_TECH_DEMONSTRATION = 14
} ka_arm_current_status_t;

/* Joint state: currents, temperatures and voltages as the controller's unit / 1000,
 * positions in degrees, speeds in degrees per second. */
typedef struct ka_joint_status_t {
  float joint_current[KA_PUSH_JOINTS];
  bool joint_en_flag[KA_PUSH_JOINTS];
  uint16_t joint_err_code[KA_PUSH_JOINTS];
  float joint_position[KA_PUSH_JOINTS];
  float joint_temperature[KA_PUSH_JOINTS];
  float joint_voltage[KA_PUSH_JOINTS];
  float joint_speed[KA_PUSH_JOINTS];
} ka_joint_status_t;

typedef struct ka_force_sensor_t {
  float force[KA_PUSH_FORCE_AXES];
  float zero_force[KA_PUSH_FORCE_AXES];
  int32_t coordinate;
} ka_force_sensor_t;

typedef struct ka_err_t {
  uint8_t len; /* codes stored, at most KA_MAX_ERR */
  int32_t err[KA_MAX_ERR];
} ka_err_t;

typedef struct ka_lift_state_t {
  int32_t height;
  float pos;
  int32_t current;
  int32_t err_flag;
  int32_t en_flag;
} ka_lift_state_t;

typedef struct ka_expand_state_t {
  float pos;
  int32_t current;
  int32_t err_flag;
  int32_t en_flag;
  int32_t joint_id;
  int32_t mode;
} ka_expand_state_t;

typedef struct ka_hand_state_t {
  int32_t hand_pos[KA_PUSH_HAND_DOF];
  int32_t hand_angle[KA_PUSH_HAND_DOF];
  int32_t hand_force[KA_PUSH_HAND_DOF];
  int32_t hand_state[KA_PUSH_HAND_DOF];
  int32_t hand_err;
} ka_hand_state_t;

typedef struct ka_aloha_state_t {
  int32_t io1_state;
  int32_t io2_state;
} ka_aloha_state_t;

/* One pushed state. Arrays keep at most their capacity; elements the push did not carry
 * stay 0. waypoint: metres, unit quaternion, radians. ka_plus_status: 1 "disable",
 * 2 "offline", else 0. */
struct ka_realtime_arm_joint_state {
  int32_t parse_result; /* 0, or -3 */
  char sender_ip[KA_SENDER_IP_SIZE];
  ka_joint_status_t joint_status;
  ka_force_sensor_t force_sensor;
  ka_err_t err;
  pose_t waypoint;
  ka_lift_state_t lift_state;
  ka_expand_state_t expand_state;
  ka_hand_state_t hand;
  ka_arm_current_status_t arm_current_status;
  ka_aloha_state_t aloha_state;
  int32_t ka_plus_status;
  ka_plus_base_info_t ka_plus_base;
  ka_plus_state_info_t ka_plus_state;
};

/* Pool functions. ka_udp_init returns the process's one pool. ka_udp_add_port: 1 the port
 * was already bound (one more reference), 0 newly bound, -1 the bind failed, -2 the pool is
 * full. ka_udp_delete_port drops one reference and closes the socket with the last one. */
KA_API ka_udp_handle_t* ka_udp_init(void);
KA_API int ka_udp_create_connect(int port);
KA_API int ka_udp_add_port(ka_udp_handle_t* pool, int port);
KA_API int ka_udp_delete_port(ka_udp_handle_t* pool, int port);
KA_API int ka_udp_close(int fd);
KA_API void* thread_udp_receive(void* arg);

/* 0, or -3 (not JSON, a required part missing, a member of the wrong type or length). The
 * record is cleared first; on -3 it keeps what was read before the failure. */
KA_API int parse_ka_realtime_arm_joint_state(const char* text, ka_realtime_arm_joint_state* state);
KA_API int get_arm_status_from_string(const char* text);

/* Writes the configuration to the controller and reads it back. -4 (nothing sent) for a
 * cycle or port below 1 or an ip text that is not 7 to 15 characters; -1 when the push is
 * enabled in thread mode 2 and its port cannot be bound. */
KA_API int ka_set_realtime_push(ka_robot_handle_t* handle, ka_realtime_push_config_t config);

KA_EXTERN_C_END

#endif
