/* armclient: the client of the arm controller.
 *
 * A caller starts the library with ka_init in one of three thread modes, creates one handle
 * per arm controller with ka_create_robot_arm (at most KA_MAX_ARMS at a time) and passes that
 * handle to every command. Each command is one JSON request over the arm's TCP connection,
 * terminated by CR LF, answered by a reply that the library matches by name.
 *
 * Result codes of every command:
 *    0 success             1 the controller answered false
 *   -1 no such handle, the request was not built or not sent, the connection is lost, or an
 *      argument was refused (nothing is sent then)
 *   -2 no reply within the time-out
 *   -3 the reply does not parse, or a member is missing or of the wrong type or length; the
 *      caller's outputs are left untouched
 *   -4 the command is not supported by the arm's controller generation or sensor
 *
 * Capacities: every array a caller passes in or gets back has a named capacity below; the
 * library never writes past it.
 *
 * Threads: in thread modes 1 and 2 one library thread receives every arm's messages and
 * calls the event callback; a callback must not call back into the library's commands
 * (such a call returns -1). Commands may run concurrently from several threads, on the
 * same arm or on different arms. ka_init, ka_destory, ka_set_timeout and the callback
 * registrations belong to one controlling thread while no command runs. */
#ifndef ARMCLIENT_H
#define ARMCLIENT_H

#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ka_export.h"
#include "ka_robot_param.h"
#include "kavo_mathfuncs.h"

/* ---- capacities ------------------------------------------------------------------------ */

#define KA_MAX_ARMS 5          /* arms tabled at once */
#define KA_MAX_DOF 10          /* largest joint count a controller may report */
#define KA_RECORD_JOINTS 7     /* joints whose limits the arm record keeps */
#define KA_IO_PORTS 4          /* values of the controller's digital input and output readers */
#define KA_TOOL_IO_PORTS 2     /* IO ports of the tool flange */
#define KA_IPV4_TEXT_MAX 15    /* characters of a dotted IPv4 address */
#define KA_SOCKET_IP_SIZE 20   /* bytes of ka_socket_handle_t.ip */
#define KA_FRAME_NAME_SIZE 12  /* bytes of ka_frame_t.name */
#define KA_FIFO_SLOTS 40       /* reply-queue slots per arm */
#define KA_FIFO_KEY_SIZE 50    /* bytes of a queued message's key (49 characters) */
#define KA_FIFO_STALE_AFTER 50 /* a queued message is stale after this many newer ones */
#define KA_MAX_MESSAGE_SIZE                                                                      \
  262144                           /* largest message accepted from a controller, CR LF excluded \
                                    */
#define KA_ITEM_VALUE_SIZE 96      /* bytes of ka_parse_item_t.value */
#define KA_ITEM_STRING_MAX 95      /* characters a string parse item keeps */
#define KA_ITEM_ARRAY_MAX 24       /* integers an array parse item holds */
#define KA_PUSH_IP_SIZE 28         /* bytes of ka_realtime_push_config_t.ip */
#define KA_CONNECT_TIMEOUT_MS 3000 /* deadline of the TCP connect */
#define KA_SEND_TIMEOUT_MS 3000    /* deadline of one request's send */
#define KA_LOG_LINE_SIZE 1024      /* bytes of one formatted log-file message */
#define KA_TIME_TEXT_SIZE 50       /* bytes of the ka_get_cur_time text */

KA_EXTERN_C_BEGIN

/* ---- shared records --------------------------------------------------------------------- */

/* One tool or work frame; payload and centre of mass (x, y, z, metres) belong to tool
 * frames only. */
typedef struct ka_frame_t {
  char name[KA_FRAME_NAME_SIZE];
  pose_t pose;
  float payload;
  float x;
  float y;
  float z;
} ka_frame_t;

/* dh_params_t (ka_robot_param.h): the client fills it in metres and degrees, entry i for
 * joint i + 1; the algorithm store holds radians. */

/* ---- library start-up and the arm table ----------------------------------------------- */

typedef enum ka_thread_mode_t {
  KA_SINGLE_THREAD_MODE = 0, /* no library thread: each command reads its own reply */
  KA_DUAL_THREAD_MODE = 1,   /* one TCP receive thread for every arm */
  KA_TRIPLE_THREAD_MODE = 2  /* the TCP receive thread and the UDP real-time push thread */
} ka_thread_mode_t;

typedef enum ka_arm_model_t {
  KA_MODEL_TARSA = 0,
  KA_MODEL_VELTO = 1,
  KA_MODEL_QUELL = 3,
  KA_MODEL_QUELLC = 4,
  KA_MODEL_NIMBO = 5,
  KA_MODEL_NIMBU = 6,
  KA_MODEL_HOLLO = 7,
  KA_MODEL_NIMBI = 8,
  KA_MODEL_NON_STANDARD = 9
} ka_arm_model_t;

typedef enum ka_force_type_t {
  KA_FORCE_NONE = 0, /* "-P" */
  KA_FORCE_ONE = 1,  /* "-QT" */
  KA_FORCE_SIX = 2,  /* "-SX" */
  KA_FORCE_SIXP = 3  /* "-SXP" */
} ka_force_type_t;

/* The public robot handle: ka_create_robot_arm returns a pointer to the id inside the arm's
 * record; id is 1 to 5 for a usable arm and -1 after a failed connection or query. */
typedef struct ka_robot_handle_t {
  int32_t id;
} ka_robot_handle_t;

/* One TCP connection to a controller with its table of operations. */
typedef struct ka_socket_handle_t ka_socket_handle_t;
struct ka_socket_handle_t {
  int32_t fd; /* -1 when not connected */
  char ip[KA_SOCKET_IP_SIZE];
  int32_t port;
  int (*connect)(ka_socket_handle_t* s);
  int (*send)(ka_socket_handle_t* s, const char* data, int len);
  int (*block_send)(ka_socket_handle_t* s, const char* data, int len);
  int (*receive)(ka_socket_handle_t* s, char* buf, int size);
  int (*nonblocking_receive)(ka_socket_handle_t* s, char* buf, int size);
  int (*close)(ka_socket_handle_t* s);
};

/* The arm's reply queue; its contents are the library's. */
typedef struct ka_fifo_handle_t ka_fifo_handle_t;

