/* Cubic B-spline runs (NURBS with unit weights) through consecutive spline targets: chord-length
 * knots, the control points that make the curve pass through the run's points, evaluation by de
 * Boor's algorithm or by the basis sum, the curve's speed and its arc length.
 *
 * A run is given by its first end point s, its point count n (3 or more) and its run counter c;
 * its n parameters sit in the plan's knot store from index s, its n + 2 control points in the
 * control-point store from index s + 2c. The evaluation works on one loaded run at a time (a
 * process-wide working copy, host control-loop thread only); u_before holds the last parameter
 * evaluated. A run that would not fit the stores (n below 3, or beyond the plan's 300 points)
 * is refused: -1, nothing written.
 */
#ifndef KA_NURBS_H
#define KA_NURBS_H

#include <stdint.h>

#include "ka_export.h"
#include "ka_plan.h"
#include "ka_safety_geometry.h"
#include "kavo_mathfuncs.h"

KA_EXTERN_C_BEGIN

#define KA_NURBS_WORK 500 /* entries of the working knots and control points */

/* A 7 x 3 right-hand side. */
typedef struct matrix73_t {
  int16_t rows;
  int16_t cols;
  float data[7][3];
} matrix73_t;

KA_API extern float u_before;

/* 0, the run's n + 6 knots written to knots; -1 refused. */
KA_API int calc_knots(int n, const trajectory_plan_t* plan, float* knots, int s);
/* 0, the run's n + 2 control points written to ctrl, by one system over the whole run, so that
 * the curve passes through every point of it; -1 refused. */
KA_API int calc_points_ctrl_all(int n, const trajectory_plan_t* plan, point3_t* ctrl, int s);
/* The same for runs of up to 7 points; -1 for a longer one. */
KA_API int calc_points_ctrl_of_small(int n, const trajectory_plan_t* plan, point3_t* ctrl, int s);
/* The nine control points of the C2 interpolation of seven points. */
KA_API void calc_points_ctrl_one(const point3_t* q, point3_t* out);
/* out[0 .. k-5] = a[0 .. k-5]; out[k-4 .. k] = b[4 .. 8]. */
KA_API void pctrl_matching(const point3_t* a, const point3_t* b, point3_t* out, int k);
KA_API matrix73_t matrix_m73(matrix_more_t a, matrix73_t b);
/* Cox-de Boor basis N(i,k)(u) over the knots t (k at most 3). */
KA_API float basis_function(int i, int k, const float* t, float u);
/* Knot span of u in the working knots. */
KA_API int check_i(int n, float u);
/* De Boor point of level k (0..3) at span i on the working run. */
KA_API point3_t deboor(int i, int k, float u);
/* Curve point at u of run (s, n, c); reload <= 1 loads the run first; u >= 0.9999999 gives end. */
KA_API point3_t de_boor_nurbs(int s, int n, int c, int reload, float u, point3_t end);
/* |P'(u)| of the working run by finite differences (step 1e-4). */
KA_API float derivative(int n, float u);
/* Arc length of the working run from a to b (adaptive Simpson, at most 30 levels deep; an
 * interval narrower than 1e-3 is not halved, the speed's rounding noise being larger there). */
KA_API float simpsonIntegration(int n, float a, float b, float eps);
/* Arc length of run (s, n, c) from a to b to within 1e-5, knot span by knot span (the run is
 * loaded when a is 0). */
KA_API float simpsonIntegration_nurbs_position_length(int s, int n, int c, float a, float b);
/* Curve point by the basis sum (loads the run). */
KA_API point3_t nurbs_curve(int s, int n, int c, float u, point3_t end);
/* Always 0. */
KA_API int libalgo_get_size_of_keypoints_data(void);

KA_EXTERN_C_END

#endif
