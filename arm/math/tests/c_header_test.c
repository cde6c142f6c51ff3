/* Compiled as C11: every public header of the arm math must be plain C, and its records
 * and by-value calls must work from C. */
#include "ka_math.h"

#include "ka_export.h"
#include "kavo_mathfuncs.h"
#include "kavo_matrix.h"
#include "kavo_svd.h"

int arm_math_c_smoke(void);

int arm_math_c_smoke(void) {
  int failures = 0;
  const euler_t e = {0.1f, -0.2f, 0.3f};
  const matrix4_t r = euler_to_matrix(e);
  const quat_t q = matrix_to_quat(r);
  const euler_t back = quat_to_euler(q);
  if (r.rows != 3 || back.rx < 0.09f || back.rx > 0.11f) ++failures;

  pose_t p = {{0.1f, 0.2f, 0.3f}, {1, 0, 0, 0}, {0, 0, 0}};
  const matrix4_t t = pose_quat_to_transformation_matrix(p);
  const matrix4_t ti = matrix_inv_coordinate_system(t);
  if (matrix_m(t, ti).data[0][3] != 0.0f) ++failures;

  mat18_t a = mat_eye(KA_MAT18_CAP, KA_MAT18_CAP), inv, u, w, v;
  if (mat_inv(a, &inv) != 1 || inv.data[17][17] != 1.0f) ++failures;
  if (mat_fast_svd(&a, &u, &w, &v) != KA_SVD_OK || w.rows != KA_MAT18_CAP) ++failures;
  mat18d_t d = matD_zeros(2, 2);
  if (matD_det(d) != 0.0) ++failures;
  {
    matrix_more_t m7 = unit_matrix_dim7(KA_MATRIX7_CAP);
    if (simp_matrix_inv77(m7).data[6][6] != 1.0f) ++failures;
  }
  return failures;
}
