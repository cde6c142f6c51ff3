// Position jog (the tool centre point along a line) and attitude jog (the tool orientation
// about a fixed axis), both towards a virtual target far away while the button is held.
#include <cmath>

#include "jog.hpp"
#include "ka_safety_modes.h"

namespace ka::plan {
namespace {

// Moves the tool centre point along a line or turns it about an axis, one control period per call
// to step(). Each call asks jog_ratio_step what to do, plans a profile towards the virtual target
// if needed, advances one scalar (length or angle) by following, profile or braking, and rebuilds
// the pose from the start pose and that scalar. The state sits in one static object per jog, so
// the initialize function has to run before a press; the exported functions only choose the frame
// and forward to step().
constexpr float kLineTarget = 10.0f;    // m, the position jog's virtual target
// About 16 full turns, so a held button does not reach the end of the profile in ordinary use.
constexpr float kTurnTarget = 100.0f;   // rad, the attitude jog's virtual target
// Ratio 0 is exempt because it means stop: 0.004 is raised to 0.01, 0 stays 0.
constexpr float kMinLineRatio = 0.01f;  // the base-axis position jog never plans slower

// Fills the Euler and the quaternion fields from the same angles, so the two descriptions in a
// pose agree. The quaternion is stored in the order w, x, y, z.
pose_t with_orientation(const float position[3], const euler_t& e) {
  pose_t p{};
  for (int i = 0; i < 3; ++i) p.position[i] = position[i];
  p.euler[0] = e.rx;
  p.euler[1] = e.ry;
  p.euler[2] = e.rz;
  const quat_t q = euler_to_quat(e);
  p.quaternion[0] = q.w;
  p.quaternion[1] = q.x;
  p.quaternion[2] = q.y;
  p.quaternion[3] = q.z;
  return p;
}

euler_t euler_field(const pose_t& p) {
  return euler_t{p.euler[0], p.euler[1], p.euler[2]};
}

// What both jogs do on a fresh start, a period that plans nothing, a re-plan, a period on the
// profile and the period's end.
template <class Jog>
void start_jog(Jog& jog, const pose_t& pose) {
  jog.speed.start_motion();
  // A follow to rest stays latched in this record; without the reset the next press would be held
  // at rest.
  jog.follow = JogFollow{};
  jog.state = decltype(jog.state){};
  jog.start_pose = pose;
  // Has to come after the state is cleared. An idle period or a refused direction returns this
  // pose before any motion has written one.
  jog.state.last_pose = pose;
}

// Leaves the count alone, so a jog waiting at ratio 0 still gets a fresh plan once the ratio
// rises.
template <class State>
int32_t stand(const State& s, float* speed_io, pose_t* pose) {
  *speed_io = 0.0f;
  *pose = s.last_pose;
  return kJogFinished;
}

// A re-plan starts from the pose and speed last commanded.
template <class State>
void replan_from_last(JogPlan plan, State& s, pose_t& start_pose, float speed) {
  // A fresh plan keeps the pose given to init and the cleared start speed.
  if (plan != JogPlan::Replan) return;
  start_pose = s.last_pose;
  s.start_speed = speed;
}

// One period along the profile while the button is held; true when it commands a new pose.
template <class State, class EvalFn>
bool profile_period(State& s, float& at, EvalFn eval) {
  // Past the last period nothing is evaluated and the pose holds. With n_total 3, a fresh start
  // writes at counts 0 to 3, a re-plan at 1 to 3, and count 4 writes nothing.
  const bool write = s.count <= s.profile.n_total;
  if (write) at = eval(s.count);
  ++s.count;
  return write;
}

template <class State>
int32_t hand_back(State& s, const JogFollow& follow, float speed, float* speed_io, pose_t* pose) {
  // Must run before the speed is stored, so that the caller and the state both get the settled
  // value.
  const bool done = jog_done(s.count, s.profile, follow, speed);  // may settle the speed
  *pose = s.last_pose;
  *speed_io = speed;
  s.speed = speed;
  return done ? kJogFinished : kJogGoesOn;
}

// One instance per jog type, built on first use and shared by all callers; two jogs of the same
// type cannot run side by side.
template <class Jog>
Jog& the_jog() {
  static Jog jog;
  return jog;
}

}  // namespace

// ---- position jog ---------------------------------------------------------------------------

void PositionJog::init(const pose_t& pose) {
  start_jog(*this, pose);
}

// Frame 0 jogs along the base axes, frame 1 along the tool axes. Command 0 means held and 1
// released; another value moves nothing and returns the last pose.
int32_t PositionJog::step(const kin::Model& m, int32_t frame, const float* joints,
                          const int32_t* direction, int32_t command, float* speed_io,
                          pose_t* pose) {
  // An unknown frame leaves the outputs and the state untouched.
  if (frame != 0 && frame != 1) return kJogGoesOn;
  const bool tool = frame == 1;
  // The joints are needed only for the forward kinematics of the tool frame, so the base-frame
  // entry point may pass null.
  if (speed_io == nullptr || pose == nullptr || direction == nullptr || (tool && joints == nullptr))
    return kJogFinished;
  teach_tip_state_t& s = state;
  const float v_lin = std::fabs(m.param.tcp.lin_vel_max);
  const float a_lin = std::fabs(m.param.tcp.lin_acc_max);
  const float period = control_period(m);
  float speed = finite_or_zero(*speed_io);

  if (!tool) {
    // Raised before jog_ratio_step reads the ratio, so the floor already counts in this period.
    const float r = this->speed.in_force();
    if (r > 0.0f && r < kMinLineRatio) this->speed.set_in_force(kMinLineRatio);
  }
  // The sense is +1 because the length only grows; the direction's sign enters later, through the
  // target or the position step.
  const JogRatio r = jog_ratio_step(this->speed, follow, v_lin, 1.0f, s.count, speed,
                                    jog_braking(command == 1, s.count, s.profile));
  if (r.plan == JogPlan::Idle) return stand(s, speed_io, pose);
  if (r.plan == JogPlan::Fresh || r.plan == JogPlan::Replan) {
    // Has to precede the profile, which reads the start speed set here.
    replan_from_last(r.plan, s, start_pose, speed);
    if (tool) {
      float q[LIBALGO_MAX_JOINTS] = {};
      for (int i = 0; i < m.dof(); ++i) q[i] = joints[i];
      // The translation is multiplied on the right, so it runs along the tool's own axes:
      // direction {0, 0, 1} puts the far point 10 m along tool z. The matrices on the left then
      // carry that point through the install and work frames.
      const matrix4_t tcp = matrix_m(kin::forward_kinematics_e(m, q), m.param.tool_matrix);
      const matrix4_t far = matrix_m(
          m.param.work_matrix,
          matrix_m(m.param.install_matrix,
                   matrix_m(tcp, translation(kLineTarget * static_cast<float>(direction[0]),
                                             kLineTarget * static_cast<float>(direction[1]),
                                             kLineTarget * static_cast<float>(direction[2])))));
      // Only the far point's position is kept; the orientation comes from the start pose
      // throughout.
      for (int i = 0; i < 3; ++i) s.target[i] = far.data[i][3];
    }
    s.profile = plan_profile(period, this->speed.replan(), 1, a_lin, r.bound, kLineTarget, 0.0f,
                             s.start_speed);
  }

  bool write = false;
  // Besides returning the length, the evaluation writes the speed through the captured reference.
  auto eval = [&](int32_t n) {
    return eval_profile(period, n, &speed, 0.0f, kLineTarget, 0.0f, s.start_speed, s.length,
                        s.profile);
  };
  // A follow goes on after release too, since the slowing must be finished. It does not advance
  // the count.
  if (r.plan == JogPlan::Follow) {
    if (command == 0 || command == 1) {
      s.length += follow_period(speed, r.target, a_lin, period);
      write = true;
    }
  } else if (command == 0) {
    write = profile_period(s, s.length, eval);
  } else if (command == 1) {
    // The count returned is the one just used, so one is added for the next period. The false says
    // that a line has no limit to stand on.
    s.count =
        brake_period(s.count, s.profile, a_lin, period, false, s.length, &speed, write, eval) + 1;
  }
  if (write) {
    float position[3];
    for (int i = 0; i < 3; ++i) {
      // In the tool frame the length is a share of the way to the far point: with 10 m to go on x
      // and a length of 0.05, x moves 0.05 m.
      const float step = tool ? (s.target[i] - start_pose.position[i]) * s.length / kLineTarget
                              : static_cast<float>(direction[i]) * s.length;
      position[i] = start_pose.position[i] + step;
    }
    // The position is worked out from the start pose each period, not added to the last one, so
    // rounding does not pile up.
    s.last_pose = with_orientation(position, euler_field(start_pose));
  }
  // A period that moves nothing hands the held pose back, so the caller's record never feeds a
  // stale pose into the next re-plan.
  return hand_back(s, follow, speed, speed_io, pose);
}

PositionJog& position_jog() {
  return the_jog<PositionJog>();
}
SpeedRecord& position_jog_speed() {
  return position_jog().speed;
}

// ---- attitude jog ---------------------------------------------------------------------------

void AttitudeJog::init(const pose_t& pose) {
  start_jog(*this, pose);
  // The rotation is seeded from the Euler field; the quaternion of the given pose is not read.
  const Mat3 r = rotation_of(pose.euler);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) last_rotation[i][j] = r.m[i][j];
}

