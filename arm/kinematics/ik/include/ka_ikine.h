/* Inverse kinematics of the arm algorithm library.
 *
 * One front end (inverse_kinematics, inverse_kinematics_all) takes a target pose in the work
 * frame, turns it into the tool transform in the arm base and hands it to the solver of the
 * configured model. Beside it stand the joint checks, the choice of one row of an
 * all-solutions record, the closed-form solvers of the six-joint families and their small
 * numeric helpers.
 *
 * Angles are radians, lengths metres. Joint vectors are float arrays of 8 entries of which the
 * first libalgo_get_rbt_dof() are read or written; they hold machine angles (the solvers work
 * on model angles = machine + DH offset inside).
 *
 * Results of the solvers: 0 solved; -1 no solution (target out of reach, no valid branch, or a
 * reference or target that is not a finite number); -2 the chosen solution breaks a joint limit;
 * -4 no solver for the configured model (codes 2, 9 and 12 and above). The joint checks return
 * 0 or the 1-based number of the first offending joint; a joint that is not a finite number
 * always offends, and a null joint vector gives 1 (no joint of it lies within anything).
 *
 * Seven-joint arms (Velto, code 1; Hollo, codes 7 and 11): a success (0) is an answer whose
 * forward kinematics reaches the target within 1e-5 m and 1e-4 rad with every joint inside
 * its limits. A search result that misses (a linear prediction, a snapped cosine, a tracking
 * step) is polished by a few damped Newton steps on the chain's Jacobian or refused with -1;
 * a target out of reach gives -1. Their searches are bounded: the Velto sweep evaluates 105
 * arm angles, the Hollo full search at most 107 joint-7 samples, tracking one.
 *
 * Acceptance: a six-joint answer is a solution (0) only when the forward kinematics of the
 * model at it reaches the target within 1e-5 m and 1e-4 rad (computed in single precision)
 * and every joint lies in its window. Where a closed form is only approximate (a stretched
 * elbow, a wrist at or near alignment, rounding of the single-precision target) the answer
 * is polished by at most 12 damped Newton steps on the analytic Jacobian; one that still
 * misses gives -1, never the unpolished answer. Every row of an all-solutions record reaches
 * the target by the same rule (rows that do not are left out), and every branch that reaches
 * it is there, once (at an aligned wrist, |sin q5| below 1e-4, its two wrist branches are one
 * family of configurations and take one row).
 *
 * Windows (machine angles): Tarsa the configured limits; QuellB, QuellC and the Nimbo family
 * the limits widened by half a degree (0.0087 rad; 0.0087266 for the Nimbo family). The
 * single solvers return the valid in-limit solution nearest the reference by their metric
 * (2.4 (d1^2 + d2^2 + d3^2) + d4^2 + d5^2 + d6^2 for Tarsa and Quell, 2.4 (|d1| + |d2| + |d3|)
 * + |d4| + |d5| + |d6| for the Nimbo family), every joint on its turn nearest the reference
 * inside its window; -2 (with a solution outside the windows in q_out) only when no branch
 * has every joint in its window. All-solutions rows are not limit-checked.
 *
 * Wrist-singular targets: at an aligned wrist joints 4 and 6 of the Tarsa and Quell arms
 * turn about one axis; the solvers give the split of their combined angle nearest the
 * references (equal moves where the windows allow, the combined angle's turn nearest the
 * references), whatever the avoid-singularity flag says, so a path whose combined angle
 * crosses +-pi moves both joints smoothly. The Nimbo family solves joints 5 and 6 from the
 * target at and near alignment; exactly aligned, joint 6 keeps its reference (or the nearest
 * value on a 0.05 rad grid with which the elbow reaches). Where no branch has every joint in
 * its window and the wrist is aligned within |sin q5| < 1e-4, joint 6 takes the value on that
 * grid around its reference whose branch is cheapest by the metric with every joint inside. With
 * the avoid-singularity flag 1, near an aligned wrist (|q5| < 0.087) the Tarsa and QuellB solvers
 * start from the split and polish it onto the pose (the answer is exact; the split only chooses the
 * branch).
 *
 * Threads: nothing here takes a lock. Every export reads the process-wide parameter store;
 * callers serialise their calls against writers of the store and of the two 7-joint search
 * settings (shared through atomic accesses, so concurrent reads and writes of them alone are
 * defined).
 */
