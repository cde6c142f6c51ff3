// libFuzzer target over the dense and fixed operations: fuzz-chosen headers (inside and
// outside the capacity, negative included) and element bit patterns (NaN, infinities,
// denormals). Nothing may crash or touch memory outside a record.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>

#include "ka_math.h"

namespace {

// Turns a fuzzer's byte string into matrix records and runs them through the math calls, so a
// sanitizer or a crash can expose a bad access. The entry point picks one of three drivers: float
// dense, double dense or fixed-size. The dense drivers build two records and then choose one group
// of calls; the fixed one runs its whole list for an input. All draws come from one provider, so
// their order decides what a saved input means. Results are not checked for correctness, only
// written to volatile sinks.
template <class M>
M record(FuzzedDataProvider& in) {
  using T = std::remove_reference_t<decltype(M{}.data[0][0])>;
  M m;
  std::memset(static_cast<void*>(&m), 0, sizeof m);
  // The range runs past both ends of the capacity of 18, so refusal, clamping and empty blocks get
  // reached as well as ordinary sizes.
  m.rows = in.ConsumeIntegralInRange<int32_t>(-3, 22);
  // Half the draws force a square header; independent sizes would seldom agree, and determinant,
  // inverse and eigenvalue calls would mostly stop at their shape check.
  m.cols = in.ConsumeBool() ? m.rows : in.ConsumeIntegralInRange<int32_t>(-3, 22);
  const bool raw = in.ConsumeBool();
  for (auto& row : m.data)
    for (auto& e : row) {
      // Elements not yet filled keep the zeros from the memset, so a short input still gives a
      // fully defined record.
      if (in.remaining_bytes() == 0) return m;
      if (raw) {
        T x;
        const auto bytes = in.ConsumeBytes<uint8_t>(sizeof x);
        // ConsumeBytes may return fewer than sizeof x bytes at the end of the input; clearing x
        // first makes the missing ones zero instead of indeterminate.
        std::memset(&x, 0, sizeof x);
        std::memcpy(&x, bytes.data(), bytes.size());
        e = x;
      } else {
        // Small integers make zero pivots, equal rows and exact cancellation common, which raw bit
        // patterns rarely produce.
        e = static_cast<T>(in.ConsumeIntegralInRange<int>(-4, 4));
      }
    }
  return m;
}

template <class R>
R fixed_record(FuzzedDataProvider& in) {
  R m;
  std::memset(static_cast<void*>(&m), 0, sizeof m);
  // Reaches beyond both fixed capacities, 4 and 7. The elements drawn below are finite, so NaN and
  // infinity enter only through the raw mode of the dense records.
  m.rows = in.ConsumeIntegralInRange<int16_t>(-2, 10);
  m.cols = in.ConsumeIntegralInRange<int16_t>(-2, 10);
  for (auto& row : m.data)
    for (auto& e : row) e = in.remaining_bytes() ? in.ConsumeFloatingPoint<float>() : 0.0f;
  return m;
}

// Volatile stores must be performed, which keeps the values written here from being discarded as
// unused.
volatile float sink_f;
volatile double sink_d;

void dense_float(FuzzedDataProvider& in) {
  const mat18_t a = record<mat18_t>(in), b = record<mat18_t>(in);
  // Used as 1-based positions, sizes, flags and iteration caps. Once the records have used up the
  // input, both are -2 and the selector below is 0.
  const int32_t i = in.ConsumeIntegralInRange<int32_t>(-2, 22),
                j = in.ConsumeIntegralInRange<int32_t>(-2, 22);
  mat18_t out = a, q = a, r = a, u = a, w = a, v = a;
  switch (in.ConsumeIntegralInRange(0, 19)) {
    case 0:
      out = mat_mult(a, b);
      out = mat_add(a, b);
      out = mat_sub(a, b);
      break;
    case 1:
      out = mat_T(a);
      out = mat_kM(2.0f, a);
      out = mat_diag(a);
      break;
    case 2:
      out = mat_get_Mrow_i(a, i);
      out = mat_get_Mcol_j(a, j);
      break;
    case 3:
      mat_set_Mrow_i(i, &out, b);
      mat_set_Mcol_j(j, &out, b);
      mat_swap_row(&out, i, j);
      mat_swap_col(&out, j, i);
      break;
    case 4:
      sink_f = mat_det(a);
      sink_f = mat_find_abs_max(a) + mat_find_abs_min(a) + mat_trace(a);
      break;
    case 5:
      sink_f = static_cast<float>(mat_inv(a, &out));
      out = mat_pinv(a);
      break;
    case 6:
      mat_qr(a, &q, &r);
      sink_f = static_cast<float>(mat_lu(1e-6f, a, &q, &r));
      break;
    case 7:
      sink_f = static_cast<float>(mat_rank(i & 1, 1e-6f, a));
      break;
    case 8:
      sink_f = static_cast<float>(mat_fast_svd(&a, &u, &w, &v));
      break;
    case 9:
      mat_svd(a, &u, &w, &v);
      out = mat_pinv_svd(a);
      sink_f = mat_cond(a);
      break;
    case 10:
      // i is the iteration cap: zero or below should be refused, and small positive values can end
      // before convergence.
      sink_f = static_cast<float>(mat_eig(i, 1e-6f, a, &out));
      break;
    case 11:
      sink_f = static_cast<float>(mat_hermitian_eig(i, 1e-6f, a, &out, &v));
      break;
    case 12:
      out = tridiagonal_systems_solver(a, b);
      break;
    case 13:
      out = vec_Tdiff(a, b);
      out = vec_angle_axis_diff(a, b);
      out = mat_homogen_trans_inv(a);
      break;
    case 14:
      sink_f = vec_norm2(a) + vec_normInf(a) + vec_dot(a, b);
      out = vec_add(a, b);
      out = vec_sub(a, b);
      out = vec_minus(a);
      out = vec_kV(3.0f, a);
      out = vec3x3_cross(a, b);
      out = vec_to_skew(a);
      out = skew_to_vec(a);
      out = vec_vex(a);
      out = vec_add_scalar(a, 1.0f);
      sink_f = static_cast<float>(vec_is_zeros(a));
      break;
    case 15: {
      const matrix4_t m4 = mat_to_matrix(a);
      const matrix_more_t m7 = mat_to_matrix_more(a);
      out = matrix_to_mat(m4);
      out = matrix_more_to_mat(m7);
      break;
    }
    case 16: {
      // Room for 18 * 18 = 324 values. A 22 x 22 header would name 484, so these calls stay inside
      // only by clamping to the capacity.
      double buf[KA_MAT18_CAP * KA_MAT18_CAP] = {};
      mat_to_array(buf, a);
      array_to_mat(buf, &out);
      float fb[KA_MAT18_CAP * KA_MAT18_CAP] = {};
      mat_set_value(&out, fb);
      break;
    }
    case 17:
      sink_f = static_cast<float>(mat_is_hermitian(a) + mat_is_equal(a, b));
      break;
    case 18:
      out = mat_eye(i, j);
      out = mat_zeros(i, j);
      out = mat_init(i, j);
      out = vec_zeros(i);
      break;
    default: {
      float values[3000];
      // Counts above 2000 reach the in-place merges, and -1 and 0 the early exit.
      const int n = in.ConsumeIntegralInRange(-1, 3000);
      for (int k = 0; k < 3000; ++k)
        values[k] = in.remaining_bytes() ? in.ConsumeFloatingPoint<float>() : float(k % 7);
      merge_sort(i & 1, values, n);
      break;
    }
  }
  sink_f = out.data[0][0] + q.data[0][0] + u.data[0][0];
}

void dense_double(FuzzedDataProvider& in) {
  const mat18d_t a = record<mat18d_t>(in), b = record<mat18d_t>(in);
  mat18d_t out = a;
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      out = matD_mult(a, b);
      out = matD_add(a, b);
      out = matD_T(a);
      break;
    case 1:
      sink_d = matD_det(a) + static_cast<double>(matD_rank(0, 1e-9, a));
      break;
    case 2:
      sink_d = static_cast<double>(matD_inv(a, &out));
      break;
    case 3:
      out = D_tridiagonal_systems_solver(a, b);
      out = vecD_angle_axis_diff(a, b);
      out = vecD_Tdiff(a, b);
      break;
    case 4:
      out = matD_homogen_trans_inv(a);
      out = matD_diag(a);
      sink_d = vecD_norm2(a) + vecD_normInf(a);
      break;
    default: {
      double values[2100];
      // The upper bound exceeds KA_MERGE_SORT_MAX, so both merge strategies can run.
      const int n = in.ConsumeIntegralInRange(0, 2100);
      for (int k = 0; k < 2100; ++k)
        values[k] = in.remaining_bytes() ? in.ConsumeFloatingPoint<double>() : 0.0;
      merge_sortD(1, values, n);
      break;
    }
  }
  sink_d = out.data[0][0];
}

