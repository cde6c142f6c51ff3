/* Half-sine acceleration profiles cut into whole control periods.
 *
 * Within one phase the acceleration is a(t) = +-A sin(w t), w = pi / T_phase: a phase that
 * changes the speed by dv lasts pi dv / (2A) and the distance to go from speed u to speed v at
 * amplitude A is pi (v^2 - u^2) / (4A). Every quantity is signed: a motion in the negative
 * direction passes a negative distance, negative speeds and a negative amplitude.
 *
 * The type argument is the motion kind (motion_mode_t of ka_safety_modes.h): 0 joint jog,
 * 1 position jog, 2 attitude jog, 3 planned trajectory. It selects the speed record whose
 * re-plan state (change-speed mode and change speed) the planner reads, and the kind code of a
 * full or re-planned profile; any other type reads no record.
 *
 * Degenerate input never divides by zero and never converts a non-finite or huge quotient to
 * an integer: a zero or non-finite amplitude, speed bound, distance or control period gives the
 * empty profile (no motion), every period count saturates at KA_PROFILE_MAX_PERIODS, and a
 * phase that rounds to zero periods is left out. Inconsistent input gives a defined profile
 * within the amplitude: the sense of the motion is the sign of the distance (amplitude, bound
 * and change speed count by their magnitudes in it, an end speed against it counts as rest,
 * in the planner and the evaluator alike), and an end speed that the distance cannot reach or
 * come down to at a_max is replaced by the speed a_max reaches at the end of the distance (a
 * first-phase shape). A distance shorter than one period's travel is covered in one period.
 *
 * Threads: the functions keep no state; the re-plan state they read is atomic.
 */
#ifndef KA_PROFILE_H
#define KA_PROFILE_H

#include <stdint.h>

#include "ka_export.h"

KA_EXTERN_C_BEGIN

/* Largest period count of any phase (about 12 days at 1 ms). */
#define KA_PROFILE_MAX_PERIODS (1 << 30)

/* Shapes of a profile. */
enum {
  SINE_PROFILE_ABSOLUTE = 0,   /* empty (all counts 0), or a full type-3 profile, absolute cruise */
  SINE_PROFILE_FIRST = 1,      /* first phase only: v_start to the end speed */
  SINE_PROFILE_LAST = 2,       /* last phase only: v_start down to v_end */
  SINE_PROFILE_PEAK = 3,       /* first phase to a peak, then the last phase, no cruise */
  SINE_PROFILE_FULL = 4,       /* first phase, cruise (incremental position), last phase */
  SINE_PROFILE_REPLAN_ABS = 5, /* speed change, cruise at change_speed (absolute), last phase */
  SINE_PROFILE_REPLAN = 6      /* as 5, incremental cruise position */
};

typedef struct sine_profile_t {
  int32_t n_acc;      /* periods of the first phase */
  int32_t n_cruise;   /* periods at constant speed */
  int32_t n_dec;      /* periods of the last phase */
  int32_t n_total;    /* n_acc + n_cruise + n_dec */
  float w_acc;        /* pi / t_acc, 0 without a first phase */
  float inv_w_acc;    /* 1 / w_acc (0 when w_acc is 0) */
  float w_dec;        /* pi / t_dec of the last phase */
  float inv_w_dec;    /* 1 / w_dec (0 when w_dec is 0) */
  float d_acc;        /* distance of the first phase */
  float d_rest;       /* rounding rest, spread evenly over all n_total periods */
  float d_dec;        /* distance of the last phase */
  float t_acc;        /* duration of the first phase, s */
  float t_dec_start;  /* time the last phase begins, s */
  float t_dec;        /* duration of the last phase, s */
  float v_cruise;     /* constant speed between the phases */
  float a_acc;        /* amplitude of the first phase */
  float a_dec;        /* amplitude of the last phase */
  int8_t kind;        /* SINE_PROFILE_* */
  float change_speed; /* cruise speed of a re-plan (kinds 5, 6), else the change speed read */
} sine_profile_t;

/* Plans a profile over the signed distance `length` from v_start towards the cruise speed
 * v_max and down to v_end, at amplitude a_max. A re-plan (the change-speed mode of the type's
 * record is 1) slows from v_start to the record's change speed; a re-plan that would have to
 * speed up is planned as a normal rising profile instead, and a normal plan that starts above
 * its own speed bound is planned as a slow-down to the bound, so no plan steps the speed. */
KA_API sine_profile_t look_ahead_algorithm_ac_and_de_N(int32_t type, float a_max, float v_max,
                                                       float length, float v_end, float v_start);

/* Position after n periods of `profile` (n = 0 is the start); the speed goes to *speed_out
 * (not written when null or for an unknown kind). `previous` is the position this function
 * returned for n - 1. Beyond n_total: start + length, speed 0. a_max and v_max are not used. */
KA_API float look_ahead_algorithm_ac_and_de_length(int32_t n, float* speed_out, float a_max,
                                                   float v_max, float start, float length,
                                                   float v_end, float v_start, float previous,
                                                   sine_profile_t profile);

/* A profile that fills exactly the given phase counts (to finish with another axis). *v_end
 * holds the wished end speed and receives the end speed the profile really reaches when the
 * counts cannot hold the distance otherwise; a null v_end counts as 0 and is not written.
 * Reads the trajectory's re-plan state. */
KA_API sine_profile_t look_ahead_algorithm_ac_and_de_N_synchronization(int32_t n_acc,
                                                                       int32_t n_cruise,
                                                                       int32_t n_dec, float* v_end,
                                                                       int32_t type, float length,
                                                                       float v_start);

KA_EXTERN_C_END

#include <stddef.h>
KA_STATIC_ASSERT(sizeof(sine_profile_t) == 76 && offsetof(sine_profile_t, w_acc) == 16 &&
                     offsetof(sine_profile_t, kind) == 68 &&
                     offsetof(sine_profile_t, change_speed) == 72,
                 "sine_profile_t layout");

#endif
