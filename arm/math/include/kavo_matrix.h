/* Dense matrices of fixed capacity 18 x 18 in single (mat18_t) and double (mat18d_t)
 * precision, with their arithmetic, decompositions, inverses and pseudo-inverses.
 *
 * Conventions
 * - Records are plain values: passed and returned by value, or changed in place through a
 *   pointer where the declaration says so. Nothing here allocates or keeps state; every
 *   function may be called from any thread.
 * - Elements are row-major with a row stride of 18 whatever cols says; only the leading
 *   rows x cols block carries meaning. Every record this library builds has all its
 *   elements outside the block cleared to 0, so mat_is_equal compares blocks reliably.
 * - A vector is a column record (cols = 1); element i is data[i][0].
 * - Element positions are 0-based; only the row/column access and swap functions take
 *   1-based row and column numbers.
 * - Each operation has a float form (mat_, vec_) and a double form (matD_, vecD_) that
 *   differ only in element type unless the comment says otherwise.
 * - Parameter order: plain arguments in the order (scalars, inputs, outputs); every output
 *   record is written through a pointer that comes after all inputs, e.g.
 *   mat_qr(A, &Q, &R), mat_lu(tol, A, &L, &U), mat_eig(cap, tol, A, &e),
 *   mat_hermitian_eig(cap, tol, A, &e, &V), mat_svd(A, &U, &S, &V), mat_inv(A, &Ainv),
 *   mat_fast_svd(&A, &U, &W, &V). The in-place element functions keep their own order
 *   (row or column number first, then the record: mat_set_Mrow_i(i, &M, v)).
 * - Failure: a record with rows = cols = 0, or an int32 code, as each function says.
 * - Capacity: functions with a failure channel refuse a header above KA_MAT18_CAP with it;
 *   the others clamp every loop to the capacity and keep the header as given. A header
 *   below 0 counts as an empty block. Out-of-range 1-based numbers give a 0 x 0 record
 *   (get) or change nothing (set, swap). No function reads or writes outside a record.
 */
#ifndef KAVO_MATRIX_H
#define KAVO_MATRIX_H

#include <stdint.h>

#include "ka_export.h"
#include "kavo_mathfuncs.h"

#define KA_MAT18_CAP 18           /* rows and columns of mat18_t and mat18d_t */
#define KA_MERGE_SORT_MAX 2000    /* merge_sort merges through its buffer up to this count */
#define KA_EIG_NOT_CONVERGED (-2) /* mat_eig, mat_hermitian_eig: iteration cap reached */

KA_EXTERN_C_BEGIN

typedef struct mat18_t {
  int32_t rows;
  int32_t cols;
  float data[18][18];
} mat18_t;

typedef struct mat18d_t {
  int32_t rows;
  int32_t cols;
  double data[18][18];
} mat18d_t;

/* ---- records and element access ------------------------------------------------------ */

/* rows x cols record with every element 0. */
KA_API mat18_t mat_init(int32_t rows, int32_t cols);
KA_API mat18d_t matD_init(int32_t rows, int32_t cols);
/* Row i (1-based) as a 1 x A.cols record; i outside 1..A.rows gives 0 x 0. */
KA_API mat18_t mat_get_Mrow_i(mat18_t A, int32_t i);
KA_API mat18d_t matD_get_Mrow_i(mat18d_t A, int32_t i);
/* Column j (1-based) as an A.rows x 1 record; j outside 1..A.cols gives 0 x 0. */
KA_API mat18_t mat_get_Mcol_j(mat18_t A, int32_t j);
KA_API mat18d_t matD_get_Mcol_j(mat18d_t A, int32_t j);
/* Copies the first v.cols elements of v's first row into row i (1-based) of M (at most
 * M.cols of them); M's header is unchanged; i outside 1..M->rows changes nothing. */
KA_API void mat_set_Mrow_i(int32_t i, mat18_t* M, mat18_t v);
KA_API void matD_set_Mrow_i(int32_t i, mat18d_t* M, mat18d_t v);
/* Copies the first v.rows elements of v's first column into column j (1-based) of M. */
KA_API void mat_set_Mcol_j(int32_t j, mat18_t* M, mat18_t v);
KA_API void matD_set_Mcol_j(int32_t j, mat18d_t* M, mat18d_t v);
/* Fills M's block from a row-major array of M->rows * M->cols values. */
KA_API void mat_set_value(mat18_t* M, const float* values);
KA_API void matD_set_value(mat18d_t* M, const double* values);
/* Swaps rows (columns) a and b, 1-based. */
KA_API void mat_swap_row(mat18_t* M, int32_t a, int32_t b);
KA_API void matD_swap_row(mat18d_t* M, int32_t a, int32_t b);
KA_API void mat_swap_col(mat18_t* M, int32_t a, int32_t b);
KA_API void matD_swap_col(mat18d_t* M, int32_t a, int32_t b);
/* Stable sort of values[0..n-1], descending when the flag is not 0; n <= 0 does nothing.
 * Beyond KA_MERGE_SORT_MAX values the merges run in place (slower, still stable); the
 * sort never allocates. */
