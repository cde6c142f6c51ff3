/* armclient: what the arm controller stores and enforces. Projects uploaded and run, the
 * stored programs and their run state, generation-4 trajectory files, global waypoints,
 * electronic fences, the virtual wall and self-collision detection, the DH parameters and
 * the run mode.
 *
 * Units: joints in degrees, lengths in metres, Euler angles in radians (as in the rest of
 * the client); the wire units are the controller's and are converted here.
 *
 * Results besides those of every command (armclient.h): -4 a generation the command does
 * not support, or a refused fence form (nothing sent); -5 a project file that cannot be
 * used (missing, unreadable, holding a NUL byte, larger than KA_PROJECT_MAX_BYTES, or its
 * wrapped copy not creatable); -6 ka_send_project on a generation-4 controller. */
#ifndef KA_CONTROLLER_H
#define KA_CONTROLLER_H

#include "armclient.h"

#define KA_PROJECT_PATH_SIZE 300                   /* bytes of ka_send_project_t.project_path */
#define KA_PROJECT_MAX_BYTES (16L * 1024L * 1024L) /* largest project file uploaded */
#define KA_PROGRAM_LIST_MAX 100                    /* entries a program list holds */
#define KA_PROGRAM_LOOPS_MAX 100                   /* loop counters of a program run state */
#define KA_TRAJECTORY_FILES_MAX 100                /* entries a trajectory file list holds */
#define KA_WAYPOINT_LIST_MAX 100                   /* entries a waypoint list holds */
#define KA_FENCE_NAME_SIZE 12                      /* bytes of a fence name */
#define KA_FENCES_MAX 32 /* names or records a fence list fills in the caller's array */

KA_EXTERN_C_BEGIN

/* ---- projects and programs ---------------------------------------------------------------- */

/* A project to upload. project_path holds project_path_len characters (it need not be
 * terminated). project_type 0 sends the file unchanged; any other value sends a copy
 * wrapped with two header lines, created beside the file as <name><hh_mm_ss>.txt (a numeric
 * suffix is added when that name exists; an existing file or link is never written). */
typedef struct ka_send_project_t {
  char project_path[KA_PROJECT_PATH_SIZE];
  int32_t project_path_len;
  int32_t plan_speed;
  int32_t only_save; /* 1 store only, 0 store and run */
  int32_t save_id;
  int32_t step_flag;
  int32_t reserved;
  int32_t project_type;
} ka_send_project_t;

typedef struct ka_program_trajectory_t {
  int32_t id;
  int32_t size;
  int32_t speed;
  char trajectory_name[32];
} ka_program_trajectory_t;

/* A page of stored programs: at most page_size (and KA_PROGRAM_LIST_MAX) entries stored. */
typedef struct ka_program_trajectory_list_t {
  int32_t page_num;
  int32_t page_size;
  int32_t total_size;
  char vague_search[32];
  ka_program_trajectory_t list[KA_PROGRAM_LIST_MAX];
} ka_program_trajectory_list_t;

typedef struct ka_program_run_state_t {
  int32_t run_state; /* 0 idle, 1 running, others as the controller reports */
  int32_t id;
  int32_t edit_id;
  int32_t plan_num;
  int32_t total_loop; /* loop_num values received */
  int32_t step_mode;
  int32_t plan_speed;
  int32_t loop_num[KA_PROGRAM_LOOPS_MAX];
  int32_t loop_cont[KA_PROGRAM_LOOPS_MAX];
} ka_program_run_state_t;

typedef struct ka_flowchart_run_state_t {
  int32_t run_state;
  int32_t id;
  char name[32];
  int32_t plan_speed;
  int32_t step_mode;
  char modal_id[50];
} ka_flowchart_run_state_t;

typedef struct ka_trajectory_file_t {
  int32_t point_num;
  char name[20];
  char create_time[20];
} ka_trajectory_file_t;

/* Generation-4 trajectory files: list_len is the number of entries the reply carried; at
 * most KA_TRAJECTORY_FILES_MAX are stored. */
typedef struct ka_trajectory_file_list_t {
  int32_t page_num;
  int32_t page_size;
  int32_t total_size;
  char vague_search[32];
  int32_t list_len;
  ka_trajectory_file_t list[KA_TRAJECTORY_FILES_MAX];
} ka_trajectory_file_list_t;

