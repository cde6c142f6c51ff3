// The factory chains of the oracle tables as Orocos KDL chains: the second oracle of the
// tests and the reference of the benchmark. Built from the same typed tables as dh_oracle.hpp,
// never from the library.
#pragma once

#include <kdl/chain.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include "dh_oracle.hpp"

namespace kin_oracle {

// Modified DH per joint: a fixed Rx(alpha) Tx(a) segment (they commute, so KDL's Frame(R, p)
// = Tx * Rx serves) followed by the revolute Rz(theta) Tz(d) segment. Standard DH: KDL's own
// DH frame after the revolute joint.
inline KDL::Chain kdl_chain(const Dh& dh) {
  KDL::Chain c;
  for (int j = 0; j < dh.dof; ++j) {
    const auto k = static_cast<std::size_t>(j);
    if (dh.standard) {
      c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ),
                                KDL::Frame::DH(dh.a[k], dh.alpha[k], dh.d[k], 0.0)));
    } else {
      c.addSegment(
          KDL::Segment(KDL::Joint(KDL::Joint::None),
                       KDL::Frame(KDL::Rotation::RotX(dh.alpha[k]), KDL::Vector(dh.a[k], 0, 0))));
      c.addSegment(
          KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame(KDL::Vector(0, 0, dh.d[k]))));
    }
  }
  return c;
}

// Model angles of machine angles q (offsets added; the QuellC closed form's half turn when
// asked).
inline KDL::JntArray kdl_joints(const Dh& dh, const double* q, bool half_turn_56 = false) {
  KDL::JntArray a(static_cast<unsigned>(dh.dof));
  for (int j = 0; j < dh.dof; ++j)
    a(static_cast<unsigned>(j)) = q[j] + dh.offset[static_cast<std::size_t>(j)];
  if (half_turn_56) {
    a(4) += kPi;
    a(5) += kPi;
  }
  return a;
}

}  // namespace kin_oracle
