// Templates over the fixed-capacity records matrix4_t and matrix_more_t: one body serves
// both capacities, and the exported C names are thin wrappers around these.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "kavo_mathfuncs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ka::fixed {

template <class R>
inline constexpr int cap_v = static_cast<int>(sizeof(R::data) / sizeof(R::data[0]));

// A header outside 0..capacity is clamped for every loop; the header itself is kept.
template <class R>
constexpr int dim(int v) noexcept {
  return v < 0 ? 0 : (v > cap_v<R> ? cap_v<R> : v);
}

template <class R>
constexpr R make(int rows, int cols) noexcept {
  R r{};
  r.rows = static_cast<int16_t>(rows);
  r.cols = static_cast<int16_t>(cols);
  return r;
}

template <class R>
R identity(int16_t n) noexcept {
  R r = make<R>(n, n);
  for (int i = 0; i < dim<R>(n); ++i) r.data[i][i] = 1.0f;
  return r;
}

template <class R>
R transpose(const R& a) noexcept {
  R r = make<R>(a.cols, a.rows);
  for (int i = 0; i < dim<R>(a.rows); ++i)
    for (int j = 0; j < dim<R>(a.cols); ++j) r.data[j][i] = a.data[i][j];
  return r;
}

// Float products widened to double and summed from 0.0, rounded once per element.
template <class R>
R multiply(const R& a, const R& b) noexcept {
  constexpr int C = cap_v<R>;
  R r = make<R>(a.rows, b.cols);
  const int n = dim<R>(a.rows), m = dim<R>(b.cols), inner = dim<R>(a.cols);
  for (int i = 0; i < n; ++i) {
    double acc[C] = {};
    for (int k = 0; k < inner; ++k) {
      const float aik = a.data[i][k];
      for (int j = 0; j < C; ++j) acc[j] += static_cast<double>(aik * b.data[k][j]);
    }
    for (int j = 0; j < m; ++j) r.data[i][j] = static_cast<float>(acc[j]);
  }
  return r;
}

// The 4x4 product is the hot path of every transform chain: the same arithmetic, one
// row of B per vector. The lane operations (float product, exact widening, double sum,
// one final rounding) are those of the scalar loop, so the results are identical.
using v4f = float __attribute__((vector_size(16)));
using v4d = double __attribute__((vector_size(32)));
using v4i = int32_t __attribute__((vector_size(16)));

static_assert(sizeof(matrix4_t) == 68 && offsetof(matrix4_t, data) == 4,
              "the 4x4 path reads the record in 16-byte pieces from its start");

// How the full 4x4 path reads B's rows. Where B lies in the caller's memory, row by row.
// A record passed by value was stored just before the call in 16-byte pieces from its
// start; its rows begin 4 bytes in, so a row-sized load straddles two of those stores and
// cannot be forwarded from them (it waits until both reach the cache). Reading the pieces
// as they were stored and shifting one lane in from the next piece avoids that stall.
enum class BRows { in_place, from_record_pieces };

// Always inlined: the exported wrapper must not add a call of its own.
template <BRows How>
[[gnu::always_inline]] inline matrix4_t multiply4(const matrix4_t& a, const matrix4_t& b) noexcept {
  matrix4_t r = make<matrix4_t>(a.rows, b.cols);
  const int n = dim<matrix4_t>(a.rows), m = dim<matrix4_t>(b.cols), inner = dim<matrix4_t>(a.cols);
  v4f rows[4];
  if constexpr (How == BRows::in_place) std::memcpy(rows, b.data, sizeof rows);
  if (n == 4 && m == 4 && inner == 4) {  // transform chains: fixed bounds, no branches
    if constexpr (How == BRows::from_record_pieces) {
      const auto* bytes = reinterpret_cast<const float*>(&b);
#if defined(__SSE2__)
      // Plain 16-byte loads and two shuffles a row (the portable form below is split
      // into scalar loads by the compiler).
      __m128 piece[5];
      for (int k = 0; k < 4; ++k) piece[k] = _mm_loadu_ps(bytes + 4 * k);
      piece[4] = _mm_load_ss(bytes + 16);
      for (int k = 0; k < 4; ++k) {
        const __m128 shifted = _mm_move_ss(piece[k], piece[k + 1]);  // next piece's lane 0
        rows[k] = reinterpret_cast<v4f>(_mm_shuffle_ps(shifted, shifted, _MM_SHUFFLE(0, 3, 2, 1)));
      }
#else
      v4f piece[4], tail = {0, 0, 0, 0};
      std::memcpy(piece, bytes, sizeof piece);
      std::memcpy(&tail, bytes + 16, sizeof(float));
      for (int k = 0; k < 4; ++k)
        rows[k] = __builtin_shufflevector(piece[k], k < 3 ? piece[k + 1] : tail, 1, 2, 3, 4);
#endif
    }
    for (int i = 0; i < 4; ++i) {
      v4d acc = {0.0, 0.0, 0.0, 0.0};
      for (int k = 0; k < 4; ++k) acc += __builtin_convertvector(a.data[i][k] * rows[k], v4d);
      const v4f out = __builtin_convertvector(acc, v4f);
      std::memcpy(r.data[i], &out, sizeof out);
    }
    return r;
  }
  if constexpr (How == BRows::from_record_pieces) std::memcpy(rows, b.data, sizeof rows);
  const v4i keep = v4i{0, 1, 2, 3} < v4i{m, m, m, m};
  for (int i = 0; i < n; ++i) {
    v4d acc = {0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < inner; ++k) acc += __builtin_convertvector(a.data[i][k] * rows[k], v4d);
    const v4i bits = reinterpret_cast<v4i>(__builtin_convertvector(acc, v4f)) & keep;
    std::memcpy(r.data[i], &bits, sizeof bits);
  }
  return r;
}