int32_t AttitudeJog::step(const kin::Model& m, int32_t frame, const int32_t* direction,
                          int32_t command, float* speed_io, pose_t* pose) {
  if (frame != 0 && frame != 1) return kJogGoesOn;
  if (speed_io == nullptr || pose == nullptr || direction == nullptr) return kJogFinished;
  teach_rotate_state_t& s = state;
  // The axis is the last entry that is +1 or -1, and the sense is that entry's sign.
  int axis = -1;
  float sense = 1.0f;
  // {1, 0, -1} gives axis 2 with sense -1, while {2, 0, 0} gives no axis and the jog stands.
  for (int i = 0; i < 3; ++i)
    if (direction[i] == 1 || direction[i] == -1) {
      axis = i;
      sense = static_cast<float>(direction[i]);
    }
  if (axis < 0) return stand(s, speed_io, pose);
  const float v_ang = std::fabs(m.param.tcp.ang_vel_max);
  const float a_ang = std::fabs(m.param.tcp.ang_acc_max);
  const float period = control_period(m);
  float speed = finite_or_zero(*speed_io);

  // The angle is signed, so the sense goes into the speed bound: ratio 0.5 of 1 rad/s with sense
  // -1 gives -0.5. Here any command other than 0 brakes.
  const JogRatio r = jog_ratio_step(this->speed, follow, v_ang, sense, s.count, speed,
                                    jog_braking(command != 0, s.count, s.profile));
  if (r.plan == JogPlan::Idle) return stand(s, speed_io, pose);
  if (r.plan == JogPlan::Fresh || r.plan == JogPlan::Replan) {
    replan_from_last(r.plan, s, start_pose, speed);
    // The profile starts from the orientation last commanded, kept as a matrix: rebuilt from
    // Euler angles it would lose the turn about z at pitch +-90 degrees.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s.rotation[i][j] = last_rotation[i][j];
    // The turn is applied on the right, in tool coordinates. Row i of the rotation is base axis i
    // seen from the tool, so using it turns about the base axis; with the tool rolled 90 degrees
    // about x, base z is the tool's y.
    for (int j = 0; j < 3; ++j)
      s.axis[j] = frame == 0 ? s.rotation[axis][j] : (j == axis ? 1.0f : 0.0f);
    // Kept for braking, so the deceleration has the sign the profile was planned with even if the
    // caller's direction changes.
    s.direction = sense;
    s.target = sense * kTurnTarget;
    // The start rotation already holds the turn made so far; keeping the old angle would apply it
    // twice.
    s.angle = 0.0f;
    s.profile = plan_profile(period, this->speed.replan(), 2, sense * a_ang, r.bound, s.target,
                             0.0f, s.start_speed);
  }

  bool write = false;
  auto eval = [&](int32_t n) {
    return eval_profile(period, n, &speed, 0.0f, s.target, 0.0f, s.start_speed, s.angle, s.profile);
  };
  if (r.plan == JogPlan::Follow) {
    // The acceleration goes in as a magnitude and the target speed carries the sign, whereas
    // planning and braking take a signed acceleration.
    s.angle += follow_period(speed, r.target, a_ang, period);
    write = true;
  } else if (command == 0) {
    write = profile_period(s, s.angle, eval);
  } else {
    s.count = brake_period(s.count, s.profile, s.direction * a_ang, period, false, s.angle, &speed,
                           write, eval) +
              1;
  }
  if (write) {
    Mat3 r0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r0.m[i][j] = s.rotation[i][j];
    // The whole angle is applied to the start rotation each period, and the product is kept as the
    // matrix for the next re-plan.
    const Mat3 r1 = mat_mul(r0, rodrigues(s.axis, s.angle));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) last_rotation[i][j] = r1.m[i][j];
    // The position stays that of the start pose: the tool turns about its centre point.
    s.last_pose = with_orientation(start_pose.position, euler_of(r1));
  }
  return hand_back(s, follow, speed, speed_io, pose);
}

