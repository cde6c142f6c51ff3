/* Golub-Kahan-Reinsch singular value decomposition of a dense single-precision matrix:
 * the fast decomposition of the library, used by the singularity analysis. */
#ifndef KAVO_SVD_H
#define KAVO_SVD_H

#include <stdint.h>

#include "ka_export.h"
#include "kavo_matrix.h"

/* Results of mat_fast_svd. */
#define KA_SVD_OK 1
#define KA_SVD_TOO_LARGE                                                                     \
  (-1)                            /* more than 18 rows or columns, or a negative count: only \
                                     the headers written; a null pointer: nothing written */
#define KA_SVD_NOT_FINITE (-2)    /* A holds NaN or infinity: nothing written */
#define KA_SVD_WIDE (-3)          /* fewer rows than columns: nothing written; use A^T */
#define KA_SVD_NOT_CONVERGED (-4) /* a singular value failed to converge in 30 sweeps */

KA_EXTERN_C_BEGIN

/* A = U diag(W) V^T for the m x n matrix *A with m >= n. U is m x n with orthonormal
 * columns, W is n x 1 (non-negative, unsorted: W(i) belongs with column i of U and of V),
 * V is n x n (V itself, not its transpose). *A is read once before any output is written,
 * so it may be the same record as U.
 * Returns one of the KA_SVD_ codes; on KA_SVD_NOT_CONVERGED the outputs hold the last
 * sweep's values. */
KA_API int32_t mat_fast_svd(const mat18_t* A, mat18_t* U, mat18_t* W, mat18_t* V);

KA_EXTERN_C_END

#endif