/* Announces a project of file_size bytes (the controller then expects that many bytes). */
KA_API int ka_run_project(ka_robot_handle_t* handle, int file_size, ka_send_project_t project);
/* Uploads the project file (generation 3): the announcement and exactly the file's bytes go
 * out under the arm's send lock (other requests on the arm wait), then the controller's
 * acknowledgement is awaited. *err_line: -1 on success, else the line the controller
 * reports (when it does). */
KA_API int ka_send_project(ka_robot_handle_t* handle, ka_send_project_t project, int* err_line);
/* Sends len characters of text (stopping at its terminator) as a project without an
 * announcement, then awaits the acknowledgement. */
KA_API int ka_send_project_lock(ka_robot_handle_t* handle, const char* text, int len,
                                int* err_line);
/* The local time as hh_mm_ss, in a buffer of the calling thread. */
KA_API const char* ka_get_cur_times(void);
/* Lines of a text file (a line longer than 1023 characters counts once per piece); -1 when
 * it cannot be opened. */
KA_API int countLinesInFile(const char* path);
/* Writes dst, which must not exist yet, as src with the two header lines the controller
 * expects of a wrapped project; 0, or -1 (nothing written, or the partial copy removed). */
KA_API int add_lines_to_file(ka_robot_handle_t* handle, const char* src, const char* dst);

KA_API int ka_set_plan_speed(ka_robot_handle_t* handle, int speed);
KA_API int ka_delete_program_trajectory(ka_robot_handle_t* handle, int id);
/* name null: the name is left as it is. */
KA_API int ka_update_program_trajectory(ka_robot_handle_t* handle, int id, int plan_speed,
                                        const char* name);
KA_API int ka_set_default_run_program(ka_robot_handle_t* handle, int id);
KA_API int ka_get_default_run_program(ka_robot_handle_t* handle, int* id);
KA_API int ka_get_program_run_state(ka_robot_handle_t* handle, ka_program_run_state_t* state);
KA_API int ka_get_flowchart_program_run_state(ka_robot_handle_t* handle,
                                              ka_flowchart_run_state_t* state);
KA_API int ka_get_program_trajectory_list(ka_robot_handle_t* handle, int page_num, int page_size,
                                          const char* vague_search,
                                          ka_program_trajectory_list_t* list);
/* Starts stored program id (speed 0: its own speed). block 0 returns once started; else
 * waits for its end: with a receive thread by polling the run state (at most one query per
 * 20 ms), in thread mode 0 for at most block seconds. -4 the end was not seen. */
KA_API int ka_set_program_id_run(ka_robot_handle_t* handle, int id, int speed, int block);

/* A page is awaited for the long reply time-out plus one second. */
KA_API int ka_get_trajectory_file_list(ka_robot_handle_t* handle, int page_num, int page_size,
                                       const char* vague_search, ka_trajectory_file_list_t* list);
KA_API int ka_set_run_trajectory(ka_robot_handle_t* handle, const char* name);
KA_API int ka_delete_trajectory_file(ka_robot_handle_t* handle, const char* name);
/* The name must not be empty, "." or "..", nor hold control characters (-1, nothing sent). */
KA_API int ka_save_trajectory_file(ka_robot_handle_t* handle, const char* name);

/* ---- global waypoints --------------------------------------------------------------------- */

typedef struct ka_waypoint_t {
  char point_name[20];
  float joint[7];
  pose_t pose; /* position and Euler angles exchanged; the quaternion is not */
  char work_frame[12];
  char tool_frame[12];
  char time[50]; /* year-month-day hour:minute:second */
} ka_waypoint_t;

typedef struct ka_waypoint_list_t {
  int32_t page_num;
  int32_t page_size;
  int32_t total_size;
  char vague_search[32];
  int32_t list_len; /* entries the reply carried; at most page_size stored */
  ka_waypoint_t points[KA_WAYPOINT_LIST_MAX];
} ka_waypoint_list_t;

KA_API int ka_add_global_waypoint(ka_robot_handle_t* handle, ka_waypoint_t point);
KA_API int ka_update_global_waypoint(ka_robot_handle_t* handle, ka_waypoint_t point);
KA_API int ka_delete_global_waypoint(ka_robot_handle_t* handle, const char* name);
KA_API int ka_get_given_global_waypoint(ka_robot_handle_t* handle, const char* name,
                                        ka_waypoint_t* point);