/* The arm record, one per tabled arm, owned by the library. */
typedef struct ka_handle_t {
  ka_socket_handle_t* socket;
  ka_fifo_handle_t* fifo_handle;
  int32_t id;
  int32_t dof;
  int32_t model;      /* ka_arm_model_t */
  int32_t force_type; /* ka_force_type_t */
  ka_frame_t tool_frame;
  ka_frame_t work_frame;
  float install_angle[3];
  float joint_max_pos[KA_RECORD_JOINTS];   /* degrees */
  float joint_min_pos[KA_RECORD_JOINTS];   /* degrees */
  float joint_max_acc[KA_RECORD_JOINTS];   /* degrees per second squared */
  float joint_max_speed[KA_RECORD_JOINTS]; /* degrees per second */
  dh_params_t dh;
  int32_t push_port;
  int32_t generation; /* controller generation, 3 or 4 */
} ka_handle_t;

/* A message that the controller pushes on the command connection. */
typedef struct ka_event_data_t {
  int32_t handle_id;
  int32_t event_type; /* 1 trajectory state, 2 program finished */
  bool trajectory_state;
  int32_t device;
  int32_t trajectory_connect;
  int32_t program_id;
} ka_event_data_t;

/* The real-time state record of the UDP push; completed by the push layer. */
typedef struct ka_realtime_arm_joint_state ka_realtime_arm_joint_state;

typedef void (*ka_event_callback_t)(ka_event_data_t event);
typedef void (*ka_realtime_state_callback_t)(ka_realtime_arm_joint_state state);

KA_API extern pthread_mutex_t m_hMutex;

KA_API int ka_init(int mode);
KA_API const char* ka_api_version(void);
KA_API int ka_destory(void);
KA_API ka_robot_handle_t* ka_create_robot_arm(const char* ip, int port);
KA_API int ka_delete_robot_arm(ka_robot_handle_t* handle);
KA_API ka_handle_t* ka_get_ka_handle_by_robot_handle(ka_robot_handle_t* handle);
KA_API ka_handle_t* ka_get_ka_handle_by_fifo_handle(ka_fifo_handle_t* fifo);
KA_API int ka_get_arm_dof(ka_robot_handle_t* handle, int* dof);
KA_API int ka_set_robot_dof(ka_robot_handle_t* handle, int dof);
KA_API void ka_set_timeout(int ms);
KA_API void ka_get_arm_event_call_back(ka_event_callback_t fn);
KA_API void ka_realtime_arm_state_call_back(ka_realtime_state_callback_t fn);
KA_API ka_handle_t* ka_handle_init(const char* ip, int port);
KA_API int ka_rwlock_init(void);
KA_API int ka_rdlock_lock(void);
KA_API int ka_wrlock_lock(void);
KA_API int ka_rdlock_unlock(void);
KA_API int ka_wrlock_unlock(void);
KA_API int ka_mutex_lock(void);
KA_API int ka_mutex_unlock(void);

/* ---- TCP socket handle ------------------------------------------------------------------ */

KA_API ka_socket_handle_t* ka_socket_handle_init(const char* ip, int port);
KA_API int ka_socket_handle_destroy(ka_socket_handle_t* s);
KA_API int socket_connect(ka_socket_handle_t* s);
KA_API int socket_send(ka_socket_handle_t* s, const char* data, int len);
KA_API int socket_block_send(ka_socket_handle_t* s, const char* data, int len);
KA_API int socket_receive(ka_socket_handle_t* s, char* buf, int size);
KA_API int socket_blocking_recive(ka_socket_handle_t* s, char* buf, int size);
KA_API int socket_close(ka_socket_handle_t* s);
KA_API int sleep_cp(int ms);

/* ---- command transport ------------------------------------------------------------------ */

struct cJSON;

/* Request item: type 0 string, 1 integer, 2 integer array, 3 boolean, 4 JSON node (owned by
 * the request from then on). An item with a null key or a type above 4 is skipped. */
typedef struct ka_pack_item_t {
  int32_t type;
  const char* key;
  int32_t count;
  union {
    const char* string;
    int32_t integer;
    const int32_t* array;
    int32_t boolean;
    struct cJSON* node;
  } value;
} ka_pack_item_t;

/* Reply item: the caller zeroes the array and presets type, key and, for arrays, count.
 * Type 4 yields a duplicate of the member that the caller deletes. */
typedef struct ka_parse_item_t {
  int32_t type;
  const char* key;
  int32_t count;
  union {
    char string[KA_ITEM_VALUE_SIZE];
    int32_t integer;
    int32_t array[KA_ITEM_ARRAY_MAX];
    uint8_t boolean;
    struct cJSON* node;
  } value;
} ka_parse_item_t;

KA_API int common_json_pack_set(ka_handle_t* rec, const ka_pack_item_t* items, size_t count);
KA_API int common_json_pack_get(ka_handle_t* rec, const char* command, char* dst, int dst_len);
KA_API void* thread_socket_receive(void* arg);
KA_API void add_str_to_fifo(ka_handle_t* rec, const char* text, int len);
KA_API int get_str_from_fifo(ka_fifo_handle_t* fifo, const char* key, char* dst, int dst_len);
KA_API int handle_revice_data(ka_handle_t* rec, const char* key, char* dst, int dst_len,
                              int timeout_ms);
KA_API int ka_pack_lock_set(const char* func, ka_robot_handle_t* handle,
                            const ka_pack_item_t* items, size_t count, const char* reply_key,
                            char* dst, int dst_len, int timeout_ms);
KA_API int parse_ka_set_command(const char* func, const char* reply, const char* key);
KA_API int common_json_parse(const char* func, const char* reply, ka_parse_item_t* items,
                             int count);
KA_API int ka_get_data_common(ka_robot_handle_t* handle, int* out, const char* command,
                              const char* key);
KA_API int ka_set_data_common(ka_robot_handle_t* handle, int value, const char* command,
                              const char* key);

