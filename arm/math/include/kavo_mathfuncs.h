/* Fixed-size matrices, orientations and poses of the arm algorithm library.
 *
 * matrix4_t carries every homogeneous transform, rotation and small column vector;
 * matrix_more_t is the same record at capacity 7. Both are plain values: every function
 * takes its records by value and returns a new record by value; nothing here allocates,
 * keeps state or reports an error, so every function may be called from any thread.
 *
 * Conventions
 * - Elements are row-major and 0-based: data[i][j] is row i, column j. Only the leading
 *   rows x cols block carries meaning. Results clear every element outside their block.
 * - A homogeneous transform holds the rotation in rows/columns 0-2, the translation in
 *   column 3 (metres) and the row 0, 0, 0, 1.
 * - Euler angles are radians about the fixed axes x, y and z applied in that order:
 *   R = Rz(rz) * Ry(ry) * Rx(rx).
 * - Quaternions are scalar first (w, x, y, z). The conversions neither need nor produce
 *   unit quaternions, and q and -q describe the same rotation: matrix_to_quat may return
 *   either, so an interpolating caller checks the sign of q1 . q2 itself.
 * - Capacity: a header above KA_MATRIX4_CAP (KA_MATRIX7_CAP for matrix_more_t) is clamped
 *   to the capacity for every loop; a header of 0 or below is an empty block. No function
 *   reads or writes outside the record.
 * - Singular input to the inverses is not detected: their elements come back infinite or
 *   NaN, as IEEE arithmetic gives them. Guard degenerate geometry before inverting.
 */
#ifndef KAVO_MATHFUNCS_H
#define KAVO_MATHFUNCS_H

#include <stdint.h>

#include "ka_export.h"

#define KA_MATRIX4_CAP 4 /* rows and columns of matrix4_t */
#define KA_MATRIX7_CAP 7 /* rows and columns of matrix_more_t */

KA_EXTERN_C_BEGIN

/* Fixed 4x4 record: transforms (4x4), rotations (3x3) and column vectors (3x1, 4x1). */
typedef struct matrix4_t {
  int16_t rows;
  int16_t cols;
  float data[4][4];
} matrix4_t;

/* Fixed 7x7 record with the conventions of matrix4_t. */
typedef struct matrix_more_t {
  int16_t rows;
  int16_t cols;
  float data[7][7];
} matrix_more_t;

/* Euler angles in radians: about x, about y, about z (R = Rz * Ry * Rx). */
typedef struct euler_t {
  float rx;
  float ry;
  float rz;
} euler_t;

/* Quaternion, scalar first. */
typedef struct quat_t {
  float w;
  float x;
  float y;
  float z;
} quat_t;

/* The pose record shared by the client and every algorithm layer. The two orientation
 * fields are redundant: transformation_matrix_to_pose fills both, every consumer reads
 * exactly one of them, and nothing keeps them consistent. */
typedef struct pose_t {
  float position[3];   /* x, y, z, metres */
  float quaternion[4]; /* w, x, y, z */
  float euler[3];      /* about x, y, z, radians */
} pose_t;

/* ---- 4x4 algebra --------------------------------------------------------------------- */

/* rows x cols header (stored as given), all 16 elements 0. */
KA_API matrix4_t zero_matrix(int16_t rows, int16_t cols);
/* n x n identity (block capped at 4 x 4); n <= 0 gives header n x n and no element set. */
KA_API matrix4_t unit_matrix(int16_t n);
/* Transpose: header A.cols x A.rows. */
KA_API matrix4_t matrix_t(matrix4_t A);
/* A * B over inner dimension A.cols (B.rows is not read); float products summed in double
 * from 0.0 and rounded to float. Header A.rows x B.cols. */
KA_API matrix4_t matrix_m(matrix4_t A, matrix4_t B);
/* sign > 0: A + B; sign <= 0: A - B. Header of A (B's header is not read). */
KA_API matrix4_t matrix_a(matrix4_t A, matrix4_t B, int32_t sign);
/* k * A over A's block. */
KA_API matrix4_t matrix_m_num(matrix4_t A, float k);
/* Inverse of the leading A.rows x A.rows block by full-pivot Gauss-Jordan; A.cols is not
 * read; header and elements outside the block are returned as given. A block with a
 * non-finite element gives that block all NaN. */
KA_API matrix4_t matrix_inv(matrix4_t A);
/* Closed-form inverse (adjugate over determinant) of the whole 4x4 element array; the
 * result header is 4 x 4 whatever A's header says. A non-finite element gives all 16 NaN. */
KA_API matrix4_t matrix_inv_full_rank(matrix4_t A);
/* Inverse homogeneous transform: the 3x3 block inverted exactly (not transposed),
 * translation -R^-1 t, row 3 = 0, 0, 0, 1, header 4 x 4. A non-finite element in rows 0-2
 * gives rows 0-2 all NaN. */
