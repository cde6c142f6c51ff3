// Pieces shared by the inverse kinematics solvers: constants, the turn rules, the target
// transforms and the wrist-singular split. Internal to the library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ka_ikine.h"
#include "ka_ikine_model.hpp"
#include "ka_model.hpp"
#include "ka_robot_param.h"
#include "kavo_mathfuncs.h"
#include "robot_store.hpp"

namespace ka::ik {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.28318530717959;
inline constexpr double kFourPi = 12.56637061435918;
inline constexpr int kJoints = 6;
// Half a degree (in float, as the joint windows add it) that the solvers grant beyond a limit.
inline constexpr double kLimitMargin = 0.0087;
// Score a candidate must beat; also the placeholder's score.
inline constexpr float kNoScore = 1000.0f;

using ka::kin::Model;

// Whole turns of a joint-6 reference, taken toward zero. The float-to-int conversion the
// controller software used is undefined for NaN or huge values; a non-finite reference is
// refused instead (false), everything else is truncated in double.
inline bool whole_turns(double ref, double* turns) {
  if (!std::isfinite(ref)) return false;
  *turns = std::trunc(ref / kTwoPi);
  return true;
}

// Screening of joint vectors and targets: the store's one helper.
using ka::kin::all_finite;

using v4f = float __attribute__((vector_size(16)));
using v4u = uint32_t __attribute__((vector_size(16)));

// True when no lane of v has a bit set.
inline bool all_zero(v4u v) {
#if defined(__SSE2__)
  const __m128i z = _mm_cmpeq_epi32(reinterpret_cast<__m128i>(v), _mm_setzero_si128());
  return _mm_movemask_epi8(z) == 0xFFFF;
#else
  return (v[0] | v[1] | v[2] | v[3]) == 0;
#endif
}

// Compared as bits, a row at a time: a diagonal element must be 1 exactly, any other element
// +0 or -0 (what the float comparison with 1 and 0 accepts; NaN never passes). The checks
// run on every solve.
inline bool is_identity4(const matrix4_t& m) {
  if (m.rows != 4 || m.cols != 4) return false;
  constexpr uint32_t kOne = 0x3F800000u, kAll = 0xFFFFFFFFu, kSign = 0x7FFFFFFFu;
  v4u rows[4];
  std::memcpy(rows, m.data, sizeof rows);
  const v4u d0 = (rows[0] ^ v4u{kOne, 0u, 0u, 0u}) & v4u{kAll, kSign, kSign, kSign};
  const v4u d1 = (rows[1] ^ v4u{0u, kOne, 0u, 0u}) & v4u{kSign, kAll, kSign, kSign};
  const v4u d2 = (rows[2] ^ v4u{0u, 0u, kOne, 0u}) & v4u{kSign, kSign, kAll, kSign};
  const v4u d3 = (rows[3] ^ v4u{0u, 0u, 0u, kOne}) & v4u{kSign, kSign, kSign, kAll};
  return all_zero((d0 | d1) | (d2 | d3));
}

// Lanes of a row of float bits that hold an infinity or a NaN (exponent bits all set).
inline v4u non_finite_lanes(v4u row) {
  const v4u exponent = {0x7F800000u, 0x7F800000u, 0x7F800000u, 0x7F800000u};
  return reinterpret_cast<v4u>((row & exponent) == exponent);
}

// A 4x4 record none of whose elements is infinite or NaN.
inline bool finite4(const matrix4_t& m) {
  if (m.rows != 4 || m.cols != 4) return false;
  v4u rows[4];  // a row at a time (the check runs on every solve)
  std::memcpy(rows, m.data, sizeof rows);
  return all_zero((non_finite_lanes(rows[0]) | non_finite_lanes(rows[1])) |
                  (non_finite_lanes(rows[2]) | non_finite_lanes(rows[3])));
}

// The same 68 bytes (shape and elements), compared a row at a time.
inline bool same_bytes(const matrix4_t& a, const matrix4_t& b) {
  static_assert(sizeof(matrix4_t) == 4 + sizeof a.data, "shape, then the elements");
  v4u ra[4], rb[4];
  std::memcpy(ra, a.data, sizeof ra);
  std::memcpy(rb, b.data, sizeof rb);
  uint32_t sa, sb;
  std::memcpy(&sa, &a, sizeof sa);
  std::memcpy(&sb, &b, sizeof sb);
  return sa == sb &&
         all_zero(((ra[0] ^ rb[0]) | (ra[1] ^ rb[1])) | ((ra[2] ^ rb[2]) | (ra[3] ^ rb[3])));
}

// Inverse of a frame, kept per thread and computed again only when the frame's bytes change:
// a model's frames are set once in a while but inverted on every solve. The key is the bytes
// of the frame of the model record the solver was given, and the inverse is a function of
// those bytes alone, so the kept one equals a fresh inversion whichever record comes next.
struct FrameInverse {
  matrix4_t from{};
  matrix4_t inverse{};
  bool identity = false;
  bool shift = false;  // a pure finite translation (identity rotation block, 0 0 0 1 below)
  bool valid = false;
  const FrameInverse& of(const matrix4_t& m) {
    if (!valid || !same_bytes(from, m)) refresh(m);
    return *this;
  }
  void refresh(const matrix4_t& m);  // ik_utils.cpp
};

// matrix_m of a kept inverse and x (frame on the left, or on the right when frame_right), the
// cases product() does not handle inline (ik_utils.cpp).
matrix4_t frame_product(const FrameInverse& frame, const matrix4_t& x, bool frame_right);

// x + 0, a row of four at a time: x's elements with -0 turned into +0.
inline matrix4_t plus_zero(const v4u* rows) {
  matrix4_t r;
  r.rows = 4;
  r.cols = 4;
  for (int i = 0; i < 4; ++i) {
    const v4f row = reinterpret_cast<v4f>(rows[i]) + 0.0f;
    std::memcpy(r.data[i], &row, sizeof row);
  }
  return r;
}

// matrix_m of a kept inverse and x (frame on the left, or on the right when frame_right).
// An identity frame (the default tool, work and installation frames) is skipped: each element
// of such a product is x's element plus zero terms, summed from +0, which is that element with
// -0 turned into +0. Only for a finite x (inf * 0 would turn a zero term into NaN).
inline matrix4_t product(const FrameInverse& frame, const matrix4_t& x, bool frame_right = false) {
  if (frame.identity && x.rows == 4 && x.cols == 4) {
    v4u rows[4];
    std::memcpy(rows, x.data, sizeof rows);
    if (all_zero((non_finite_lanes(rows[0]) | non_finite_lanes(rows[1])) |
                 (non_finite_lanes(rows[2]) | non_finite_lanes(rows[3]))))
      return plus_zero(rows);
  }
  return frame_product(frame, x, frame_right);
}

inline const FrameInverse& install_inverse(const Model& m) {
  static thread_local FrameInverse kept;
  return kept.of(m.param.install_matrix);
}

inline const FrameInverse& tool_inverse(const Model& m) {
  static thread_local FrameInverse kept;
  return kept.of(m.param.tool_matrix);
}

// The flange in the arm's own base: inverse(installation) * T * inverse(tool).
inline matrix4_t flange_in_arm_base(const Model& m, const matrix4_t& T) {
  return product(tool_inverse(m), product(install_inverse(m), T), true);
}

// Model values every solver starts from: the DH record and the limits as model angles.
struct StoreSnapshot {
  const dh_value_t& dh;
  float model_max[8];
  float model_min[8];
  explicit StoreSnapshot(const Model& m) : dh(m.param.dh) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      model_max[i] = m.param.joint[i].pos_max + dh.param.offset[i];
      model_min[i] = m.param.joint[i].pos_min + dh.param.offset[i];
    }
  }
  const float* d() const {
    return dh.param.d;
  }
  const float* a() const {
    return dh.param.a;
  }
  const float* offset() const {
    return dh.param.offset;
  }
};

