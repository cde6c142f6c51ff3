// The float and double twins of the dense library under one name each, so a typed test
// body runs over both through the exported C functions (a twin wired to the wrong body
// shows up as a failure of one instantiation).
#pragma once

#include "ka_math.h"

// Serves as a compile-time table: a typed test takes one of the two structs as its parameter and
// reaches the record type, the scalar, the tolerance unit and the C functions through it. Neither
// struct holds state, so no object is needed and the entries impose no call order. Both must offer
// the same member names, since a test body using a name found in only one struct fails to compile
// for the other.
struct FloatTwin {
  using M = mat18_t;
  using T = float;
  // Typed double in both structs, so a tolerance such as 10 * eps is computed in double: 1.2e-6
  // here, 2.2e-15 in the double twin. The value is float's machine epsilon, 2^-23, rounded up.
  static constexpr double eps = 1.2e-7;
  // Here auto deduces a plain function pointer, so a call through init uses the exported
  // function's own parameter types. This needs each name to mean a single function; auto can't
  // pick from an overload set.
  static constexpr auto init = mat_init;
  static constexpr auto get_row = mat_get_Mrow_i;
  static constexpr auto get_col = mat_get_Mcol_j;
  static constexpr auto set_row = mat_set_Mrow_i;
  static constexpr auto set_col = mat_set_Mcol_j;
  static constexpr auto set_value = mat_set_value;
  static constexpr auto swap_row = mat_swap_row;
  static constexpr auto swap_col = mat_swap_col;
  static constexpr auto sort = merge_sort;
  static constexpr auto print = mat_print;
  static constexpr auto is_hermitian = mat_is_hermitian;
  static constexpr auto is_equal = mat_is_equal;
  static constexpr auto mult = mat_mult;
  static constexpr auto transpose = mat_T;
  static constexpr auto eye = mat_eye;
  static constexpr auto zeros = mat_zeros;
  static constexpr auto abs_max = mat_find_abs_max;
  static constexpr auto abs_min = mat_find_abs_min;
  static constexpr auto vzeros = vec_zeros;
  static constexpr auto vinit = vec_init;
  static constexpr auto norm2 = vec_norm2;
  static constexpr auto norm_inf = vec_normInf;
  static constexpr auto dot = vec_dot;
  static constexpr auto vadd = vec_add;
  static constexpr auto vsub = vec_sub;
  static constexpr auto vminus = vec_minus;
  static constexpr auto kV = vec_kV;
  static constexpr auto cross3 = vec3x3_cross;
  static constexpr auto to_skew = vec_to_skew;
  static constexpr auto from_skew = skew_to_vec;
  static constexpr auto kM = mat_kM;
  static constexpr auto sub = mat_sub;
  static constexpr auto add = mat_add;
  static constexpr auto T2R = mat_T2R;
  static constexpr auto T2p = mat_T2p;
  static constexpr auto trace = mat_trace;
  static constexpr auto add_scalar = vec_add_scalar;
  static constexpr auto is_zeros = vec_is_zeros;
  // A separate export from skew_to_vec, which is bound as from_skew, so each keeps its own entry.
  // The same goes for array_cross and vec3x3_cross.
  static constexpr auto vex = vec_vex;
  static constexpr auto arr_cross = array_cross;
  static constexpr auto homogen_inv = mat_homogen_trans_inv;
  static constexpr auto Tdiff = vec_Tdiff;
  static constexpr auto aa_diff = vec_angle_axis_diff;
  static constexpr auto tridiag = tridiagonal_systems_solver;
  static constexpr auto diag = mat_diag;
  static constexpr auto rank = mat_rank;
  static constexpr auto det = mat_det;
  static constexpr auto inv = mat_inv;
  // The array side is double even in this float twin, so a test must pass a double buffer, not one
  // of T.
  static void to_array(double* dst, M a) { mat_to_array(dst, a); }
  static void from_array(const double* src, M* m) { array_to_mat(src, m); }
};

// Keep this in step with FloatTwin entry by entry. A float function bound here by mistake still
// compiles in the table, because auto takes whatever type it has.
struct DoubleTwin {
  using M = mat18d_t;
  using T = double;
  static constexpr double eps = 2.2e-16;
  static constexpr auto init = matD_init;
  static constexpr auto get_row = matD_get_Mrow_i;
  static constexpr auto get_col = matD_get_Mcol_j;
  static constexpr auto set_row = matD_set_Mrow_i;
  static constexpr auto set_col = matD_set_Mcol_j;
  static constexpr auto set_value = matD_set_value;
  static constexpr auto swap_row = matD_swap_row;
  static constexpr auto swap_col = matD_swap_col;
  // The D moves about: a suffix here and in skew_to_vecD, a prefix in D_array_cross, and in the
  // middle of matD_inv. No single textual rule turns a float entry into its double one.
  static constexpr auto sort = merge_sortD;
  static constexpr auto print = matD_print;
  static constexpr auto is_hermitian = matD_is_hermitian;
  static constexpr auto is_equal = matD_is_equal;
  static constexpr auto mult = matD_mult;
  static constexpr auto transpose = matD_T;
  static constexpr auto eye = matD_eye;
  static constexpr auto zeros = matD_zeros;
  static constexpr auto abs_max = matD_find_abs_max;
  static constexpr auto abs_min = matD_find_abs_min;
  static constexpr auto vzeros = vecD_zeros;
  static constexpr auto vinit = vecD_init;
  static constexpr auto norm2 = vecD_norm2;
  static constexpr auto norm_inf = vecD_normInf;
  static constexpr auto dot = vecD_dot;
  static constexpr auto vadd = vecD_add;
  static constexpr auto vsub = vecD_sub;
  static constexpr auto vminus = vecD_minus;
  static constexpr auto kV = vecD_kV;
  static constexpr auto cross3 = vecD3x3_cross;
  static constexpr auto to_skew = vecD_to_skew;
  static constexpr auto from_skew = skew_to_vecD;
  static constexpr auto kM = matD_kM;
  static constexpr auto sub = matD_sub;
  static constexpr auto add = matD_add;
  static constexpr auto T2R = matD_T2R;
  static constexpr auto T2p = matD_T2p;
  static constexpr auto trace = matD_trace;
  static constexpr auto add_scalar = vecD_add_scalar;
  static constexpr auto is_zeros = vecD_is_zeros;
  static constexpr auto vex = vecD_vex;
  static constexpr auto arr_cross = D_array_cross;
  static constexpr auto homogen_inv = matD_homogen_trans_inv;
  static constexpr auto Tdiff = vecD_Tdiff;
  static constexpr auto aa_diff = vecD_angle_axis_diff;
  static constexpr auto tridiag = D_tridiagonal_systems_solver;
  static constexpr auto diag = matD_diag;
  static constexpr auto rank = matD_rank;
  static constexpr auto det = matD_det;
  static constexpr auto inv = matD_inv;
  static void to_array(double* dst, M a) { matD_to_array(dst, a); }
  static void from_array(const double* src, M* m) { array_to_matD(src, m); }
};
