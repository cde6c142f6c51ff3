/* Safety switches and motion mode: the state that joins the safety speed supervisor and the
 * motion layers.
 *
 * - Three switches set by the host: self-collision check, fence check, singularity check, in
 *   this order. A check is on only when its word is exactly 1. All off at start.
 * - Their summary (enable mode): 1 when at least one switch is 1, else 0; the per-cycle
 *   planner reads it.
 * - The motion mode: which motion is in progress, set by the motion layers when they start
 *   one (the jog initialisers 0, 1, 2, trajectory pre-planning 3). 3 at start; any value is
 *   stored as given, and the supervisor treats values outside 0..3 as an unknown motion.
 *
 * Threads: this state is the one part of the safety layer that any thread may read or write
 * at any time (each word is an atomic). A set of the three switches is not one transaction:
 * a reader running at the same moment may see the old and new words mixed, and the summary
 * is written after the words.
 */
#ifndef KA_SAFETY_MODES_H
#define KA_SAFETY_MODES_H

#include <stdint.h>

#include "ka_export.h"

KA_EXTERN_C_BEGIN

#define KA_SAFETY_SWITCHES 3

/* Index of each switch in the array given to set_safety_enable_mode. */
enum {
  KA_SAFETY_SWITCH_SELF_COLLISION = 0,
  KA_SAFETY_SWITCH_FENCE = 1,
  KA_SAFETY_SWITCH_SINGULARITY = 2
};

typedef enum motion_mode_t {
  MOTION_MODE_JOINT_JOG = 0,
  MOTION_MODE_POSITION_JOG = 1,
  MOTION_MODE_ATTITUDE_JOG = 2,
  MOTION_MODE_TRAJECTORY = 3
} motion_mode_t;

/* Copies the three switch words; a null pointer is ignored. */
KA_API void set_safety_enable_mode(const int32_t* switches);
/* 1 when at least one switch is exactly 1, else 0. */
KA_API int32_t get_safety_enable_mode(void);
/* Stores mode unchanged (no range test). */
KA_API void set_motion_mode(int32_t mode);

KA_EXTERN_C_END

#ifdef __cplusplus
// Readers inside the library (the safety speed supervisor); not exported.
namespace ka::safety {
// True when switch `index` (0..2) is exactly 1; false for any other index.
bool safety_switch_on(int index) noexcept;
// The stored switch word `index` (0..2), 0 for any other index.
int32_t safety_switch_word(int index) noexcept;
// The stored motion mode.
int32_t motion_mode() noexcept;
}  // namespace ka::safety
#endif

#endif