inline float widen_max(float v) {
  return static_cast<float>(static_cast<double>(v) + kLimitMargin);
}
inline float widen_min(float v) {
  return static_cast<float>(static_cast<double>(v) - kLimitMargin);
}

// Wrist-singular split (joints 4 and 6 on one axis). Aligned wrist: q4 + q6 = phi; flipped
// wrist: q6 - q4 = phi. The combined angle is only known up to whole turns; the turn nearest
// the references is taken so that both joints move by the same, smallest amount. Without
// that choice a path whose combined angle crosses +-pi makes joints 4 and 6 jump by pi.
inline void split_wrist(double phi, double p4, double p6, bool aligned, double* q4, double* q6) {
  if (aligned) {
    phi = recalcu_q46(phi, p4 + p6);
    const double t = (phi - p4 - p6) / 2.0;
    *q4 = p4 + t;
    *q6 = p6 + t;
  } else {
    phi = recalcu_q46(phi, p6 - p4);
    const double t = (phi + p4 - p6) / 2.0;
    *q4 = p4 - t;
    *q6 = p6 + t;
  }
}

// The split of a combined angle phi between joints 4 and 6 nearest the references r4, r6 that
// lies in the windows [lo4, hi4] and [lo6, hi6]: q6 + sense * q4 = phi up to whole turns
// (sense +1 for an aligned wrist, -1 for a flipped one), least squared moves. Equal moves
// where the windows allow them; false when no split lies in them.
inline bool window_split(double phi, double r4, double r6, int sense, double lo4, double hi4,
                         double lo6, double hi6, double* q4, double* q6) {
  const double base = phi - r6 - sense * r4;
  const double centred = base - kTwoPi * std::nearbyint(base / kTwoPi);
  bool found = false;
  double best = 0.0;
  for (int k = -1; k <= 1; ++k) {
    const double S = centred + k * kTwoPi;  // v + sense * u with q4 = r4 + u, q6 = r6 + v
    double u = std::clamp(sense * S / 2.0, lo4 - r4, hi4 - r4);
    double v = S - sense * u;
    if (v < lo6 - r6 || v > hi6 - r6) {
      v = std::clamp(v, lo6 - r6, hi6 - r6);
      u = sense * (S - v);
      if (u < lo4 - r4 || u > hi4 - r4) continue;
    }
    const double cost = u * u + v * v;
    if (!found || cost < best) {
      found = true;
      best = cost;
      *q4 = r4 + u;
      *q6 = r6 + v;
    }
  }
  return found;
}