void fixed(FuzzedDataProvider& in) {
  const matrix4_t a = fixed_record<matrix4_t>(in), b = fixed_record<matrix4_t>(in);
  const matrix_more_t c = fixed_record<matrix_more_t>(in), d = fixed_record<matrix_more_t>(in);
  matrix4_t r = matrix_m(a, b);
  r = matrix_a(r, b, 1);
  r = matrix_t(r);
  r = matrix_inv(a);
  r = matrix_inv_full_rank(a);
  r = matrix_inv_coordinate_system(a);
  r = unit_matrix(a.rows);
  r = cross(a, b);
  const euler_t e = matrix_to_euler(a);
  const quat_t q = matrix_to_quat(a);
  const pose_t p = transformation_matrix_to_pose(a);
  r = pose_quat_to_transformation_matrix(p);
  r = quat_to_matrix(q);
  // The angles are arbitrary, not the true angle between the quaternions, so the near-zero sine
  // branches are open too.
  const quat_t s = quaternion_interpolation(e.rx, e.ry, q, quat_t{1, 0, 0, 0});
  matrix_more_t m = matrix_m_dim7(c, d);
  m = matrix_inv_dim7(c);
  m = simp_matrix_inv77(c);
  m = matrix_t_dim7(m);
  m = unit_matrix_dim7(c.rows);
  sink_f = r.data[0][0] + m.data[0][0] + s.w + my_atan2f(a.data[0][0], b.data[0][0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The choice is the drawn value modulo 3 (4 gives 1, the double driver); an empty input gives 0.
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      dense_float(in);
      break;
    case 1:
      dense_double(in);
      break;
    default:
      fixed(in);
      break;
  }
  return 0;
}
