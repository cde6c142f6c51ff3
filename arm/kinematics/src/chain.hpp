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

// The product of two homogeneous transforms: rigid_product in ka_model.hpp.

}  // namespace ka::kin
