/* Target queue: the motion targets a host hands to trajectory pre-planning, one at a time,
 * in arrival order. A fixed-capacity ring created once (initialize_trajectory: 300 slots, so
 * at most 299 targets) and kept for the life of the process. Before it is created every call
 * answers safely: full and empty, length 0, nothing stored or taken.
 *
 * Threads: one thread (the host control loop) uses the queue; no locks.
 */
#ifndef KA_QUEUE_H
#define KA_QUEUE_H

#include <stdint.h>

#include "ka_export.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

#define KA_QUEUE_SLOTS 300 /* slots of the queue initialize_trajectory creates */

/* Requested segment kinds. */
enum { KA_MOVE_JOINT = 1, KA_MOVE_CIRCLE = 2, KA_MOVE_LINE = 3, KA_MOVE_SPLINE = 8 };

typedef struct queue_point_t {
  pose_t pose;       /* target pose; for a circle the via pose */
  pose_t pose_end;   /* end pose of a circle */
  float joint[7];    /* joint target (rad); for the first point the start joints */
  int32_t move_type; /* KA_MOVE_* */
  int32_t loop;      /* full turns of a circle */
  float blend_ratio; /* share of the largest corner radius at this target, 0..1 */
  float speed_ratio; /* share of the speed limits, [1e-10, 1] */
  float acc_ratio;   /* share of the acceleration limits, [1e-10, 1] */
  float start_speed; /* path speed at the start (first point only) */
} queue_point_t;

typedef struct point_queue_t {
  queue_point_t* items;
  int32_t front; /* oldest record */
  int32_t rear;  /* next free slot */
  int32_t capacity;
} point_queue_t;

/* 1 ok, 0 allocation failed (a later call may try again). */
KA_API int initialize_trajectory(void);
/* First successful call allocates count records (count >= 2; smaller counts return 0 and
 * create nothing); every call on a created queue empties it and returns 1. */
KA_API int create_queue_point(int count);
KA_API int16_t full_queue_point(void);
KA_API int16_t empty_queue_point(void);
/* 1 stored, 0 queue full, uncreated or null point. */
KA_API int enqueue_point(const queue_point_t* point);
/* 1 taken, 0 queue empty, uncreated or null out (out untouched). */
KA_API int dequeue_point(queue_point_t* out);
KA_API int get_length_point(void);
KA_API void clear_queue_point(void);
KA_API int libalgo_add_queue_point(queue_point_t point);
KA_API void libalgo_clear_queue_point(void);
KA_API int libalgo_get_trajectory_end_point_number(void);

KA_EXTERN_C_END

#include <stddef.h>
KA_STATIC_ASSERT(sizeof(queue_point_t) == 132 && offsetof(queue_point_t, joint) == 80 &&
                     offsetof(queue_point_t, start_speed) == 128,
                 "queue_point_t layout");

#endif