AttitudeJog& attitude_jog() {
  return the_jog<AttitudeJog>();
}
SpeedRecord& attitude_jog_speed() {
  return attitude_jog().speed;
}

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

// Call before the first teach_position of each press: it clears the count, which makes the next
// step plan from this pose.
KA_API void initialize_teach_position(pose_t pose) {
  position_jog().init(pose);
  set_motion_mode(MOTION_MODE_POSITION_JOG);
}
KA_API int32_t teach_position(int32_t frame, const float* joints, const int32_t* direction,
                              int32_t command, float* speed, pose_t* pose) {
  return position_jog().step(ka::kin::store_model(), frame, joints, direction, command, speed,
                             pose);
}
KA_API int32_t teach_position_press_the_button(const int32_t* direction, int32_t command,
                                               float* speed, pose_t* pose) {
  return position_jog().step(ka::kin::store_model(), 0, nullptr, direction, command, speed, pose);
}
KA_API int32_t teach_position_press_the_button_tool(const float* joints, const int32_t* direction,
                                                    int32_t command, float* speed, pose_t* pose) {
  return position_jog().step(ka::kin::store_model(), 1, joints, direction, command, speed, pose);
}
KA_JOG_SPEED_ACCESSORS(teach_pos, position_jog_speed)

KA_API void initialize_teach_attitude(pose_t pose) {
  attitude_jog().init(pose);
  set_motion_mode(MOTION_MODE_ATTITUDE_JOG);
}
KA_API int32_t teach_attitude(int32_t frame, const int32_t* direction, int32_t command,
                              float* speed, pose_t* pose) {
  return attitude_jog().step(ka::kin::store_model(), frame, direction, command, speed, pose);
}
// Runs a full attitude jog period in the base frame, state included, not a single rotation.
KA_API int32_t Rodrigues_rotate(const int32_t* direction, int32_t command, float* speed,
                                pose_t* pose) {
  return attitude_jog().step(ka::kin::store_model(), 0, direction, command, speed, pose);
}
KA_API int32_t Rodrigues_rotate_tool(const int32_t* direction, int32_t command, float* speed,
                                     pose_t* pose) {
  return attitude_jog().step(ka::kin::store_model(), 1, direction, command, speed, pose);
}
KA_JOG_SPEED_ACCESSORS(teach_att, attitude_jog_speed)

}  // extern "C"