// ---- the turn rules of the single-solution solvers (float values, double corrections) ----

// Once into [lo, hi]: +2 pi below, else -2 pi above.
inline float wrap_into(float x, float lo, float hi) {
  if (x < lo) return static_cast<float>(static_cast<double>(x) + kTwoPi);
  if (x > hi) return static_cast<float>(static_cast<double>(x) - kTwoPi);
  return x;
}

// Once to within pi of r.
inline float bring_near(float x, float r) {
  const double d = static_cast<double>(r - x);
  if (d > kPi) return static_cast<float>(static_cast<double>(x) + kTwoPi);
  if (d < -kPi) return static_cast<float>(static_cast<double>(x) - kTwoPi);
  return x;
}

// atan2(-y, -x) from a = atan2(y, x): the angle turned by half a turn, back into (-pi, pi].
// Equal to the arc tangent up to the last bit, at no arc tangent's cost.
inline float half_turn(float a) {
  return static_cast<float>(a > 0.0f ? static_cast<double>(a) - kPi : static_cast<double>(a) + kPi);
}

// Moves *q by up to two whole turns to the value nearest ref within [lo - tol, hi + tol] and
// returns its distance from ref; 1000000 with *q unchanged when no turn fits (the body of
// find_nearest_joint, inline for the solvers that place every joint of eight branches).
inline double nearest_turn(double lo, double hi, double ref, double* q, double tol) {
  const double q0 = *q;
  const double low = lo - tol, high = hi + tol;
  double best = 1000000.0;
  const double steps[5] = {-kFourPi, -kTwoPi, 0.0, kTwoPi, kFourPi};
  for (double s : steps) {
    const double c = q0 + s;
    if (std::fabs(c - ref) < best && c >= low && c <= high) {
      *q = c;
      best = std::fabs(c - ref);
    }
  }
  return best;
}

// NaN never lies in a window.
inline bool lies_in(float x, float lo, float hi) {
  return lo <= x && x <= hi;
}

// ---- the acceptance rule (ik_accept.cpp) ---------------------------------------------------

// An answer is a solution only when the forward kinematics of the model reaches the target
// (the tool in the arm's installation base) within these, computed in single precision.
inline constexpr double kSixAcceptPosition = 1e-5;  // m
inline constexpr double kSixAcceptRotation = 1e-4;  // rad