KA_API void merge_sort(int32_t descending, float* values, int32_t n);
KA_API void merge_sortD(int32_t descending, double* values, int32_t n);
/* Writes "Mat = ", a line end, then each row as "%f," per element (double: "%lf,") and a
 * line end, to standard output. */
KA_API void mat_print(mat18_t A);
KA_API void matD_print(mat18d_t A);
/* -1 not square; 1 when every mirrored pair agrees within 1e-6 (double: 1e-10) and no
 * element is NaN; 0 otherwise. */
KA_API int32_t mat_is_hermitian(mat18_t A);
KA_API int32_t matD_is_hermitian(mat18d_t A);
/* 1 when the two records are identical byte for byte (headers and all elements). */
KA_API int32_t mat_is_equal(mat18_t A, mat18_t B);
KA_API int32_t matD_is_equal(mat18d_t A, mat18d_t B);

/* ---- arithmetic ---------------------------------------------------------------------- */

/* A * B, summed in the element type; 0 x 0 when A.cols != B.rows. */
KA_API mat18_t mat_mult(mat18_t A, mat18_t B);
KA_API mat18d_t matD_mult(mat18d_t A, mat18d_t B);
KA_API mat18_t mat_T(mat18_t A);
KA_API mat18d_t matD_T(mat18d_t A);
/* rows x cols with ones on the main diagonal. */
KA_API mat18_t mat_eye(int32_t rows, int32_t cols);
KA_API mat18d_t matD_eye(int32_t rows, int32_t cols);
KA_API mat18_t mat_zeros(int32_t rows, int32_t cols);
KA_API mat18d_t matD_zeros(int32_t rows, int32_t cols);
/* Largest |element| of the block (0 for an empty block); NaN elements are ignored. */
KA_API float mat_find_abs_max(mat18_t A);
KA_API double matD_find_abs_max(mat18d_t A);
/* Smallest |element| of the block; 1e10 for an empty block; NaN elements are ignored. */
KA_API float mat_find_abs_min(mat18_t A);
KA_API double matD_find_abs_min(mat18d_t A);
/* n x 1 zero vector (vec_init is the same). */
KA_API mat18_t vec_zeros(int32_t n);
KA_API mat18d_t vecD_zeros(int32_t n);
KA_API mat18_t vec_init(int32_t n);
KA_API mat18d_t vecD_init(int32_t n);
/* Norms and dot product of a column vector (or of a row vector's first row), over
 * max(rows, cols) elements; 0 for an empty vector. vec_normInf examines every element. */
KA_API float vec_norm2(mat18_t v);
KA_API double vecD_norm2(mat18d_t v);
KA_API float vec_normInf(mat18_t v);
KA_API double vecD_normInf(mat18d_t v);
KA_API float vec_dot(mat18_t a, mat18_t b);
KA_API double vecD_dot(mat18d_t a, mat18d_t b);
/* Copy of a with a(i) +- b(i) (or -a(i), k * v(i)) for i < a.rows; b's header is not read. */
KA_API mat18_t vec_add(mat18_t a, mat18_t b);
KA_API mat18d_t vecD_add(mat18d_t a, mat18d_t b);
KA_API mat18_t vec_sub(mat18_t a, mat18_t b);
KA_API mat18d_t vecD_sub(mat18d_t a, mat18d_t b);
KA_API mat18_t vec_minus(mat18_t a);
KA_API mat18d_t vecD_minus(mat18d_t a);
KA_API mat18_t vec_kV(float k, mat18_t v);
KA_API mat18d_t vecD_kV(double k, mat18d_t v);
/* 3 x 1 cross product of the first three elements of each first column. */
KA_API mat18_t vec3x3_cross(mat18_t a, mat18_t b);
KA_API mat18d_t vecD3x3_cross(mat18d_t a, mat18d_t b);
/* 3 x 3 skew-symmetric matrix of v, and its inverse (S(2,1), S(0,2), S(1,0)). */
KA_API mat18_t vec_to_skew(mat18_t v);
KA_API mat18d_t vecD_to_skew(mat18d_t v);
KA_API mat18_t skew_to_vec(mat18_t S);
KA_API mat18d_t skew_to_vecD(mat18d_t S);
KA_API mat18_t mat_kM(float k, mat18_t A);
KA_API mat18d_t matD_kM(double k, mat18d_t A);
/* A - B and A + B; 0 x 0 when the shapes differ. */
KA_API mat18_t mat_sub(mat18_t A, mat18_t B);
KA_API mat18d_t matD_sub(mat18d_t A, mat18d_t B);
KA_API mat18_t mat_add(mat18_t A, mat18_t B);
KA_API mat18d_t matD_add(mat18d_t A, mat18d_t B);