KA_API struct cJSON* QIL_JSON_Parse(const char* text);
KA_API void QIL_JSON_Delete(struct cJSON* node);
KA_API struct cJSON* QIL_JSON_CreateObject(void);
KA_API struct cJSON* QIL_JSON_CreateArray(void);
KA_API struct cJSON* QIL_JSON_CreateNumber(double value);
KA_API struct cJSON* QIL_JSON_CreateTrue(void);
KA_API struct cJSON* QIL_JSON_CreateFalse(void);
KA_API struct cJSON* QIL_JSON_CreateString(const char* text);
KA_API void QIL_JSON_AddItemToObject(struct cJSON* object, const char* key, struct cJSON* item);
KA_API void QIL_JSON_AddItemToArray(struct cJSON* array, struct cJSON* item);
KA_API struct cJSON* QIL_JSON_GetObjectItem(const struct cJSON* object, const char* key);
KA_API const char* QIL_JSON_GetObjectItemStr(const struct cJSON* object, const char* key);
KA_API int QIL_JSON_GetObjectItemInt(const struct cJSON* object, const char* key);
KA_API int QIL_JSON_GetObjectItemBool(const struct cJSON* object, const char* key);
KA_API struct cJSON* QIL_JSON_GetArrayItem(const struct cJSON* array, int index);
KA_API int QIL_JSON_GetArraySize(const struct cJSON* array);
KA_API int QIL_JSON_GetArrayItemInt(const struct cJSON* array, int index);
KA_API int QIL_JSON_GetTypeFormItem(const struct cJSON* node);
KA_API char* QIL_JSON_Print(const struct cJSON* node);
KA_API char* QIL_JSON_PrintUnformatted(const struct cJSON* node);

/* ---- logging ------------------------------------------------------------------------------ */

typedef unsigned int ka_log_level_t; /* 0 debug, 1 info, 2 warning, 3 error */
#define KA_LOG_DEBUG 0u
#define KA_LOG_INFO 1u
#define KA_LOG_WARN 2u
#define KA_LOG_ERROR 3u

typedef void (*ka_log_callback_t)(const char* format, va_list args);

