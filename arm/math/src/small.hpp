// Closed-form pieces shared by the fixed and the dense records.
#pragma once

namespace ka::small {

// Adjugate of the leading 3x3 block of a square array (adj(i, j) = cofactor of a(j, i)),
// in the array's element type. det = a(0,0) adj(0,0) + a(0,1) adj(1,0) + a(0,2) adj(2,0).
template <class T, int N>
void adjugate3(const T (&a)[N][N], T (&adj)[3][3]) noexcept {
  adj[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  adj[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
  adj[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
  adj[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  adj[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
  adj[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
  adj[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  adj[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
  adj[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
}

template <class T, int N>
T det3(const T (&a)[N][N], const T (&adj)[3][3]) noexcept {
  return a[0][0] * adj[0][0] + a[0][1] * adj[1][0] + a[0][2] * adj[2][0];
}

// Cross product of plain 3-arrays through temporaries, so out may alias a or b.
template <class T>
void cross3(const T* a, const T* b, T* out) noexcept {
  const T x = a[1] * b[2] - a[2] * b[1];
  const T y = a[2] * b[0] - a[0] * b[2];
  const T z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

}  // namespace ka::small