#ifndef KA_IKINE_H
#define KA_IKINE_H

#include <stdbool.h>
#include <stdint.h>

#include "ka_export.h"
#include "kavo_mathfuncs.h"
#include "kavo_matrix.h"

#define KA_IK_MAX_SOLUTIONS 8 /* rows of ikine_all_result_t */

KA_EXTERN_C_BEGIN

/* Every closed-form solution of one target. */
typedef struct ikine_all_result_t {
  uint8_t flag;        /* 1 when at least one solution was found */
  int32_t count;       /* rows stored; -1 when the model has no all-solutions solver */
  float q_ref[8];      /* the caller's reference, first dof entries, the rest 0 */
  float q_solve[8][8]; /* row i = solution i, machine angles; rows are not limit-checked */
} ikine_all_result_t;

/* ---- front end ------------------------------------------------------------------------- */

/* Search strategy of the Hollo solver: 0 sweeps joint 7 over a turn, other values track the
 * reference. Strategy 1 also sets the Velto range to 0.013, any other value to 3.14. */
KA_API void ikine_set_7dof_solver_search_strategy(int strategy);
KA_API int ikine_get_7dof_solver_search_strategy(void);
/* Search range of the Velto solver; a range not above 1.0 (or NaN) sets strategy 1, else 0. */
KA_API void ikine_set_solution_range_velto(float range);
KA_API float ikine_get_solution_range_velto(void);

/* Tool transform in the arm base for a pose in the work frame. flag 1 reads the Euler angles
 * of the pose, any other value its quaternion. */
KA_API matrix4_t calc_Tbase2tool_from_Pose(const pose_t* pose, uint8_t flag);
/* One solution near q_ref into q_out (see the results above; on -1 q_out is not to be used). */
KA_API int inverse_kinematics(const float* q_ref, const pose_t* pose, float* q_out, uint8_t flag);
/* Every solution of the six-joint models; count -1 for the others. */
KA_API ikine_all_result_t inverse_kinematics_all(const float* q_ref, const pose_t* pose,
                                                 uint8_t flag);
/* 0, or the first joint whose step exceeds ratio x speed limit x control period (or whose
 * value in either vector is not a finite number). */
KA_API int joint_overspeed_judgment(const float* q_from, const float* q_to, float ratio);
/* 0, or the first joint outside its position limits (or not a finite number). */
KA_API int ikine_check_joint_position_limit(const float* q);
/* 0, or the first joint whose step exceeds t x speed limit (t used as given; a joint that is
 * not a finite number fails). */
KA_API int ikine_check_joint_velocity_limit(const float* q_from, const float* q_to, float t);
/* Row of the cheapest in-limit solution by sum of weights[j] (q - q_ref)^2, or -1. */
KA_API int ikine_select_ik_solve(const float* weights, const ikine_all_result_t* solutions);

/* ---- utilities ----------------------------------------------------------------------------- */

/* c = a * b for 4x4 row-major transforms; bottom rows ignored, c's written 0 0 0 1; c must
 * not alias a or b. */
KA_API void marr_m(const float a[16], const float b[16], float c[16]);
KA_API void marr_mD(const double a[16], const double b[16], double c[16]);
/* Moves *q by whole turns (up to two) to the value nearest *ref within [lo - tol, hi + tol];
 * returns its distance from *ref, or 1000000 with *q unchanged when no turn fits. */
KA_API double find_nearest_joint(double lo, double hi, const double* ref, double* q,
                                 const double* tol);
/* Index of the smallest of v[0..n-1] (the first on ties; 0 for n <= 1). */
KA_API int find_min_index(const double* v, int n);
/* The first column has a Euclidean norm below 1e-10 (or there are no rows). */
KA_API bool utils_is_zero_vec(mat18_t v);
/* 6x1: position of t2 minus that of t1, then the rotation vector of R2 R1^T. Half turns about
 * any axis come back as pi times the signed unit axis. */