KA_API matrix4_t matrix_inv_coordinate_system(matrix4_t T);
/* a x b of the 3x1 columns a and b (elements (0,0), (1,0), (2,0)); header 3 x 1. */
KA_API matrix4_t cross(matrix4_t a, matrix4_t b);
/* 1 for x > 0, -1 for x < 0, 0 for zero and NaN. */
KA_API int32_t ka_sign(float x);
/* Two-argument arctangent in radians: equals atan2f(y, x) except that a zero y counts as
 * positive (my_atan2f(-0.0f, -1) is +pi) and (0, 0) gives NaN. */
KA_API float my_atan2f(float y, float x);

/* ---- orientation and pose conversions ------------------------------------------------ */

/* Rotation of the Euler angles, header 3 x 3. */
KA_API matrix4_t euler_to_matrix(euler_t e);
/* Euler angles of the 3x3 block (the header is not read). Every angle lies in
 * [-3.13, 2*pi - 3.13): an angle below -3.13 is raised by 2*pi.
 * Within about 1.4e-3 rad of pitch +-pi/2 (|r20| > 0.999999) the angle about z is set to 0
 * and the angle about x absorbs the rotation; rebuilding a matrix from such angles is off
 * by up to about 3e-3 rad. Give inverse-kinematics targets near +-90 degrees of pitch by
 * quaternion, not by Euler angles. */
KA_API euler_t matrix_to_euler(matrix4_t R);
/* Quaternion of the Euler angles (unit up to rounding; w may be negative). */
KA_API quat_t euler_to_quat(euler_t e);
/* Rotation of q / |q|, header 3 x 3; |q|^2 <= 1e-6 gives the identity. */
KA_API matrix4_t quat_to_matrix(quat_t q);
/* Quaternion of the 3x3 block by the four trace cases; not renormalised, sign not fixed. */
KA_API quat_t matrix_to_quat(matrix4_t R);
/* matrix_to_euler(quat_to_matrix(q)). */
KA_API euler_t quat_to_euler(quat_t q);
/* Position from column 3, quaternion and Euler angles from the same 3x3 block. */
KA_API pose_t transformation_matrix_to_pose(matrix4_t T);
/* 4x4 transform from the position and the Euler field (the quaternion is not read). */
KA_API matrix4_t pose_euler_to_transformation_matrix(pose_t p);
/* 4x4 transform from the position and the quaternion field (the Euler angles are not read). */
KA_API matrix4_t pose_quat_to_transformation_matrix(pose_t p);
/* (sin(theta - s) q1 + sin(s) q2) / sin(theta): spherical interpolation when theta is the
 * angle between q1 and q2 and s = t * theta. Neither input nor result is normalised and
 * no shorter path is chosen. Where sin(theta) is below 1e-6 in magnitude the formula
 * would divide by zero: for theta near 0 (equal orientations) the result is its limit,
 * the linear blend ((theta - s) q1 + s q2) / theta, or q1 when theta is 0; for theta
 * near pi (antipodal quaternions, one rotation) it is q1. */
KA_API quat_t quaternion_interpolation(float theta, float s, quat_t q1, quat_t q2);
/* 3x3 rotation block of a transform, header 3 x 3. */
KA_API matrix4_t matrix_T2R(matrix4_t T);
/* Elementary rotations, header 3 x 3. */
KA_API matrix4_t rotx(float angle);
KA_API matrix4_t roty(float angle);
KA_API matrix4_t rotz(float angle);

/* ---- 7x7 algebra: the 4x4 operations with every bound 7 ------------------------------ */

KA_API matrix_more_t unit_matrix_dim7(int16_t n);
KA_API matrix_more_t matrix_m_dim7(matrix_more_t A, matrix_more_t B);
/* As matrix_inv (a non-finite element gives the block all NaN). */
KA_API matrix_more_t matrix_inv_dim7(matrix_more_t A);
KA_API matrix_more_t matrix_m_num_dim7(matrix_more_t A, float k);
KA_API matrix_more_t matrix_a_dim7(matrix_more_t A, matrix_more_t B, int32_t sign);
KA_API matrix_more_t matrix_t_dim7(matrix_more_t A);
/* Inverse of the banded 7x7 matrix whose rows 0 and 6 are the unit rows e0 and e6 and
 * whose rows 1-5 are tridiagonal (row i non-zero only in columns i-1, i, i+1). Reads only
 * the 15 band elements of rows 1-5; header 7 x 7. A zero determinant of that pattern
 * gives non-finite elements; a non-finite element read gives all 49 NaN. */
KA_API matrix_more_t simp_matrix_inv77(matrix_more_t M);

KA_EXTERN_C_END

KA_STATIC_ASSERT(sizeof(matrix4_t) == 68, "matrix4_t layout");
KA_STATIC_ASSERT(sizeof(matrix_more_t) == 200, "matrix_more_t layout");
KA_STATIC_ASSERT(sizeof(euler_t) == 12 && sizeof(quat_t) == 16 && sizeof(pose_t) == 40,
                 "orientation record layout");

#endif