struct PoseMiss {
  double position;  // m
  double rotation;  // rad; both +inf when not finite
};
// How far the tool at machine angles q lies from T.
PoseMiss pose_miss(const Model& m, const float* q, const matrix4_t& T);
bool reaches(const Model& m, const float* q, const matrix4_t& T);
// Damped Newton steps on the flange Jacobian from q toward T (at most 12); true when the result
// reaches T. q is changed either way.
bool polish(const Model& m, float* q, const matrix4_t& T);
// q itself when it is well inside the tolerance, else its polished form; false (q unchanged)
// when neither reaches T.
bool settle(const Model& m, float* q, const matrix4_t& T);

// Below this |sin q5| the wrist of a spherical-wrist arm counts as aligned (or flipped): a
// split of the combined angle of joints 4 and 6 moves the tool by at most about 3e-4 rad,
// which the polish takes back.
inline constexpr double kAlignedSine = 1e-4;
// At such a wrist, joints 4 and 6 of the answer q (machine angles) moved to the split of
// their combined angle nearest the references ref (equal moves, the combined angle's turn
// nearest theirs), if that split lies in the windows [lo, hi] (machine angles; null: none)
// and, polished, reaches T nearer the references; otherwise q is left as it is.
void nearest_split(const Model& m, float* q, const float* ref, const matrix4_t& T, const float* lo,
                   const float* hi);

// The turn x + 2 pi k nearest r that lies in [lo, hi]; NaN when no turn lies there.
inline double nearest_in_window(double x, double lo, double hi, double r) {
  // The turn nearest r overall, found by one correction (x and r are mostly within a turn):
  // when it lies in the window it is the answer.
  double near = x;
  if (near - r > kPi)
    near -= kTwoPi;
  else if (near - r < -kPi)
    near += kTwoPi;
  if (std::fabs(near - r) <= kPi && near >= lo && near <= hi) return near;
  const double kmin = std::ceil((lo - x) / kTwoPi), kmax = std::floor((hi - x) / kTwoPi);
  if (!(kmin <= kmax)) return std::nan("");
  double k = std::nearbyint((r - x) / kTwoPi);
  if (k < kmin) k = kmin;
  if (k > kmax) k = kmax;
  const double v = x + k * kTwoPi;
  if (v < lo && k + 1 <= kmax) return v + kTwoPi;  // rounding at the window's edge
  if (v > hi && k - 1 >= kmin) return v - kTwoPi;
  return v;
}

// Geometry of the six-joint all-solutions solvers: eight branches (shoulder i, elbow j,
// wrist k at index 4i + 2j + k) of model angles, with invalid marks.
struct Branches {
  double q[8][kJoints] = {};
  bool invalid[8] = {};
};

// sin q5 below which the Nimbo wrist counts as aligned (joint 6 then keeps its reference).
inline constexpr double kNimboAligned = 1e-5;

// Nimbo family geometry, shared by the all-solutions and the single-solution solver.
// ref holds the model references (joint 6 reduced by its whole turns).
// The two joint-1 angles; false when the wrist point is beyond the shoulder reach.
bool nimbo_shoulders(const matrix4_t& M, const float* d, double q1[2]);
// Lets a caller follow the branches of a shoulder as they are solved: skip() may drop a
// wrist choice j (branches 4i + 2j and 4i + 2j + 1, left invalid) once joints 1, 5 and 6 are
// known, before its planar chain is solved; done() follows each wrist choice solved.
struct NimboVisitor {
  // Asked first with joints 1 and 5 only (skip_early, before joint 6 is solved).
  virtual bool skip_early(int i, int j, double q5) = 0;
  virtual bool skip(int i, int j, double q1, double q5, double q6) = 0;
  virtual void done(int i, int j) = 0;

 protected:
  ~NimboVisitor() = default;
};
// The four branches 4i to 4i + 3 of shoulder i, whose joint 1 is q1.
// aligned_sine: the |sin q5| below which joint 6 keeps its reference (kNimboAligned, or more
// where a search over joint 6 wants the nearly aligned wrists too).
void nimbo_shoulder_branches(const matrix4_t& M, const float* d, const float* a, const double* ref,
                             int i, double q1, Branches* out, NimboVisitor* visitor = nullptr,
                             double aligned_sine = kNimboAligned);
// All eight branches; false (nothing written) beyond the shoulder reach.
bool nimbo_branches(const matrix4_t& M, const float* d, const float* a, const double* ref,
                    Branches* out, double aligned_sine = kNimboAligned);

}  // namespace ka::ik
