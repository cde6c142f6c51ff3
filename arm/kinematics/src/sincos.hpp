// Sines and cosines of all joint angles at once, for the closed forms and the link transforms.
#pragma once

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ka::kin {

#if defined(__SSE2__)
// Four single-precision sines and cosines at once for |x| < 64: reduction by pi/2 in three
// parts (exact products for the quadrant counts that occur), the single-precision minimax
// polynomials on [-pi/4, pi/4], and the quadrant applied by masks instead of branches (joint
// angles are random to the branch predictor). Within 1e-7 of the exact values (two units in
// the last place of a float at most), like the libm float functions.
inline void sincos4(const float* x, float* s, float* c) {
  const __m128 v = _mm_loadu_ps(x);
  const __m128 turns = _mm_mul_ps(v, _mm_set1_ps(0.636619772f));
  const __m128 half = _mm_or_ps(_mm_and_ps(turns, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.5f));
  const __m128i k = _mm_cvttps_epi32(_mm_add_ps(turns, half));
  const __m128 kf = _mm_cvtepi32_ps(k);
  __m128 r = _mm_sub_ps(v, _mm_mul_ps(kf, _mm_set1_ps(1.5703125f)));
  r = _mm_sub_ps(r, _mm_mul_ps(kf, _mm_set1_ps(4.837512969970703125e-4f)));
  r = _mm_sub_ps(r, _mm_mul_ps(kf, _mm_set1_ps(7.54978995489188216e-8f)));
  const __m128 z = _mm_mul_ps(r, r);
  __m128 ps =
      _mm_add_ps(_mm_mul_ps(z, _mm_set1_ps(-1.9515295891e-4f)), _mm_set1_ps(8.3321608736e-3f));
  ps = _mm_add_ps(_mm_mul_ps(z, ps), _mm_set1_ps(-1.6666654611e-1f));
  const __m128 sr = _mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(r, z), ps));
  __m128 pc = _mm_add_ps(_mm_mul_ps(z, _mm_set1_ps(2.443315711809948e-5f)),
                         _mm_set1_ps(-1.388731625493765e-3f));
  pc = _mm_add_ps(_mm_mul_ps(z, pc), _mm_set1_ps(4.166664568298827e-2f));
  const __m128 cr = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(z, _mm_set1_ps(0.5f))),
                               _mm_mul_ps(_mm_mul_ps(z, z), pc));
  // Quadrant k mod 4: odd quadrants swap sine and cosine; 2 and 3 negate the sine, 1 and 2
  // the cosine.
  const __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
  const __m128 odd = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(k, one), one));
  const __m128 s_sign = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(k, two), 30));
  const __m128 c_sign =
      _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(k, one), two), 30));
  const __m128 sv = _mm_or_ps(_mm_and_ps(odd, cr), _mm_andnot_ps(odd, sr));
  const __m128 cv = _mm_or_ps(_mm_and_ps(odd, sr), _mm_andnot_ps(odd, cr));
  _mm_storeu_ps(s, _mm_xor_ps(sv, s_sign));
  _mm_storeu_ps(c, _mm_xor_ps(cv, c_sign));
}
#endif

// Single-precision sines and cosines of the first n (at most 8) of eight angles, all eight
// lanes written (the padding lanes of theta hold 0). Angles beyond a few turns, or not finite,
// take the library functions (and are never converted to an integer).
inline void sincos_padded(const float* theta, int n, float* s, float* c) {
#if defined(__SSE2__)
  // |theta| < 64 on all lanes, tested on the bits (NaN fails, as in the scalar comparison).
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 limit = _mm_set1_ps(64.0f);
  const __m128 lo = _mm_cmplt_ps(_mm_and_ps(_mm_loadu_ps(theta), abs_mask), limit);
  const __m128 hi = _mm_cmplt_ps(_mm_and_ps(_mm_loadu_ps(theta + 4), abs_mask), limit);
  if (_mm_movemask_ps(_mm_and_ps(lo, hi)) == 0xF) {
    sincos4(theta, s, c);
    if (n > 4) sincos4(theta + 4, s + 4, c + 4);
    return;
  }
#endif
  for (int j = 0; j < n; ++j) {
    s[j] = std::sin(theta[j]);
    c[j] = std::cos(theta[j]);
  }
}

// Single-precision sines and cosines of n (at most 8) angles.
inline void sincos_angles(const float* theta, int n, float* s, float* c) {
  float padded[8] = {}, ps[8], pc[8];
  for (int j = 0; j < n; ++j) padded[j] = theta[j];
  sincos_padded(padded, n, ps, pc);
  for (int j = 0; j < n; ++j) {
    s[j] = ps[j];
    c[j] = pc[j];
  }
}

}  // namespace ka::kin
