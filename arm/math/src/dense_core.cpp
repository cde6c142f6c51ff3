// Dense records: construction, element access, sorting, printing, comparisons and the
// elementary arithmetic, for both element types.
#include <algorithm>
#include <cstdio>

#include "dense.hpp"
#include "small.hpp"

namespace ka::dense {
namespace {

// Indices are 1-based and the count is clamped to the capacity, so index 19 is refused even when a
// header says 25, and a negative count refuses every index. M can't be deduced from the arguments,
// so callers must name it.
template <class M>
bool in_range(int32_t index, int32_t count) noexcept {
  return index >= 1 && index <= dim(count);
}

// An index outside the block yields a 0 x 0 record, which callers can tell from a row of zeros by
// its header.
template <class M>
M row(const M& a, int32_t i) noexcept {
  if (!in_range<M>(i, a.rows)) return empty<M>();
  M r = init<M>(1, a.cols);
  for (int j = 0; j < dim(a.cols); ++j) r.data[0][j] = a.data[i - 1][j];
  return r;
}

template <class M>
M col(const M& a, int32_t j) noexcept {
  if (!in_range<M>(j, a.cols)) return empty<M>();
  M r = init<M>(a.rows, 1);
  for (int i = 0; i < dim(a.rows); ++i) r.data[i][0] = a.data[i][j - 1];
  return r;
}

// Writes stay inside M's block, so the cleared slots around it stay cleared.
template <class M>
void set_row(int32_t i, M* m, const M& v) noexcept {
  if (m == nullptr || !in_range<M>(i, m->rows)) return;
  // The shorter width wins: a narrow v leaves the tail of the row as it was, and a wide v is cut
  // at M's last column.
  const int n = std::min(dim(v.cols), dim(m->cols));
  for (int j = 0; j < n; ++j) m->data[i - 1][j] = v.data[0][j];
}

template <class M>
void set_col(int32_t j, M* m, const M& v) noexcept {
  if (m == nullptr || !in_range<M>(j, m->cols)) return;
  const int n = std::min(dim(v.rows), dim(m->rows));
  for (int i = 0; i < n; ++i) m->data[i][j - 1] = v.data[i][0];
}

// The header of *m must be set beforehand, since it fixes how many values are read. They are
// packed row by row with a stride of cols, not of the capacity: in a 2 x 3 block, data[1][2] comes
// from values[1 * 3 + 2], the sixth value.
template <class M, class S>
void set_values(M* m, const S* values) noexcept {
  if (m == nullptr || values == nullptr) return;
  const int rows = dim(m->rows), cols = dim(m->cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m->data[i][j] = static_cast<elem_t<M>>(values[i * cols + j]);
}

// Uses the same packed layout as set_values, so the two round-trip; dst needs room for rows * cols
// values, both counts clamped.
template <class M, class S>
void get_values(S* dst, const M& a) noexcept {
  if (dst == nullptr) return;
  const int rows = dim(a.rows), cols = dim(a.cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) dst[i * cols + j] = static_cast<S>(a.data[i][j]);
}

template <class M>
void swap_rows(M* m, int32_t a, int32_t b) noexcept {
  // Both indices are checked before anything moves, so a bad one leaves the matrix unchanged.
  if (m == nullptr || !in_range<M>(a, m->rows) || !in_range<M>(b, m->rows)) return;
  for (int j = 0; j < dim(m->cols); ++j) std::swap(m->data[a - 1][j], m->data[b - 1][j]);
}

template <class M>
void swap_cols(M* m, int32_t a, int32_t b) noexcept {
  if (m == nullptr || !in_range<M>(a, m->cols) || !in_range<M>(b, m->cols)) return;
  for (int i = 0; i < dim(m->rows); ++i) std::swap(m->data[i][a - 1], m->data[i][b - 1]);
}

// ---- stable merge sort without allocation ----

inline constexpr int kSortBuffer = KA_MERGE_SORT_MAX / 2;

template <class T>
struct order {
  bool descending;
  // x must be placed before y (strictly): equal values keep their order.
  bool before(T x, T y) const noexcept { return descending ? x > y : x < y; }
};

// Merge of two sorted runs without a buffer (rotations): used only for runs longer than
// the buffer. NaN compares false everywhere, so every search stays inside its run.
template <class T>
void merge_in_place(T* a, int n1, int n2, order<T> o) noexcept {
  while (n1 > 0 && n2 > 0) {
    // Two single elements need their own case. The halving below would give cut2 = 0, and with the
    // elements out of order cut1 = 0 as well, so the loop would never advance.
    if (n1 + n2 == 2) {
      if (o.before(a[1], a[0])) std::swap(a[0], a[1]);
      return;
    }
    int cut1, cut2;
    // The longer run is cut at its middle, which is at least 1 here and guarantees progress; a
    // binary search finds the matching cut in the other run.
    if (n1 > n2) {
      cut1 = n1 / 2;
      const T pivot = a[cut1];
      // The pivot is from the left run, so only right elements strictly before it may pass; equal
      // ones stay behind it, which keeps the sort stable.
      cut2 = static_cast<int>(
          std::lower_bound(a + n1, a + n1 + n2, pivot, [o](T x, T p) { return o.before(x, p); }) -
          (a + n1));
    } else {
      cut2 = n2 / 2;
      const T pivot = a[n1 + cut2];
      // Here the pivot is from the right run, so left elements equal to it must stay ahead:
      // upper_bound puts the cut after them.
      cut1 = static_cast<int>(
          std::upper_bound(a, a + n1, pivot, [o](T p, T x) { return o.before(p, x); }) - a);
    }
    // Swaps the left run's tail with the right run's head, leaving two smaller independent merges.
    // For 1 4 6 | 2 3 the cuts are 1 and 2, the rotation gives 1 2 3 4 6, and the merges left are
    // 1 | 2 3 and 4 6 with an empty right run.
    std::rotate(a + cut1, a + n1, a + n1 + cut2);
    merge_in_place(a, cut1, cut2, o);
    // The second merge is done by the loop itself instead of another recursive call.
    a += cut1 + cut2;
    n1 -= cut1;
    n2 -= cut2;
  }
}

// Sorts both halves, then merges them. One buffer serves the whole recursion because each call
// uses it only after its two inner calls have returned.
template <class T>
void sort(T* a, int n, order<T> o, T* buf) noexcept {
  if (n <= 1) return;
  // Rounding down makes the left run the shorter one (7 splits into 3 and 4), and that is the run
  // copied out. For n up to KA_MERGE_SORT_MAX it fits the buffer.
  const int h = n / 2;
  sort(a, h, o, buf);
  sort(a + h, n - h, o, buf);
  if (h > kSortBuffer) {
    merge_in_place(a, h, n - h, o);
    return;
  }
  // The left run goes to the buffer; the output index never passes the right cursor.
  std::copy(a, a + h, buf);
  // k always equals i + j - h, so it stays at or below j while i <= h. Once the left run is used
  // up, the rest of the right run is already in place, hence only buffer leftovers are copied.
  int i = 0, j = h, k = 0;
  while (i < h && j < n) a[k++] = o.before(a[j], buf[i]) ? a[j++] : buf[i++];
  while (i < h) a[k++] = buf[i++];
}

template <class T>
void merge_sort_values(int32_t descending, T* values, int32_t n) noexcept {
  if (values == nullptr || n <= 1) return;
  // The buffer lives on the stack with a fixed size whatever n is; longer inputs fall back to
  // merge_in_place.
  T buf[kSortBuffer];
  sort(values, n, order<T>{descending != 0}, buf);
}

template <class M>
void print(const M& a) noexcept {
  std::printf("Mat = \n");
  for (int i = 0; i < dim(a.rows); ++i) {
    for (int j = 0; j < dim(a.cols); ++j) std::printf(rec<M>::fmt, a.data[i][j]);
    std::printf("\n");
  }
}

template <class M>
int32_t is_equal(const M& a, const M& b) noexcept {
  // Compares bytes, not numbers: the headers and the slots outside the block count too, 0.0
  // differs from -0.0, and NaNs with identical bits match.
  return std::memcmp(&a, &b, sizeof(M)) == 0 ? 1 : 0;
}

// Smallest magnitude of the block; 1e10 when the block holds no number.
template <class M>
elem_t<M> abs_min(const M& a) noexcept {
  elem_t<M> m = std::numeric_limits<elem_t<M>>::infinity();
  bool any = false;
  for (int i = 0; i < dim(a.rows); ++i)
    for (int j = 0; j < dim(a.cols); ++j) {
      const elem_t<M> x = std::fabs(a.data[i][j]);
      // The <= lets an infinite element match the starting value, so a block of infinities returns
      // infinity and not the 1e10 fallback. NaN fails the test and leaves any unset.
      if (x <= m) {
        m = x;
        any = true;
      }
    }
  return any ? m : static_cast<elem_t<M>>(1e10);
}

// Largest magnitude of every element of the vector; NaN elements never win.
template <class M>
elem_t<M> norm_inf(const M& v) noexcept {
  elem_t<M> m = 0;
  for (int i = 0; i < vec_len(v); ++i)
    if (std::fabs(vec_at(v, i)) > m) m = std::fabs(vec_at(v, i));
  return m;
}

template <class M>
M cross(const M& a, const M& b) noexcept {
  using T = elem_t<M>;
  // The operands must be column vectors: three elements of the first column are read without
  // consulting the headers.
  const T u[3] = {a.data[0][0], a.data[1][0], a.data[2][0]};
  const T v[3] = {b.data[0][0], b.data[1][0], b.data[2][0]};
  T w[3];
  ka::small::cross3(u, v, w);
  M r = init<M>(3, 1);
  for (int i = 0; i < 3; ++i) r.data[i][0] = w[i];
  return r;
}

// Builds the matrix S with S b = v x b. For v = (1, 2, 3) the rows are 0 -3 2, 3 0 -1 and -2 1 0;
// the zero diagonal comes from init.
template <class M>
M skew(const M& v) noexcept {
  M r = init<M>(3, 3);
  const elem_t<M> x = v.data[0][0], y = v.data[1][0], z = v.data[2][0];
  r.data[0][1] = -z;
  r.data[0][2] = y;
  r.data[1][0] = z;
  r.data[1][2] = -x;
  r.data[2][0] = -y;
  r.data[2][1] = x;
  return r;
}

// Reads one element of each mirrored pair, whereas vex averages both. With data[2][1] = 4 and
// data[1][2] = -2 the first component is 4 here and 3 from vex; the two agree only on an exactly
// skew matrix.
template <class M>
M unskew(const M& s) noexcept {
  M r = init<M>(3, 1);
  r.data[0][0] = s.data[2][1];
  r.data[1][0] = s.data[0][2];
  r.data[2][0] = s.data[1][0];
  return r;
}

}  // namespace
}  // namespace ka::dense

using namespace ka::dense;

extern "C" {

// clang-format off
mat18_t mat_init(int32_t rows, int32_t cols) { return init<mat18_t>(rows, cols); }
mat18d_t matD_init(int32_t rows, int32_t cols) { return init<mat18d_t>(rows, cols); }
mat18_t mat_get_Mrow_i(mat18_t A, int32_t i) { return row(A, i); }
mat18d_t matD_get_Mrow_i(mat18d_t A, int32_t i) { return row(A, i); }
mat18_t mat_get_Mcol_j(mat18_t A, int32_t j) { return col(A, j); }
mat18d_t matD_get_Mcol_j(mat18d_t A, int32_t j) { return col(A, j); }
void mat_set_Mrow_i(int32_t i, mat18_t* M, mat18_t v) { set_row(i, M, v); }
void matD_set_Mrow_i(int32_t i, mat18d_t* M, mat18d_t v) { set_row(i, M, v); }
void mat_set_Mcol_j(int32_t j, mat18_t* M, mat18_t v) { set_col(j, M, v); }
void matD_set_Mcol_j(int32_t j, mat18d_t* M, mat18d_t v) { set_col(j, M, v); }
void mat_set_value(mat18_t* M, const float* values) { set_values(M, values); }
void matD_set_value(mat18d_t* M, const double* values) { set_values(M, values); }
void mat_swap_row(mat18_t* M, int32_t a, int32_t b) { swap_rows(M, a, b); }
void matD_swap_row(mat18d_t* M, int32_t a, int32_t b) { swap_rows(M, a, b); }
void mat_swap_col(mat18_t* M, int32_t a, int32_t b) { swap_cols(M, a, b); }
void matD_swap_col(mat18d_t* M, int32_t a, int32_t b) { swap_cols(M, a, b); }
void merge_sort(int32_t descending, float* values, int32_t n) { merge_sort_values(descending, values, n); }
void merge_sortD(int32_t descending, double* values, int32_t n) { merge_sort_values(descending, values, n); }
void mat_print(mat18_t A) { print(A); }
void matD_print(mat18d_t A) { print(A); }
// Gives -1 for a non-square matrix, so a caller must compare with 1 and not just test for
// non-zero.
int32_t mat_is_hermitian(mat18_t A) { return is_symmetric(A); }
int32_t matD_is_hermitian(mat18d_t A) { return is_symmetric(A); }
int32_t mat_is_equal(mat18_t A, mat18_t B) { return is_equal(A, B); }
int32_t matD_is_equal(mat18d_t A, mat18d_t B) { return is_equal(A, B); }

// The source is double even for the float record, so each value is narrowed on the way in.
void array_to_mat(const double* src, mat18_t* M) { set_values(M, src); }
void mat_to_array(double* dst, mat18_t A) { get_values(dst, A); }
void array_to_matD(const double* src, mat18d_t* M) { set_values(M, src); }
void matD_to_array(double* dst, mat18d_t A) { get_values(dst, A); }

// Operands whose sizes don't match, or exceed the capacity, give a 0 x 0 record.
mat18_t mat_mult(mat18_t A, mat18_t B) { return mult(A, B); }
mat18d_t matD_mult(mat18d_t A, mat18d_t B) { return mult(A, B); }
mat18_t mat_T(mat18_t A) { return transpose(A); }
mat18d_t matD_T(mat18d_t A) { return transpose(A); }
mat18_t mat_eye(int32_t rows, int32_t cols) { return eye<mat18_t>(rows, cols); }
mat18d_t matD_eye(int32_t rows, int32_t cols) { return eye<mat18d_t>(rows, cols); }
mat18_t mat_zeros(int32_t rows, int32_t cols) { return init<mat18_t>(rows, cols); }
mat18d_t matD_zeros(int32_t rows, int32_t cols) { return init<mat18d_t>(rows, cols); }
float mat_find_abs_max(mat18_t A) { return abs_max(A); }
double matD_find_abs_max(mat18d_t A) { return abs_max(A); }
float mat_find_abs_min(mat18_t A) { return abs_min(A); }
double matD_find_abs_min(mat18d_t A) { return abs_min(A); }
mat18_t vec_zeros(int32_t n) { return init<mat18_t>(n, 1); }
mat18d_t vecD_zeros(int32_t n) { return init<mat18d_t>(n, 1); }
mat18_t vec_init(int32_t n) { return init<mat18_t>(n, 1); }
mat18d_t vecD_init(int32_t n) { return init<mat18d_t>(n, 1); }
float vec_norm2(mat18_t v) { return norm2(v); }
double vecD_norm2(mat18d_t v) { return norm2(v); }
float vec_normInf(mat18_t v) { return norm_inf(v); }
double vecD_normInf(mat18d_t v) { return norm_inf(v); }
float vec_dot(mat18_t a, mat18_t b) { return dot(a, b); }
double vecD_dot(mat18d_t a, mat18d_t b) { return dot(a, b); }
// The length is a.rows, and b's header is not consulted, so b must be a column at least as long.
mat18_t vec_add(mat18_t a, mat18_t b) { return vec_map(a, [&](int i, float x) { return x + b.data[i][0]; }); }
mat18d_t vecD_add(mat18d_t a, mat18d_t b) { return vec_map(a, [&](int i, double x) { return x + b.data[i][0]; }); }
mat18_t vec_sub(mat18_t a, mat18_t b) { return vec_map(a, [&](int i, float x) { return x - b.data[i][0]; }); }
mat18d_t vecD_sub(mat18d_t a, mat18d_t b) { return vec_map(a, [&](int i, double x) { return x - b.data[i][0]; }); }
mat18_t vec_minus(mat18_t a) { return vec_map(a, [](int, float x) { return -x; }); }
mat18d_t vecD_minus(mat18d_t a) { return vec_map(a, [](int, double x) { return -x; }); }
mat18_t vec_kV(float k, mat18_t v) { return vec_map(v, [k](int, float x) { return k * x; }); }
mat18d_t vecD_kV(double k, mat18d_t v) { return vec_map(v, [k](int, double x) { return k * x; }); }
mat18_t vec3x3_cross(mat18_t a, mat18_t b) { return cross(a, b); }
mat18d_t vecD3x3_cross(mat18d_t a, mat18d_t b) { return cross(a, b); }
mat18_t vec_to_skew(mat18_t v) { return skew(v); }
mat18d_t vecD_to_skew(mat18d_t v) { return skew(v); }
mat18_t skew_to_vec(mat18_t S) { return unskew(S); }
mat18d_t skew_to_vecD(mat18d_t S) { return unskew(S); }
mat18_t mat_kM(float k, mat18_t A) { return scale(k, A); }
mat18d_t matD_kM(double k, mat18d_t A) { return scale(k, A); }
mat18_t mat_sub(mat18_t A, mat18_t B) { return add<-1>(A, B); }
mat18d_t matD_sub(mat18d_t A, mat18d_t B) { return add<-1>(A, B); }
mat18_t mat_add(mat18_t A, mat18_t B) { return add<1>(A, B); }
mat18d_t matD_add(mat18d_t A, mat18d_t B) { return add<1>(A, B); }
// clang-format on

}  // extern "C"