/* ---- conversions and transform utilities --------------------------------------------- */

KA_API mat18_t matrix_to_mat(matrix4_t M);
KA_API mat18_t matrix_more_to_mat(matrix_more_t M);
/* Header A.rows x A.cols; the block is copied up to 4 x 4 (7 x 7). */
KA_API matrix4_t mat_to_matrix(mat18_t A);
KA_API matrix_more_t mat_to_matrix_more(mat18_t A);
/* Row-major array of M->rows * M->cols doubles into M's block (rounded to float). */
KA_API void array_to_mat(const double* src, mat18_t* M);
/* A's block into a row-major array of A.rows * A.cols doubles. */
KA_API void mat_to_array(double* dst, mat18_t A);
KA_API void array_to_matD(const double* src, mat18d_t* M);
KA_API void matD_to_array(double* dst, mat18d_t A);
/* Rotation block (3 x 3) and translation (3 x 1) of a dense transform. */
KA_API mat18_t mat_T2R(mat18_t T);
KA_API mat18d_t matD_T2R(mat18d_t T);
KA_API mat18_t mat_T2p(mat18_t T);
KA_API mat18d_t matD_T2p(mat18d_t T);
/* Sum of the diagonal over min(rows, cols) elements. */
KA_API float mat_trace(mat18_t A);
KA_API double matD_trace(mat18d_t A);
KA_API mat18_t vec_add_scalar(mat18_t v, float x);
KA_API mat18d_t vecD_add_scalar(mat18d_t v, double x);
/* 1 when the Euclidean norm of v is below 1e-16. */
KA_API int32_t vec_is_zeros(mat18_t v);
KA_API int32_t vecD_is_zeros(mat18d_t v);
/* Vector of the skew-symmetric part of the 3x3 block: 0.5 (S21-S12, S02-S20, S10-S01). */
KA_API mat18_t vec_vex(mat18_t S);
KA_API mat18d_t vecD_vex(mat18d_t S);
/* out = a x b on plain arrays; out may be a or b. */
KA_API void array_cross(const float a[3], const float b[3], float out[3]);
KA_API void D_array_cross(const double a[3], const double b[3], double out[3]);
/* Inverse of a dense homogeneous transform (3x3 block inverted exactly, -R^-1 p,
 * row 3 = 0, 0, 0, 1), header 4 x 4. */
KA_API mat18_t mat_homogen_trans_inv(mat18_t T);
KA_API mat18d_t matD_homogen_trans_inv(mat18d_t T);

/* ---- pose difference vectors (6 x 1: position part, then rotation part) -------------- */

/* Differential motion from frame T1 to frame T2 in T1's coordinates:
 * (R1^T (p2 - p1), vex(R1^T R2)). */
KA_API mat18_t vec_Tdiff(mat18_t T1, mat18_t T2);
KA_API mat18d_t vecD_Tdiff(mat18d_t T1, mat18d_t T2);
/* Position difference and angle-axis error (angle 0..pi times unit axis of R2 R1^T), in
 * base coordinates; half turns give the correct axis for every direction. */
KA_API mat18_t vec_angle_axis_diff(mat18_t T1, mat18_t T2);
KA_API mat18d_t vecD_angle_axis_diff(mat18d_t T1, mat18d_t T2);

/* ---- tridiagonal solver -------------------------------------------------------------- */

/* x (n x 1) with A x = b for the tridiagonal n x n A (n = A.rows; b a column or a row of
 * n elements), by elimination along the band with partial pivoting. 0 x 0 when the system
 * is singular, n is outside 1..18 or b has fewer than n elements. */
