// Internal view of the generic kinematic chain.
#pragma once

#include "ka_kinematics.h"
#include "ka_model.hpp"
#include "ka_robot_param.h"

namespace ka::kin {

// Partial products of the last evaluation of the exported chain (kin_universal_kinematics_Tn
// of the store), kept process-wide as that export documents.
extern ChainProducts chain_products;

// The closed form of a model code's family (only the low byte counts), with the DH record
// passed by reference (the exports take it by value).
using ClosedFormFn = matrix4_t (*)(const float* q, int kind, const dh_value_t& dh);
ClosedFormFn closed_form_of(int code);

// Joint angles the chain uses: q as given in "modeling" mode, else q plus the DH offsets.
void model_angles(const Model& m, const float* q, const char* mode, float* theta);

// The link transforms of the model's joints (standard convention for model code 1, else
// modified) at angles theta, into links[0..dof-1]; returns dof (at most 8).
int link_transforms(const Model& m, const float* theta, matrix4_t* links);

// Product of two homogeneous transforms with exactly the rounding of matrix_m (float products
// summed in double from 0.0): the terms of the constant bottom row, which add exact zeros and
// ones, are left out. Every 4x4 the kinematics multiplies is such a transform (the frame
// matrices are built by their setters only), so the results equal matrix_m's at a third of
// the cost.
inline matrix4_t rigid_product(const matrix4_t& a, const matrix4_t& b) {
  matrix4_t r{};
  r.rows = 4;
  r.cols = 4;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += static_cast<double>(a.data[i][k] * b.data[k][j]);
      if (j == 3) s += static_cast<double>(a.data[i][3]);
      r.data[i][j] = static_cast<float>(s);
    }
  }
  r.data[3][3] = 1.0f;
  return r;
}

}  // namespace ka::kin