KA_API void ka_log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
KA_API void ka_log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
KA_API void ka_log_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
KA_API void ka_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
KA_API void ka_log(ka_log_level_t level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
KA_API void ka_set_log_callback(ka_log_callback_t fn, int level);
KA_API void ka_set_log_call_back(ka_log_callback_t fn, int level);
KA_API int default_log(const char* format, va_list args);
/* Appends time-stamped lines to path. A path that cannot be opened is reported on standard
 * error and the previous sink stays. */
KA_API void ka_set_log_save(const char* path);
KA_API const char* ka_get_cur_time(void);
KA_API void custom_api_log(const char* format, va_list args);

/* ---- robot information ------------------------------------------------------------------- */

typedef struct ka_arm_software_info_t {
  char product_version[20];
  char controller_version[10];
  char algorithm_version[20];
  char ctrl_build_time[20];
  char ctrl_version[20];
  char dynamic_model_version[5];
  char plan_build_time[20];
  char plan_version[20];
  char communication_build_time[20];
  char communication_version[20];
  char program_build_time[20];
  char program_version[20];
} ka_arm_software_info_t;

typedef struct ka_robot_info_t {
  uint8_t arm_dof;
  int32_t arm_model;  /* ka_arm_model_t */
  int32_t force_type; /* ka_force_type_t */
  uint8_t controller_generation;
} ka_robot_info_t;

KA_API int ka_get_arm_software_info(ka_robot_handle_t* handle, ka_arm_software_info_t* info);
KA_API int parse_ka_get_arm_software_info(const char* reply, ka_arm_software_info_t* info);
KA_API int ka_get_robot_info(ka_robot_handle_t* handle, ka_robot_info_t* info);

/* ---- queries that synchronise a new handle ---------------------------------------------- */

/* Real-time push configuration; the custom fields are 1 yes, 0 no, -1 not given. */
typedef struct ka_realtime_push_config_t {
  int32_t cycle;
  bool enable;
  int32_t port;
  int32_t force_coordinate; /* -1 when the arm has no force sensor */
  char ip[KA_PUSH_IP_SIZE];
  int32_t joint_speed;
  int32_t lift_state;
  int32_t expand_state;
  int32_t hand;
  int32_t arm_current_status;
  int32_t aloha_state;
  int32_t ka_plus_base;
  int32_t ka_plus_state;
} ka_realtime_push_config_t;

KA_API int ka_get_realtime_push(ka_robot_handle_t* handle, ka_realtime_push_config_t* config);

/* Homogeneous matrices of the current tool and work frame read last, of whichever arm. */
KA_API extern matrix4_t Tool_Matrix;
KA_API extern matrix4_t Frame_Matrix;

KA_API int ka_get_current_tool_frame(ka_robot_handle_t* handle, ka_frame_t* frame);
KA_API int ka_get_current_work_frame(ka_robot_handle_t* handle, ka_frame_t* frame);
KA_API int parse_ka_get_current_tool_frame(const char* reply, ka_frame_t* frame);
KA_API int parse_ka_get_current_work_frame(const char* reply, ka_frame_t* frame);

/* ---- tool and work frames, the tool envelope -------------------------------------------- */

/* Frame names read from the controller: a tool frame keeps at most 10 characters, a work
 * frame 11. The name lists fill at most KA_FRAME_NAMES_MAX slots of KA_FRAME_NAME_SIZE
 * bytes (a longer list is cut there, with a warning); *count is the number of names stored
 * (left as it was when the list is empty or starts with "NULL"). */
#define KA_FRAME_NAMES_MAX 50
#define KA_ENVELOPE_BALLS 5 /* balls of one tool's collision envelope */
#define KA_ENVELOPE_NAME_SIZE 12
#define KA_ENVELOPE_REQUEST_MAX 500 /* bytes of the set-envelope request, CR LF and NUL in */

/* One envelope ball: radius and centre in the flange frame, metres. */
typedef struct ka_envelope_t {
  char name[KA_ENVELOPE_NAME_SIZE];
  float radius;
  float x;
  float y;
  float z;
} ka_envelope_t;

/* The envelope of one tool: count balls in use (0 to KA_ENVELOPE_BALLS). */
typedef struct ka_envelope_list_t {
  ka_envelope_t list[KA_ENVELOPE_BALLS];
  int32_t count;
  char tool_name[KA_FRAME_NAME_SIZE];
} ka_envelope_list_t;

/* Frame setters: payload in kg, positions and centres of mass in metres, Euler angles in
 * radians (the quaternion is not sent); names longer than a record holds are cut there. A
 * null name or a value that is not finite or too large for the wire gives -1, nothing sent.
 * Changing or deleting a frame answered true re-reads the current frame of its kind (into
 * the arm record) and gives that read's result. */
KA_API int ka_set_auto_tool_frame(ka_robot_handle_t* handle, int point_num);
KA_API int ka_generate_auto_tool_frame(ka_robot_handle_t* handle, const char* name, float payload,
                                       float x, float y, float z);
KA_API int ka_set_manual_tool_frame(ka_robot_handle_t* handle, ka_frame_t frame);
KA_API int ka_update_tool_frame(ka_robot_handle_t* handle, ka_frame_t frame);
KA_API int ka_change_tool_frame(ka_robot_handle_t* handle, const char* name);
KA_API int ka_delete_tool_frame(ka_robot_handle_t* handle, const char* name);
KA_API int ka_set_auto_work_frame(ka_robot_handle_t* handle, const char* name, int point_num);
KA_API int ka_set_manual_work_frame(ka_robot_handle_t* handle, const char* name, pose_t pose);
KA_API int ka_update_work_frame(ka_robot_handle_t* handle, const char* name, pose_t pose);
KA_API int ka_change_work_frame(ka_robot_handle_t* handle, const char* name);
KA_API int ka_delete_work_frame(ka_robot_handle_t* handle, const char* name);
/* Sends the first count balls; count outside 0 to KA_ENVELOPE_BALLS, or a request longer
 * than KA_ENVELOPE_REQUEST_MAX, gives -1 with nothing sent. */
KA_API int ka_set_tool_envelope(ka_robot_handle_t* handle, ka_envelope_list_t envelope);

/* A stored frame by name. Not answered under the frame reply in time, the controller's answer
 * for an unknown frame is awaited once more (the long time-out for a work frame): its
 * "get_state" false gives 1, true 0, none -3. In thread mode 0 a tool frame's answer without
 * "get_state", and a work frame's missing answer, give 1. The work frame's pose gets position
 * and Euler angles only. */
KA_API int ka_get_given_tool_frame(ka_robot_handle_t* handle, const char* name, ka_frame_t* frame);
KA_API int ka_get_given_work_frame(ka_robot_handle_t* handle, const char* name, pose_t* pose);
/* names holds KA_FRAME_NAMES_MAX slots. A reply that does not parse, or whose list is not an
 * array, gives -2 (the list parser's own code). */
KA_API int ka_get_total_tool_frame(ka_robot_handle_t* handle, char names[][KA_FRAME_NAME_SIZE],
                                   int* count);
KA_API int ka_get_total_work_frame(ka_robot_handle_t* handle, char names[][KA_FRAME_NAME_SIZE],
                                   int* count);
KA_API int parse_ka_get_total_frame(const char* reply, char names[][KA_FRAME_NAME_SIZE],
                                    int* count);
/* "get_state" false gives 1, the record untouched; more than KA_ENVELOPE_BALLS balls are cut
 * there (with a warning). */
KA_API int ka_get_tool_envelope(ka_robot_handle_t* handle, const char* tool_name,
                                ka_envelope_list_t* envelope);
KA_API int Parser_Get_Tool_Envelope(const char* func, const char* reply,
                                    ka_envelope_list_t* envelope);

/* Installation angles (how the base is mounted), whole degrees: the setter truncates each
 * toward zero and, answered true, re-reads them into the arm record. */
KA_API int ka_get_install_pose(ka_robot_handle_t* handle, float* x, float* y, float* z);
KA_API int ka_set_install_pose(ka_robot_handle_t* handle, float x, float y, float z);

/* Software versions. The joint reply holds one element per joint, a number or a text: a
 * number goes to version[i], a text (at most KA_VERSION_TEXT - 1 characters) to
 * version_text[i]; at most KA_VERSION_JOINTS slots are written, either array may be null. A
 * list of 1 to KA_VERSION_JOINTS elements sets the arm's dof; an empty one writes nothing.
 * The tool flange version is a number on generation 3 (version) and a text on generation 4
 * (version_text, KA_TOOL_VERSION_TEXT bytes); the other kind gives -3. */
#define KA_VERSION_JOINTS 10
#define KA_VERSION_TEXT 10
#define KA_TOOL_VERSION_TEXT 20
KA_API int ka_get_joint_software_version(ka_robot_handle_t* handle, int* version,
                                         char (*version_text)[KA_VERSION_TEXT]);
KA_API int ka_get_tool_software_version(ka_robot_handle_t* handle, int* version,
                                        char* version_text);

/* Joint arrays hold dof values (at most KA_MAX_DOF). */
KA_API int ka_get_joint_max_speed(ka_robot_handle_t* handle, float* speed);
KA_API int ka_get_joint_max_acc(ka_robot_handle_t* handle, float* acc);
KA_API int ka_get_joint_min_pos(ka_robot_handle_t* handle, float* position);
KA_API int ka_get_joint_max_pos(ka_robot_handle_t* handle, float* position);
KA_API int ka_get_joint_degree(ka_robot_handle_t* handle, float* angle);

/* Joint configuration. Setters pass the joint number, state and limit mode through; speeds
 * in deg/s, accelerations in deg/s^2, positions in degrees. The four controller-limit
 * setters re-read their limits when answered true (refreshing the arm record's copy). */
KA_API int ka_set_joint_max_speed(ka_robot_handle_t* handle, int joint, float speed);
KA_API int ka_set_joint_max_acc(ka_robot_handle_t* handle, int joint, float acc);
KA_API int ka_set_joint_min_pos(ka_robot_handle_t* handle, int joint, float position);
KA_API int ka_set_joint_max_pos(ka_robot_handle_t* handle, int joint, float position);
KA_API int ka_set_joint_drive_max_speed(ka_robot_handle_t* handle, int joint, float speed);
KA_API int ka_set_joint_drive_max_acc(ka_robot_handle_t* handle, int joint, float acc);
KA_API int ka_set_joint_drive_min_pos(ka_robot_handle_t* handle, int joint, float position);
KA_API int ka_set_joint_drive_max_pos(ka_robot_handle_t* handle, int joint, float position);
KA_API int ka_set_joint_en_state(ka_robot_handle_t* handle, int joint, int state);
KA_API int ka_set_joint_zero_pos(ka_robot_handle_t* handle, int joint);
KA_API int ka_set_joint_clear_err(ka_robot_handle_t* handle, int joint);
KA_API int ka_auto_set_joint_limit(ka_robot_handle_t* handle, int limit_mode);
/* pose holds dof values (degrees). */
KA_API int ka_set_init_pose(ka_robot_handle_t* handle, const float* pose);
KA_API int ka_get_joint_drive_max_speed(ka_robot_handle_t* handle, float* speed);
KA_API int ka_get_joint_drive_max_acc(ka_robot_handle_t* handle, float* acc);
KA_API int ka_get_joint_drive_min_pos(ka_robot_handle_t* handle, float* position);
KA_API int ka_get_joint_drive_max_pos(ka_robot_handle_t* handle, float* position);
/* One byte per joint (the low 8 bits of the controller's value). */
KA_API int ka_get_joint_en_state(ka_robot_handle_t* handle, uint8_t* state);
/* One word per joint in each array (the low 16 bits). */
KA_API int ka_get_joint_err_flag(ka_robot_handle_t* handle, uint16_t* err_flag,
                                 uint16_t* brake_state);
KA_API int ka_get_init_pose(ka_robot_handle_t* handle, float* pose);

/* Motion limits of the tool centre point: m/s, m/s^2, rad/s, rad/s^2. */
KA_API int ka_set_arm_max_line_speed(ka_robot_handle_t* handle, float speed);
KA_API int ka_set_arm_max_line_acc(ka_robot_handle_t* handle, float acc);
KA_API int ka_set_arm_max_angular_speed(ka_robot_handle_t* handle, float speed);
KA_API int ka_set_arm_max_angular_acc(ka_robot_handle_t* handle, float acc);
/* Restores the controller's default limits. */
KA_API int ka_set_arm_tcp_init(ka_robot_handle_t* handle);
KA_API int ka_set_collision_state(ka_robot_handle_t* handle, int stage);
KA_API int ka_get_arm_max_line_speed(ka_robot_handle_t* handle, float* speed);
KA_API int ka_get_arm_max_line_acc(ka_robot_handle_t* handle, float* acc);
KA_API int ka_get_arm_max_angular_speed(ka_robot_handle_t* handle, float* speed);
KA_API int ka_get_arm_max_angular_acc(ka_robot_handle_t* handle, float* acc);
KA_API int ka_get_collision_stage(ka_robot_handle_t* handle, int* stage);

/* Telemetry, power, runtime and network. Joint arrays hold dof values: temperatures,
 * currents and voltages in the controller's units (wire / 1000), odometers unscaled. */
KA_API int ka_get_current_joint_temperature(ka_robot_handle_t* handle, float* temperature);
KA_API int ka_get_current_joint_current(ka_robot_handle_t* handle, float* current);
KA_API int ka_get_current_joint_voltage(ka_robot_handle_t* handle, float* voltage);
KA_API int ka_get_joint_odom(ka_robot_handle_t* handle, float* odom);
KA_API int ka_get_arm_power_state(ka_robot_handle_t* handle, int* power_state);
KA_API int ka_set_arm_power(ka_robot_handle_t* handle, int power);
KA_API int ka_clear_system_runtime(ka_robot_handle_t* handle);
KA_API int ka_clear_joint_odom(ka_robot_handle_t* handle);
KA_API int ka_clear_system_err(ka_robot_handle_t* handle);
/* Null texts are refused (-1, nothing sent). */
KA_API int ka_set_NetIP(ka_robot_handle_t* handle, const char* ip);
KA_API int ka_set_net_default(ka_robot_handle_t* handle);
KA_API int ka_set_wifi_close(ka_robot_handle_t* handle);
/* No reply is awaited: 0 about 800 ms after a successful send, whatever the controller does.
 * The password never reaches the log. ka_set_RS485 gives -2 on generation 4, sending nothing. */
KA_API int ka_set_wifi_ap(ka_robot_handle_t* handle, const char* wifi_name, const char* password);
KA_API int ka_set_wifi_sta(ka_robot_handle_t* handle, const char* router_name,
                           const char* password);
KA_API int ka_set_usb(ka_robot_handle_t* handle, int baudrate);
KA_API int ka_set_RS485(ka_robot_handle_t* handle, int baudrate);

/* ---- whole joint state, controller state, runtime and network readers ------------------- */

#define KA_SYS_ERR_MAX 24   /* system error codes ka_arm_all_state_t keeps */
#define KA_NET_ADDR_SIZE 16 /* bytes of a dotted IPv4 address or mask */
#define KA_NET_MAC_SIZE 18  /* bytes of a MAC address */
#define KA_WIFI_MODE_SIZE 5 /* bytes of ka_wifi_net_t.mode */
#define KA_WIFI_PASSWORD_SIZE 16
#define KA_WIFI_SSID_SIZE 33

/* The first dof joints (at most KA_RECORD_JOINTS) of each array are written; sys_err_len is
 * the number of system error codes stored (at most KA_SYS_ERR_MAX, a longer list is cut with
 * a warning). */
typedef struct ka_arm_all_state_t {
  float joint_current[KA_RECORD_JOINTS];
  int32_t joint_en_flag[KA_RECORD_JOINTS];
  float joint_temperature[KA_RECORD_JOINTS];
  float joint_voltage[KA_RECORD_JOINTS];
  int32_t joint_err_code[KA_RECORD_JOINTS];
  uint8_t sys_err_len;
  int32_t sys_err[KA_SYS_ERR_MAX];
} ka_arm_all_state_t;

/* Texts are NUL-terminated and cut to their field. channel is written in mode "ap" only;
 * ssid and password are not written in mode "off". */
typedef struct ka_wifi_net_t {
  int32_t channel;
  char ip[KA_NET_ADDR_SIZE];
  char mac[KA_NET_MAC_SIZE];
  char mask[KA_NET_ADDR_SIZE];
  char mode[KA_WIFI_MODE_SIZE]; /* "ap", "sta" or "off" */
  char password[KA_WIFI_PASSWORD_SIZE];
  char ssid[KA_WIFI_SSID_SIZE];
} ka_wifi_net_t;

/* The joint arrays and "err" of the reply; "err" inside "arm_state" or "all_state" must hold
 * at least one code, at the top level it must be empty. */
KA_API int ka_get_arm_all_state(ka_robot_handle_t* handle, ka_arm_all_state_t* state);
/* Voltage, current and temperature are the controller's values / 1000. */
KA_API int ka_get_controller_state(ka_robot_handle_t* handle, float* voltage, float* current,
                                   float* temperature, int* err_flag);
KA_API int ka_get_system_runtime(ka_robot_handle_t* handle, int* day, int* hour, int* min,
                                 int* sec);
/* ip and mask hold KA_NET_ADDR_SIZE bytes, mac KA_NET_MAC_SIZE. */
KA_API int ka_get_wired_net(ka_robot_handle_t* handle, char* ip, char* mask, char* mac);
/* The address fields and mode are written once they parse, also when a later member fails;
 * in mode "ap" or "sta" a missing ssid or password leaves that field (and the ones after it)
 * empty and gives -3. The password never reaches the log. */
KA_API int ka_get_wifi_net(ka_robot_handle_t* handle, ka_wifi_net_t* wifi);

/* IO and supply voltage. Voltage selections, port numbers and states pass through. */
KA_API int ka_set_DO_state(ka_robot_handle_t* handle, int io_num, int state);
KA_API int ka_set_tool_DO_state(ka_robot_handle_t* handle, int io_num, int state);
KA_API int ka_set_tool_IO_mode(ka_robot_handle_t* handle, int io_num, int mode);
KA_API int ka_set_voltage(ka_robot_handle_t* handle, int voltage_type);
KA_API int ka_set_tool_voltage(ka_robot_handle_t* handle, int voltage_type);
KA_API int ka_get_voltage(ka_robot_handle_t* handle, int* voltage_type);
KA_API int ka_get_tool_voltage(ka_robot_handle_t* handle, int* voltage_type);
/* di and dout hold KA_IO_PORTS values; mode and state KA_TOOL_IO_PORTS each. */
KA_API int ka_get_IO_input(ka_robot_handle_t* handle, int* di);
KA_API int ka_get_IO_output(ka_robot_handle_t* handle, int* dout);
KA_API int ka_get_tool_IO_state(ka_robot_handle_t* handle, int* mode, int* state);

/* The requested mode of a controller IO port (io numbers 0 to 4): io_mode 0 to 14; speed
 * and speed_mode only with io_mode 14 (real-time speed input). */
typedef struct {
  int32_t io_mode;
  int32_t speed;
  int32_t speed_mode;
} ka_io_config_t;
/* The state of a controller IO port; speed and speed_mode are -1 for a mode below 14. */
typedef struct {
  int32_t state;
  int32_t mode;
  int32_t speed;
  int32_t speed_mode;
} ka_io_state_t;
/* A rejected io number or mode gives 1 without sending. */
KA_API int ka_set_IO_mode(ka_robot_handle_t* handle, int io_num, ka_io_config_t config);
KA_API int ka_get_IO_state(ka_robot_handle_t* handle, int io_num, ka_io_state_t* state);
/* Parses an "IO_state" reply; state and mode stay written when a later member fails. */
KA_API int prase_get_IO_state(const char* reply, ka_io_state_t* state);

/* ---- generation-3 RS485 mode ------------------------------------------------------------ */

/* The RS485 mode of the controller port and of the tool port; -4 on generation 4, nothing
 * sent. A reply without "modbus_timeout" (the port not in Modbus RTU mode) gives 0 with
 * *modbus_timeout 0. */
KA_API int ka_get_controller_RS485_mode(ka_robot_handle_t* handle, int* mode, int* baudrate,
                                        int* modbus_timeout);
KA_API int ka_get_tool_RS485_mode(ka_robot_handle_t* handle, int* mode, int* baudrate,
                                  int* modbus_timeout);
/* Reads the items from the top level of reply, as common_json_parse does; only the third
 * item may be missing (0 then, with a warning, the items after it unread). */
KA_API int parse_rs485(const char* reply, ka_parse_item_t* items, int count);

KA_API int ka_get_DH_data(ka_robot_handle_t* handle, dh_params_t* dh);

/* Force sensors, drag teaching and force-position control. Forces in newtons, torques in
 * newton metres (the controller's thousandths). ka_get_Fz needs the one-axis sensor, the
 * force drag mode any sensor (-4 otherwise, nothing sent); ka_start_multi_drag_teach needs a
 * six-axis sensor (1 otherwise) and generation 4 (-4 otherwise). */
typedef struct {
  float force_data[6];
  float zero_force_data[6];
  float work_zero_force_data[6];
  float tool_zero_force_data[6];
} ka_force_data_t;
typedef struct {
  float Fz;
  float zero_Fz;
  float work_zero_Fz;
  float tool_zero_Fz;
} ka_fz_data_t;
KA_API int ka_get_force_data(ka_robot_handle_t* handle, ka_force_data_t* data);
KA_API int ka_clear_force_data(ka_robot_handle_t* handle);
KA_API int ka_stop_set_force_sensor(ka_robot_handle_t* handle);
KA_API int ka_get_Fz(ka_robot_handle_t* handle, ka_fz_data_t* data);
KA_API int ka_clear_Fz(ka_robot_handle_t* handle);
KA_API int ka_start_drag_teach(ka_robot_handle_t* handle, int trajectory_record);
KA_API int ka_stop_drag_teach(ka_robot_handle_t* handle);
KA_API int ka_set_drag_teach_sensitivity(ka_robot_handle_t* handle, int grade);
KA_API int ka_get_drag_teach_sensitivity(ka_robot_handle_t* handle, int* grade);
KA_API int ka_start_multi_drag_teach(ka_robot_handle_t* handle, int mode, int singular_wall);
KA_API int ka_set_force_drag_mode(ka_robot_handle_t* handle, int mode);
KA_API int ka_get_force_drag_mode(ka_robot_handle_t* handle, int* mode);
KA_API int ka_pause_drag_trajectory(ka_robot_handle_t* handle);
KA_API int ka_continue_drag_trajectory(ka_robot_handle_t* handle);
KA_API int ka_stop_drag_trajectory(ka_robot_handle_t* handle);
/* Saves the recorded drag trajectory into the file at path (opened for binary writing; -4 when
 * it cannot be): the controller is asked under the path's last component without extension,
 * answers the point total (into *total_num), then streams the points, which the library
 * appends one line each. 0 once every point is in and the file closed; -6 when the stream does
 * not start within KA_DRAG_SAVE_START_MS, a line of it is malformed, or no new point comes for
 * KA_DRAG_SAVE_IDLE_MS (the file is then closed). Only lines after the controller's
 * acknowledgement of the save count: lines still coming from an earlier save's stream are
 * dropped. One save at a time in the process. */
#define KA_DRAG_SAVE_START_MS 2000
#define KA_DRAG_SAVE_IDLE_MS 5000
KA_API int ka_save_trajectory(ka_robot_handle_t* handle, const char* path, int* total_num);
/* force: whole newtons go on the wire (2.7 N is sent as 2 N). */
KA_API int ka_set_force_position(ka_robot_handle_t* handle, int sensor, int mode, int direction,
                                 float force);
KA_API int ka_stop_force_position(ka_robot_handle_t* handle);
KA_API int ka_start_force_position_move(ka_robot_handle_t* handle);
KA_API int ka_stop_force_position_move(ka_robot_handle_t* handle);

/* Sensor calibration. Without block the request is sent and 0 returned after 10 ms; with
 * block the controller's result ("set_state" of its "set_force_sensor" answer) is awaited for
 * at most KA_FORCE_CALIBRATION_MS (-2 after it). Calibration poses hold dof joint angles in
 * degrees (sent as thousandths, truncated in double precision). ka_manual_set_force sends
 * pose number 1 to 4 (another number gives -1, nothing sent); only pose 4 awaits the result. */
#define KA_FORCE_CALIBRATION_MS 30000
KA_API int ka_set_force_sensor(ka_robot_handle_t* handle, bool block);
KA_API int ka_manual_set_force(ka_robot_handle_t* handle, int pose, const float* joint, bool block);
KA_API int ka_auto_set_Fz(ka_robot_handle_t* handle, bool block);
KA_API int ka_manual_set_Fz(ka_robot_handle_t* handle, const float* pose1, const float* pose2,
                            bool block);

/* Multi-axis drag teaching: frame always; singular_wall and free_axes only with a six-axis
 * sensor (otherwise a warning is logged and frame alone is sent). */
typedef struct {
  int32_t free_axes[6];
  int32_t frame;
  int32_t singular_wall;
} ka_multi_drag_teach_t;
KA_API int ka_start_multi_drag_teach_new(ka_robot_handle_t* handle, ka_multi_drag_teach_t teach);

/* Replay of the recorded drag trajectory.
 * ka_drag_trajectory_origin moves back to its start; block 0 returns once sent (after 10 ms).
 * Thread mode 0: block counts one-second reads of the completion (-5 when they run out).
 * Modes 1 and 2: waits while the arm reports the return motion (a joint move), then for its
 * completion: at most nine idle queries 100 ms apart before the completion read, at most
 * three empty reads of 1 s (-6 after them); another device's completion gives -4; a lost
 * connection or deleted arm -1.
 * ka_run_drag_trajectory replays it; timeout in seconds, 0 to KA_DRAG_RUN_MAX_S (else -1,
 * nothing sent). 0 returns once sent. Mode 0: the result is awaited for timeout seconds.
 * Modes 1 and 2: timeout seconds are slept after the send, then the current trajectory is
 * queried every 50 ms while it reads as a replay (more than five failed queries in a row end
 * the wait with the query's result, -2 when unanswered), then the result is awaited for the
 * long time-out. The result is the answer's "run_state". */
#define KA_DRAG_RUN_MAX_S 2000000
KA_API int ka_drag_trajectory_origin(ka_robot_handle_t* handle, int block);
KA_API int ka_run_drag_trajectory(ka_robot_handle_t* handle, int timeout);

/* Force-position control from a record. desired_force in newtons (sent as tenths, truncated
 * after the product: 2.7 N goes as 27), limit_vel sent as thousandths. */
typedef struct {
  int32_t sensor;
  int32_t mode;
  int32_t control_mode[6];
  float desired_force[6];
  float limit_vel[6];
} ka_force_position_t;
KA_API int ka_set_force_position_new(ka_robot_handle_t* handle, ka_force_position_t param);

/* Streamed force-position targets, between ka_start_force_position_move and
 * ka_stop_force_position_move, at the caller's rate: no reply is awaited, 0 once sent (they
 * may be called from the library's callbacks). Joint targets hold dof degrees (thousandths,
 * single precision, truncated); a pose goes as "pose_quat" when its quaternion is a unit one,
 * else as "pose". force: whole newtons (2.7 N goes as 2 N). ka_force_position_move's joint
 * target holds at most KA_FORCE_POSITION_JOINTS values (a larger dof gives -1, nothing sent);
 * a radio beyond its trajectory mode's bound is logged and sent. */
#define KA_FORCE_POSITION_JOINTS 7
typedef struct {
  int32_t flag; /* 0: joint target, otherwise pose target */
  pose_t pose;
  float joint[KA_FORCE_POSITION_JOINTS];
  int32_t sensor;
  int32_t mode;
  bool follow;
  int32_t control_mode[6];
  float desired_force[6];
  float limit_vel[6];
  int32_t trajectory_mode; /* 0, 1 or 2 */
  int32_t radio;
} ka_force_position_move_t;
KA_API int ka_force_position_move_joint(ka_robot_handle_t* handle, const float* joint, int sensor,
                                        int mode, int dir, bool follow, float force);
KA_API int ka_force_position_move_pose(ka_robot_handle_t* handle, pose_t pose, int sensor, int mode,
                                       int dir, bool follow, float force);
KA_API int ka_force_position_move(ka_robot_handle_t* handle, ka_force_position_move_t move);

/* Generation-3 Modbus: the controller is the Modbus master on one of its serial ports (RTU)
 * or towards a TCP device; every function gives -4 on a generation-4 controller, nothing
 * sent. Transfers wait for the Modbus time-out, which is process-wide: 1000 ms until a mode
 * is opened, then the last opened mode's (timeout x 100 ms for RTU, timeout ms for TCP; a
 * time-out whose milliseconds are negative or beyond int is refused with -1). */
typedef struct {
  int32_t port;    /* controller port */
  int32_t address; /* first coil or register */
  int32_t device;  /* slave address */
  int32_t num;     /* coils or registers */
} ka_modbus_params_t;

/* Data arrays of multiple coils hold ceil(num / 8) values (one byte each), of multiple
 * registers num x 2 values (two bytes each); either count is at most KA_MAX_MODBUS_DATA
 * (num 1 to 2000 coils, 1 to 125 registers), other counts give -1 with nothing sent. A read
 * answered without data gives the reply's "read_state": false 1, true or absent -3. */
#define KA_MAX_MODBUS_DATA 250
KA_API int ka_set_modbus_mode(ka_robot_handle_t* handle, int port, int baudrate, int timeout);
KA_API int ka_close_modbus_mode(ka_robot_handle_t* handle, int port);
KA_API int ka_set_modbustcp_mode(ka_robot_handle_t* handle, const char* ip, int port, int timeout);
KA_API int ka_close_modbustcp_mode(ka_robot_handle_t* handle);
KA_API int ka_write_single_coil(ka_robot_handle_t* handle, ka_modbus_params_t params, int data);
KA_API int ka_write_single_register(ka_robot_handle_t* handle, ka_modbus_params_t params, int data);
KA_API int ka_write_coils(ka_robot_handle_t* handle, ka_modbus_params_t params, const int* data);
KA_API int ka_write_registers(ka_robot_handle_t* handle, ka_modbus_params_t params,
                              const int* data);
KA_API int ka_read_coils(ka_robot_handle_t* handle, ka_modbus_params_t params, int* data);
KA_API int ka_read_input_status(ka_robot_handle_t* handle, ka_modbus_params_t params, int* data);
KA_API int ka_read_holding_registers(ka_robot_handle_t* handle, ka_modbus_params_t params,
                                     int* data);
KA_API int ka_read_input_registers(ka_robot_handle_t* handle, ka_modbus_params_t params, int* data);
KA_API int ka_read_multiple_coils(ka_robot_handle_t* handle, ka_modbus_params_t params, int* data);
KA_API int ka_read_multiple_holding_registers(ka_robot_handle_t* handle, ka_modbus_params_t params,
                                              int* data);
KA_API int ka_read_multiple_input_registers(ka_robot_handle_t* handle, ka_modbus_params_t params,
                                            int* data);

KA_EXTERN_C_END

/* Record layouts callers compile against: sizes and field offsets are fixed. */
KA_STATIC_ASSERT(sizeof(ka_frame_t) == 68 && offsetof(ka_frame_t, pose) == 12 &&
                     offsetof(ka_frame_t, payload) == 52 && offsetof(ka_frame_t, z) == 64,
                 "ka_frame_t layout");
KA_STATIC_ASSERT(sizeof(dh_params_t) == 128 && sizeof(ka_robot_handle_t) == 4,
                 "dh_params_t and ka_robot_handle_t layouts");
KA_STATIC_ASSERT(offsetof(ka_event_data_t, trajectory_state) == 8 &&
                     offsetof(ka_event_data_t, device) == 12 && sizeof(ka_event_data_t) == 24,
                 "ka_event_data_t layout");
KA_STATIC_ASSERT(sizeof(ka_arm_software_info_t) == 215 &&
                     offsetof(ka_arm_software_info_t, dynamic_model_version) == 90,
                 "ka_arm_software_info_t layout");
KA_STATIC_ASSERT(offsetof(ka_robot_info_t, arm_model) == 4 &&
                     offsetof(ka_robot_info_t, controller_generation) == 12,
                 "ka_robot_info_t layout");
KA_STATIC_ASSERT(offsetof(ka_realtime_push_config_t, port) == 8 &&
                     offsetof(ka_realtime_push_config_t, ip) == 16 &&
                     offsetof(ka_realtime_push_config_t, joint_speed) == 44 &&
                     sizeof(ka_realtime_push_config_t) == 76,
                 "ka_realtime_push_config_t layout");
KA_STATIC_ASSERT(offsetof(ka_socket_handle_t, ip) == 4 && offsetof(ka_socket_handle_t, port) == 24,
                 "ka_socket_handle_t layout");
KA_STATIC_ASSERT(sizeof(ka_envelope_t) == 28 && offsetof(ka_envelope_t, radius) == 12 &&
                     sizeof(ka_envelope_list_t) == 156 &&
                     offsetof(ka_envelope_list_t, count) == 140 &&
                     offsetof(ka_envelope_list_t, tool_name) == 144,
                 "tool envelope layouts");
KA_STATIC_ASSERT(offsetof(ka_arm_all_state_t, joint_en_flag) == 28 &&
                     offsetof(ka_arm_all_state_t, joint_err_code) == 112 &&
                     offsetof(ka_arm_all_state_t, sys_err_len) == 140 &&
                     offsetof(ka_arm_all_state_t, sys_err) == 144 &&
                     sizeof(ka_arm_all_state_t) == 240,
                 "ka_arm_all_state_t layout");
KA_STATIC_ASSERT(offsetof(ka_wifi_net_t, ip) == 4 && offsetof(ka_wifi_net_t, mac) == 20 &&
                     offsetof(ka_wifi_net_t, mask) == 38 && offsetof(ka_wifi_net_t, mode) == 54 &&
                     offsetof(ka_wifi_net_t, password) == 59 &&
                     offsetof(ka_wifi_net_t, ssid) == 75 && sizeof(ka_wifi_net_t) == 108,
                 "ka_wifi_net_t layout");
KA_STATIC_ASSERT(offsetof(ka_multi_drag_teach_t, frame) == 24 &&
                     offsetof(ka_multi_drag_teach_t, singular_wall) == 28,
                 "ka_multi_drag_teach_t layout");
KA_STATIC_ASSERT(offsetof(ka_force_position_t, control_mode) == 8 &&
                     offsetof(ka_force_position_t, desired_force) == 32 &&
                     offsetof(ka_force_position_t, limit_vel) == 56,
                 "ka_force_position_t layout");
KA_STATIC_ASSERT(offsetof(ka_force_position_move_t, pose) == 4 &&
                     offsetof(ka_force_position_move_t, joint) == 4 + sizeof(pose_t) &&
                     offsetof(ka_force_position_move_t, sensor) == 32 + sizeof(pose_t) &&
                     offsetof(ka_force_position_move_t, follow) == 40 + sizeof(pose_t) &&
                     offsetof(ka_force_position_move_t, control_mode) == 44 + sizeof(pose_t) &&
                     offsetof(ka_force_position_move_t, trajectory_mode) == 116 + sizeof(pose_t) &&
                     offsetof(ka_force_position_move_t, radio) == 120 + sizeof(pose_t),
                 "ka_force_position_move_t layout");
/* Records that hold pointers: their layouts on the 64-bit targets the library is built for. */
#if UINTPTR_MAX == UINT64_MAX
KA_STATIC_ASSERT(offsetof(ka_pack_item_t, value) == 24 && sizeof(ka_pack_item_t) == 32,
                 "ka_pack_item_t layout");
KA_STATIC_ASSERT(offsetof(ka_parse_item_t, value) == 24 &&
                     sizeof(((ka_parse_item_t*)0)->value) == 96 && sizeof(ka_parse_item_t) == 120,
                 "ka_parse_item_t layout");
KA_STATIC_ASSERT(offsetof(ka_handle_t, id) == 16 && offsetof(ka_handle_t, tool_frame) == 32 &&
                     offsetof(ka_handle_t, work_frame) == 100 &&
                     offsetof(ka_handle_t, install_angle) == 168 &&
                     offsetof(ka_handle_t, joint_max_pos) == 180 &&
                     offsetof(ka_handle_t, dh) == 292 && offsetof(ka_handle_t, push_port) == 420 &&
                     offsetof(ka_handle_t, generation) == 424,
                 "ka_handle_t layout");
#endif

/* Motion, the real-time push, the end effector and the algorithm bridge (each header
 * includes this one). */
#include "ka_algo.h"
#include "ka_motion.h"
#include "ka_realtime.h"

#endif