KA_API mat18_t tridiagonal_systems_solver(mat18_t A, mat18_t b);
KA_API mat18d_t D_tridiagonal_systems_solver(mat18d_t A, mat18d_t b);

/* ---- factorisations, determinant, rank, diagonal ------------------------------------- */

/* Householder QR: Q (m x m, orthogonal) and R (m x n, upper triangular), A = Q R. */
KA_API void mat_qr(mat18_t A, mat18_t* Q, mat18_t* R);
/* Row or column vector: the n x n diagonal matrix of it; matrix: its diagonal as a
 * min(rows, cols) x 1 column; 1 x 1 or empty: 0 x 0. */
KA_API mat18_t mat_diag(mat18_t A);
KA_API mat18d_t matD_diag(mat18d_t A);
/* Rank by Gaussian elimination with partial pivoting (of A^T when transpose == 1); a
 * pivot counts when its magnitude exceeds tol. */
KA_API int32_t mat_rank(int32_t transpose, float tol, mat18_t A);
KA_API int32_t matD_rank(int32_t transpose, double tol, mat18d_t A);
/* Determinant by elimination with partial pivoting; 1 for 0 x 0. Not square: writes
 * "A is not a square matrix." to standard error and returns +infinity. A header above
 * the capacity gives NaN. */
KA_API float mat_det(mat18_t A);
KA_API double matD_det(mat18d_t A);
/* Doolittle LU without pivoting: L (m x m, unit lower), U (m x n, upper triangular).
 * 1 when every pivot's magnitude is at least tol; 0 otherwise: elimination stops at the
 * first failing (or NaN) pivot and L and U hold the factors so far. A header above the
 * capacity or a null output gives 0 with nothing written. */
KA_API int32_t mat_lu(float tol, mat18_t A, mat18_t* L, mat18_t* U);

/* ---- eigenvalues, SVD, condition ----------------------------------------------- */

/* Eigenvalue magnitudes of a square matrix (column e), in the order the iteration leaves
 * them. cap bounds the iterations: QR steps for a general matrix, Jacobi sweeps for a
 * symmetric one; convergence is tested against max(tol, the float rounding level of A).
 * 1 done; 0 not square (e untouched);
 * KA_EIG_NOT_CONVERGED when cap iterations did not converge (e holds the last estimate);
 * -1 for cap <= 0 or non-finite A (e untouched). */
KA_API int32_t mat_eig(int32_t cap, float tol, mat18_t A, mat18_t* e);
/* Eigenvalues (column e, with their signs) and orthonormal eigenvectors (columns of V,
 * signs arbitrary) of a symmetric matrix by cyclic Jacobi; cap bounds the sweeps.
 * 0 done; -1 refused: not square, not symmetric, non-finite or cap <= 0 (outputs
 * untouched); KA_EIG_NOT_CONVERGED (outputs hold the last estimate). */
KA_API int32_t mat_hermitian_eig(int32_t cap, float tol, mat18_t A, mat18_t* e, mat18_t* V);
/* A = U S V^T with U m x m, S m x n (singular values on its diagonal), V n x n. On
 * failure (non-finite A, header above capacity, no convergence) U, S and V are 0 x 0. */
KA_API void mat_svd(mat18_t A, mat18_t* U, mat18_t* S, mat18_t* V);
/* n x m pseudo-inverse V S+ U^T (singular values at or below 1e-5 dropped); 0 x 0 on
 * failure. */
KA_API mat18_t mat_pinv_svd(mat18_t A);
/* 2-norm condition number sigma_max / sigma_min; +infinity when singular, NaN on
 * failure or for an empty matrix. */
KA_API float mat_cond(mat18_t A);

/* ---- inverse and pseudo-inverse ------------------------------------------------------ */

/* A^-1 by full-pivot Gauss-Jordan. 1 inverted (out written); 0 not square or header above
 * the capacity; -1 singular (a zero pivot or a factor that is NaN or overflows) or an
 * element that is not finite. out is written only on success. */
KA_API int32_t mat_inv(mat18_t A, mat18_t* out);
KA_API int32_t matD_inv(mat18d_t A, mat18d_t* out);
/* Normal-equation pseudo-inverse (n x m): A^T (A A^T)^-1 wide, A^-1 square,
 * (A^T A)^-1 A^T tall; 0 x 0 when the inversion fails. */
KA_API mat18_t mat_pinv(mat18_t A);

KA_EXTERN_C_END

KA_STATIC_ASSERT(sizeof(mat18_t) == 1304 && sizeof(mat18d_t) == 2600, "dense record layout");

#endif