template <>
inline matrix4_t multiply(const matrix4_t& a, const matrix4_t& b) noexcept {
  return multiply4<BRows::in_place>(a, b);
}

template <class R>
R add(const R& a, const R& b, int32_t sign) noexcept {
  R r = make<R>(a.rows, a.cols);
  for (int i = 0; i < dim<R>(a.rows); ++i)
    for (int j = 0; j < dim<R>(a.cols); ++j)
      r.data[i][j] = sign > 0 ? a.data[i][j] + b.data[i][j] : a.data[i][j] - b.data[i][j];
  return r;
}

template <class R>
R scale(const R& a, float k) noexcept {
  R r = make<R>(a.rows, a.cols);
  for (int i = 0; i < dim<R>(a.rows); ++i)
    for (int j = 0; j < dim<R>(a.cols); ++j) r.data[i][j] = k * a.data[i][j];
  return r;
}

// Full-pivot Gauss-Jordan on the leading n x n block of a float array with row stride
// Cap, in place. The factors are formed in double from the floats and each update is
// rounded back to the element type. With Refuse, the elimination stops and returns false
// as soon as a factor is NaN or exceeds the largest finite W (the caller then discards
// the array); without it a zero pivot simply yields infinite or NaN elements.
// N is int or a std::integral_constant: the common sizes get a fixed bound, so the
// elimination unrolls with the same arithmetic.
template <bool Refuse, int Cap, class T, class W, class N>
bool gauss_jordan_body(T (&a)[Cap][Cap], N size) noexcept {
  const int n = size;
  int pr[Cap] = {}, pc[Cap] = {};
  W r[Cap], c[Cap];
  for (int k = 0; k < n; ++k) {
    // An all-zero remaining block keeps the pivot in place (no stale swap indices).
    pr[k] = k;
    pc[k] = k;
    T d = 0;
    for (int i = k; i < n; ++i)
      for (int j = k; j < n; ++j)
        if (std::fabs(a[i][j]) > std::fabs(d)) {
          d = a[i][j];
          pr[k] = i;
          pc[k] = j;
        }
    if (pr[k] != k)
      for (int j = 0; j < n; ++j) std::swap(a[k][j], a[pr[k]][j]);
    if (pc[k] != k)
      for (int i = 0; i < n; ++i) std::swap(a[i][k], a[i][pc[k]]);
    const W dd = static_cast<W>(d);
    for (int j = 0; j < n; ++j) {
      if (j == k) {
        c[j] = 1;
        r[j] = W(1) / dd;
      } else {
        c[j] = static_cast<W>(a[j][k]);
        r[j] = -static_cast<W>(a[k][j]) / dd;
      }
      if constexpr (Refuse)
        if (std::isnan(r[j]) || std::fabs(r[j]) > std::numeric_limits<W>::max()) return false;
    }
    for (int j = 0; j < n; ++j) {
      a[k][j] = 0;
      a[j][k] = 0;
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a[i][j] = static_cast<T>(static_cast<W>(a[i][j]) + c[i] * r[j]);
  }
  for (int k = n - 1; k >= 0; --k) {
    if (pr[k] != k)
      for (int i = 0; i < n; ++i) std::swap(a[i][k], a[i][pr[k]]);
    if (pc[k] != k)
      for (int j = 0; j < n; ++j) std::swap(a[k][j], a[pc[k]][j]);
  }
  return true;
}

template <bool Refuse, int Cap, class T, class W>
bool gauss_jordan(T (&a)[Cap][Cap], int n) noexcept {
  if (n == 3) return gauss_jordan_body<Refuse, Cap, T, W>(a, std::integral_constant<int, 3>{});
  if (n == 4) return gauss_jordan_body<Refuse, Cap, T, W>(a, std::integral_constant<int, 4>{});
  if constexpr (Cap >= 6)
    if (n == 6) return gauss_jordan_body<Refuse, Cap, T, W>(a, std::integral_constant<int, 6>{});
  return gauss_jordan_body<Refuse, Cap, T, W>(a, n);
}

template <class R>
R invert(R a) noexcept {
  gauss_jordan<false, cap_v<R>, float, double>(a.data, dim<R>(a.rows));
  return a;
}

}  // namespace ka::fixed