/* A page is awaited for the long reply time-out plus one second. */
KA_API int ka_get_global_waypoints_list(ka_robot_handle_t* handle, int page_num, int page_size,
                                        const char* vague_search, ka_waypoint_list_t* list);

/* ---- electronic fences, virtual wall, self-collision ---------------------------------------- */

typedef struct ka_fence_config_t {
  int32_t form; /* 1 cube, 2 plane, 3 sphere */
  char form_name[KA_FENCE_NAME_SIZE];
  float x_min_limit, x_max_limit, y_min_limit, y_max_limit, z_min_limit, z_max_limit;
  float x1, y1, z1, x2, y2, z2, x3, y3, z3;
  float x, y, z;
  float radius;
} ka_fence_config_t;

typedef struct ka_fence_enable_t {
  bool enable_state;
  int32_t in_out_side;
  int32_t effective_region;
} ka_fence_enable_t;

KA_API int ka_add_electronic_fence_config(ka_robot_handle_t* handle, ka_fence_config_t fence);
KA_API int ka_update_electronic_fence_config(ka_robot_handle_t* handle, ka_fence_config_t fence);
KA_API int ka_set_electronic_fence_config(ka_robot_handle_t* handle, ka_fence_config_t fence);
KA_API int ka_set_virtual_wall_config(ka_robot_handle_t* handle, ka_fence_config_t wall);
KA_API int ka_delete_electronic_fence_config(ka_robot_handle_t* handle, const char* name);
/* names holds KA_FENCES_MAX slots; *len: the names stored. */
KA_API int ka_get_electronic_fence_list_names(ka_robot_handle_t* handle,
                                              char names[][KA_FENCE_NAME_SIZE], int* len);
KA_API int ka_get_given_electronic_fence_config(ka_robot_handle_t* handle, const char* name,
                                                ka_fence_config_t* fence);
/* list holds KA_FENCES_MAX records; *len: the records stored. */
KA_API int ka_get_electronic_fence_list_infos(ka_robot_handle_t* handle, ka_fence_config_t* list,
                                              int* len);
KA_API int ka_get_electronic_fence_config(ka_robot_handle_t* handle, ka_fence_config_t* fence);
KA_API int ka_get_virtual_wall_config(ka_robot_handle_t* handle, ka_fence_config_t* wall);
KA_API int ka_set_electronic_fence_enable(ka_robot_handle_t* handle, ka_fence_enable_t enable);
KA_API int ka_set_virtual_wall_enable(ka_robot_handle_t* handle, ka_fence_enable_t enable);
KA_API int ka_get_electronic_fence_enable(ka_robot_handle_t* handle, ka_fence_enable_t* enable);
KA_API int ka_get_virtual_wall_enable(ka_robot_handle_t* handle, ka_fence_enable_t* enable);
KA_API int ka_set_self_collision_enable(ka_robot_handle_t* handle, bool enable);
KA_API int ka_get_self_collision_enable(ka_robot_handle_t* handle, bool* enable);

/* ---- DH parameters and run mode ----------------------------------------------------------- */

/* Joints 1 to dof from dh, joints beyond it (up to 7) as zeros. */
KA_API int ka_set_DH_data(ka_robot_handle_t* handle, dh_params_t dh);
/* The arm record keeps its DH block until ka_get_DH_data is called again. */
KA_API int ka_set_DH_data_default(ka_robot_handle_t* handle);
KA_API int ka_set_arm_run_mode(ka_robot_handle_t* handle, int mode);
KA_API int ka_get_arm_run_mode(ka_robot_handle_t* handle, int* mode);

KA_EXTERN_C_END

/* Record layouts as the controller's protocol tables give them. */
KA_STATIC_ASSERT(sizeof(ka_waypoint_t) == 164, "ka_waypoint_t layout");
KA_STATIC_ASSERT(offsetof(ka_fence_config_t, x_min_limit) == 16 &&
                     offsetof(ka_fence_config_t, x1) == 40 &&
                     offsetof(ka_fence_config_t, x) == 76 &&
                     offsetof(ka_fence_config_t, radius) == 88,
                 "ka_fence_config_t layout");
KA_STATIC_ASSERT(offsetof(ka_program_trajectory_t, trajectory_name) == 12 &&
                     offsetof(ka_trajectory_file_t, create_time) == 24,
                 "program and trajectory file entry layouts");
KA_STATIC_ASSERT(offsetof(ka_send_project_t, project_type) == 324, "ka_send_project_t layout");

#endif
