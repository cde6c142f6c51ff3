// The arm the planning benchmarks run on, loaded once.
#pragma once

#include "ka_model.hpp"

namespace ka::bench {

inline const kin::Model& tarsa_model() {
  static const kin::Model m = [] {
    kin::Model r;
    kin::load_model(r, LIBALGO_MODEL_TARSA, 0);
    return r;
  }();
  return m;
}

}  // namespace ka::bench
