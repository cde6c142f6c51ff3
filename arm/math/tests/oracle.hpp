// Test support: Eigen views of the library's records, seeded random inputs and record
// builders. Eigen is the independent oracle; nothing here calls the code under test.
#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>

#include "ka_math.h"

namespace oracle {

using MatXd = Eigen::MatrixXd;
using Mat3d = Eigen::Matrix3d;
using Mat4d = Eigen::Matrix4d;

template <class T, int Cap>
MatXd to_eigen(const T (&data)[Cap][Cap], int rows, int cols) {
  MatXd m(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m(i, j) = static_cast<double>(data[i][j]);
  return m;
}
template <class R>
MatXd E(const R& r) {
  return to_eigen(r.data, r.rows, r.cols);
}

template <class R>
R from_eigen(const MatXd& m) {
  R r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.rows = static_cast<decltype(r.rows)>(m.rows());
  r.cols = static_cast<decltype(r.cols)>(m.cols());
  using T = std::remove_reference_t<decltype(r.data[0][0])>;
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.cols(); ++j) r.data[i][j] = static_cast<T>(m(i, j));
  return r;
}

// Row-major literal: rec<mat18_t>(2, 2, {1, 2, 3, 4}).
template <class R>
R rec(int rows, int cols, std::initializer_list<double> v) {
  MatXd m = MatXd::Zero(rows, cols);
  auto it = v.begin();
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols && it != v.end(); ++j) m(i, j) = *it++;
  return from_eigen<R>(m);
}

struct rng {
  std::mt19937_64 gen;
  explicit rng(unsigned seed) : gen(seed) {}
  double uniform(double lo = -1.0, double hi = 1.0) {
    return std::uniform_real_distribution<double>(lo, hi)(gen);
  }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  MatXd matrix(int r, int c) {
    MatXd m(r, c);
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < c; ++j) m(i, j) = uniform();
    return m;
  }
  Eigen::Quaterniond rotation() {
    Eigen::Vector4d v;
    do {
      v = Eigen::Vector4d(uniform(), uniform(), uniform(), uniform());
    } while (v.norm() < 0.1);
    v.normalize();
    return Eigen::Quaterniond(v(0), v(1), v(2), v(3));
  }
  // A matrix with prescribed singular values: U diag(s) V^T with random orthogonal U, V.
  MatXd with_singular_values(int r, int c, const Eigen::VectorXd& s) {
    Eigen::HouseholderQR<MatXd> qu(matrix(r, r)), qv(matrix(c, c));
    MatXd u = qu.householderQ(), v = qv.householderQ();
    MatXd d = MatXd::Zero(r, c);
    for (int i = 0; i < s.size(); ++i) d(i, i) = s(i);
    return u * d * v.transpose();
  }
  // Singular values spread log-uniformly over `decades` decades from 1 down.
  MatXd conditioned(int r, int c, double decades) {
    const int k = r < c ? r : c;
    Eigen::VectorXd s(k);
    for (int i = 0; i < k; ++i)
      s(i) = std::pow(10.0, -decades * (k == 1 ? 0.0 : double(i) / (k - 1)));
    return with_singular_values(r, c, s);
  }
};

inline matrix4_t transform(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  Mat4d m = Mat4d::Identity();
  m.topLeftCorner<3, 3>() = q.toRotationMatrix();
  m.topRightCorner<3, 1>() = t;
  return from_eigen<matrix4_t>(m);
}

// Rotation matrices compare directly; quaternions up to their sign.
inline double quat_distance(const quat_t& q, const Eigen::Quaterniond& ref) {
  const Eigen::Vector4d a(q.w, q.x, q.y, q.z), b(ref.w(), ref.x(), ref.y(), ref.z());
  return std::fmin((a - b).norm(), (a + b).norm());
}

inline double max_abs(const MatXd& m) {
  return m.size() == 0 ? 0.0 : m.cwiseAbs().maxCoeff();
}

}  // namespace oracle