KA_API mat18_t utils_angle_axis_diff(mat18_t t1, mat18_t t2);

/* ---- all-solutions solvers ------------------------------------------------------------------- */

KA_API ikine_all_result_t ikine_tars_solver(const float* q_ref, matrix4_t T);
KA_API ikine_all_result_t ikine_nimb_solver(const float* q_ref, matrix4_t T);
KA_API ikine_all_result_t ikine_quellb_solver(const float* q_ref, matrix4_t T);
/* The one of q - 2 pi, q, q + 2 pi nearest ref. */
KA_API double recalcu_q46(double q, double ref);

/* ---- single-solution solvers (T: tool in the arm base) -------------------------------------- */

KA_API int inverse_kinematics_tars(const float* q_ref, float* q_out, matrix4_t T);
KA_API int inverse_kinematics_nimb(const float* q_ref, float* q_out, matrix4_t T);
KA_API int inverse_kinematics_quellb(const float* q_ref, float* q_out, matrix4_t T);
KA_API int inverse_kinematics_quellc(const float* q_ref, float* q_out, matrix4_t T);

/* ---- seven-joint solvers (F: the flange in the arm base, tool and installation removed) ---- */

/* Velto: the reference (model code 1 layout, 7 entries) comes back prepared as the solver uses
 * it: DH offsets added, joint 7 without its whole turns. With the search range of
 * ikine_set_solution_range_velto not above 1 the solver refines one prediction from the
 * reference (local) and sweeps only when that gives no answer inside the limits; above 1 (or
 * NaN) it sweeps the arm angle over a full turn (global). Among the candidates the one nearest
 * the reference inside the limits wins, every joint on its turn nearest the reference inside
 * its limits; a search answer far from the reference is compared with the self-motion followed
 * from the reference, and one beyond a limit is moved along the self-motion into the limits
 * before -2 is given. 0, -1 (no solution, out of reach) or -2 (only solutions beyond a limit;
 * q_out holds the nearest as machine angles). */
KA_API int inverse_kinematics_velto(float* q_ref, float* q_out, mat18_t F);
/* Hollo (codes 7 and 11): strategy 0 of ikine_set_7dof_solver_search_strategy samples joint 7
 * over a turn around its reference (steps of 0.06 rad, the reference itself included); any
 * other value tracks the reference with one Jacobian step and samples only when that gives no
 * answer inside the limits. Among the branches the one nearest the reference inside the limits
 * wins; a search answer far from the reference is compared with the self-motion followed from
 * the reference, and the nearest sampled branch beyond a limit is moved along the self-motion
 * into the limits before -2 is given. 0, -1 (no solution, or near a singular reference,
 * det(J J^T) below 1e-5, an answer worse conditioned than it: q_out then holds the reference)
 * or -2 (only solutions beyond a limit; q_out holds the nearest). q_ref is not changed. */
KA_API int inverse_kinematics_holl(const float* q_ref, float* q_out, mat18_t F);

/* Velto (model code 1, seven joints): the arm angle psi (radians) of a configuration, and
 * the inverse kinematics that reaches a pose (work frame; flag as inverse_kinematics) with
 * a prescribed psi. Neither changes the caller's joint array.
 * calculate_arm_angle_from_config_velto: 0, or -1 when the model is not Velto, q or psi is
 * null or a joint is not finite (nothing written). The elbow plane exactly opposite the reference
 * plane measures pi. inverse_kinematics_velto_for_arm_angle: 0 solved (the acceptance of the
 * seven-joint solvers above); -1 the reference has joint 2 or 6 at zero, or no solution
 * reaches the pose (out of reach); -2 the solution is outside the joint limits (q_out holds
 * the reference on -1 and -2, except for a reference or psi that is not finite: q_out
 * untouched); -3 the model is not Velto (nothing written). */
KA_API int calculate_arm_angle_from_config_velto(float* q, float* psi);
KA_API int inverse_kinematics_velto_for_arm_angle(uint8_t flag, float* q_ref, float* q_out,
                                                  float psi, pose_t pose);

KA_EXTERN_C_END

KA_STATIC_ASSERT(sizeof(ikine_all_result_t) == 296, "ikine_all_result_t layout");

#endif
