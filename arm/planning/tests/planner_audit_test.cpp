// An adversarial audit of the trajectory planner through its exported C interface only: seeded
// random plans mixing every target kind (joint moves, lines, circles, spline points, blended
// corners at random ratios) with edge inputs (tiny and huge segments, reversals and 1 degree
// corners, coincident points, collinear circle vias, full-stretch joint targets, non-finite
// fields, extreme ratios, more targets than a plan holds), run by a host that changes the ratio,
// lowers it as the supervisor does and stops and resumes at random periods.
//
// The promise checked: a plan pre-planning accepts runs to its last target within a bounded
// number of periods with no non-finite field, no error, no position jump and no speed or
// velocity step beyond the limits; a refused plan leaves a cleared plan. Every period goes
// through the independent stream checker (stream_check.hpp, double precision, from the model's
// limits only), held to the limits themselves for joint blends and spline runs too; the ends
// are checked here against the queued targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ka_kinematics.h"
#include "ka_planning.h"
#include "ka_robot_param.h"
#include "stream_check.hpp"

namespace {

namespace stream = ka::plan::stream;
using V3 = std::array<double, 3>;
constexpr double kPi = 3.141592653589793;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

V3 add(const V3& a, const V3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
V3 sub(const V3& a, const V3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 mul(const V3& a, double s) {
  return {a[0] * s, a[1] * s, a[2] * s};
}
double dot(const V3& a, const V3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double norm(const V3& a) {
  return std::sqrt(dot(a, a));
}
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 unit(const V3& a) {
  const double n = norm(a);
  return n > 0 ? mul(a, 1 / n) : V3{1, 0, 0};
}
V3 pos(const float* p) {
  return {p[0], p[1], p[2]};
}
// The model's limits as the parameter store holds them.
struct Limits {
  tcp_config_t tcp{};
  std::array<float, 8> qv{}, qa{}, qmax{}, qmin{};
  double period = 0;
  int dof = 6;
};

bool joint_kind(int32_t k) {
  return k == KA_SEGMENT_JOINT || k == KA_SEGMENT_JOINT_BLEND;
}
// What the host does while a plan runs.
struct Host {
  int ratio_changes = 0;  // random user ratio changes
  int safety_lowers = 0;  // random supervisor lowerings
  int holds = 0;          // random stops, each resumed with Trajectory_continue
  int storm_periods = 0;  // the changes fall within the first storm_periods periods
  bool extreme = false;   // ratios 0, 1e-9 and NaN among the changes
  std::vector<std::pair<int, float>> user;  // fixed user ratio changes: period, ratio
  int ramp = 0;  // the supervisor lowers the ratio a little every period for `ramp` periods,
                 // down to a fifth, then lifts it back the same way
};

struct Outcome {
  bool accepted = false;
  std::string fault;  // empty: every promise kept
  int periods = 0;
};

class Audit : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(libalgo_set_robot_and_sensor_type(LIBALGO_MODEL_TARSA, 0), 0);
    ASSERT_EQ(initialize_trajectory(), 1);
    libalgo_clear_queue_point();
    libalgo_set_global_real_time_speed(1.0f);
    libalgo_set_safety_global_real_time_speed(1.0f);
    libalgo_get_tcp_config(&lim.tcp);
    libalgo_get_joint_vel_maxlim(lim.qv.data());
    libalgo_get_joint_acc_maxlim(lim.qa.data());
    libalgo_get_jointlim_max(lim.qmax.data());
    libalgo_get_jointlim_min(lim.qmin.data());
    lim.period = libalgo_get_control_loop_period();
    lim.dof = libalgo_get_rbt_dof();
    ASSERT_GT(lim.period, 0);
  }
  void TearDown() override {
    libalgo_clear_queue_point();
    libalgo_set_global_real_time_speed(1.0f);
    libalgo_set_safety_global_real_time_speed(1.0f);
  }

  // Queues the targets, pre-plans and, when accepted, runs the plan under the host's storm,
  // checking every period. Targets[0] is the start point (joints and their pose).
  Outcome run(const std::vector<queue_point_t>& targets, const Host& host, uint32_t seed,
              int max_periods = 400000) {
    Outcome out;
    std::ostringstream f;
    libalgo_clear_queue_point();
    libalgo_set_global_real_time_speed(1.0f);
    libalgo_set_safety_global_real_time_speed(1.0f);
    int queued = 0;
    for (const queue_point_t& t : targets) queued += libalgo_add_queue_point(t);
    const pre_planning_result_t r = Trajectory_Pre_Planning();
    float q[8] = {};
    std::copy(targets[0].joint, targets[0].joint + 7, q);
    if (r.status != 0) {
      const trajectory_plan_cmd_t c = Trajectory_Planning(q);
      if (c.status != 2 || libalgo_get_trajectory_point_number() != 0)
        f << "refused with " << int(r.status) << " but the plan was not cleared";
      out.fault = f.str();
      return out;
    }
    out.accepted = true;
    if (queued != int(targets.size())) {
      out.fault = "accepted a plan the queue truncated";
      return out;
    }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    // Storm events: period -> action.
    struct Event {
      int at;
      int what;  // 0 user ratio, 1 safety lowering, 2 hold
      float ratio;
      int hold;
    };
    // Where the last target's circle starts (a circle of full turns closes there).
    V3 circle_start = pos(targets[0].pose.position);
    if (targets.size() >= 2) {
      const queue_point_t& before = targets[targets.size() - 2];
      circle_start =
          pos(before.move_type == KA_MOVE_CIRCLE ? before.pose_end.position : before.pose.position);
    }
    std::vector<Event> ev;
    const int window = std::max(1, host.storm_periods);
    auto pick_ratio = [&]() -> float {
      if (host.extreme) {
        const int k = int(u01(rng) * 6);
        if (k == 0) return 0.0f;
        if (k == 1) return 1e-9f;
        if (k == 2) return kNaN;
        if (k == 3) return 1.0f;
      }
      return static_cast<float>(0.05 + 0.95 * u01(rng));
    };
    for (int i = 0; i < host.ratio_changes; ++i)
      ev.push_back({int(u01(rng) * window), 0, pick_ratio(), 0});
    for (int i = 0; i < host.safety_lowers; ++i)
      ev.push_back({int(u01(rng) * window), 1, pick_ratio(), 0});
    for (int i = 0; i < host.holds; ++i)
      ev.push_back({int(u01(rng) * window), 2, 0, 1 + int(u01(rng) * 20)});
    for (const auto& [at, r] : host.user) ev.push_back({at, 0, r, 0});
    std::sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    size_t next_ev = 0;

    stream::StreamLimits sl;
    sl.period = lim.period;
    sl.lin_vel = lim.tcp.lin_vel_max;
    sl.lin_acc = lim.tcp.lin_acc_max;
    sl.ang_vel = lim.tcp.ang_vel_max;
    sl.ang_acc = lim.tcp.ang_acc_max;
    sl.dof = lim.dof;
    for (int j = 0; j < 8; ++j) sl.joint_vel[j] = lim.qv[j], sl.joint_acc[j] = lim.qa[j];
    stream::StreamChecker check(sl, targets[0].pose, q);
    trajectory_plan_cmd_t last{};
    bool have_last = false;
    for (int n = 0; n < max_periods; ++n) {
      while (next_ev < ev.size() && ev[next_ev].at <= n) {
        const Event& e = ev[next_ev++];
        if (e.what == 0) libalgo_set_global_real_time_speed(e.ratio);
        if (e.what == 1) libalgo_set_safety_global_real_time_speed(e.ratio);
        if (e.what == 2 && have_last) {
          // The host stopped the arm at last for a while (no calls), then resumes from rest.
          Trajectory_continue(last);
          check.stopped();
        }
      }
      if (host.ramp > 0 && n < 2 * host.ramp) {
        const double f = n < host.ramp ? double(n) / host.ramp : 2.0 - double(n) / host.ramp;
        libalgo_set_safety_global_real_time_speed(static_cast<float>(1.0 - 0.8 * f));
      }
      if (n == window) {  // the storm is over: the plan must finish at a usable ratio
        libalgo_set_global_real_time_speed(1.0f);
        libalgo_set_safety_global_real_time_speed(1.0f);
      }
      const int32_t seg = libalgo_get_trajectory_point_number();
      const trajectory_plan_cmd_t c = Trajectory_Planning(q);
      out.periods = n + 1;
      auto fail = [&]() -> std::ostringstream& {
        f << "period " << n << " segment " << seg << " kind " << c.segment_type << ": ";
        return f;
      };
      if (c.error != 0) {
        fail() << "error " << c.error;
        break;
      }
      bool finite = std::isfinite(c.line_speed) && std::isfinite(c.angle_speed);
      for (int i = 0; i < 3; ++i) finite = finite && std::isfinite(c.pose.euler[i]);
      if (!finite) {
        fail() << "a non-finite set-point";
        break;
      }
      // Positions, orientations and joints: finite, speeds and velocity changes within the limits.
      if (const std::string e = check.period(c); !e.empty()) {
        fail() << e;
        break;
      }
      if (joint_kind(c.segment_type))
        for (int j = 0; j < lim.dof; ++j) q[j] = c.joint[j];
      last = c;
      have_last = true;
      if (c.status == 2) {
        // The last set-point on the last target; the plan cleared.
        const queue_point_t& t = targets.back();
        if (t.move_type == KA_MOVE_JOINT) {
          for (int j = 0; j < lim.dof; ++j)
            if (std::fabs(c.joint[j] - t.joint[j]) > 1e-5) {
              fail() << "ends with joint " << j << " at " << c.joint[j] << " not " << t.joint[j];
              break;
            }
        } else {
          const float* goal = t.move_type == KA_MOVE_CIRCLE ? t.pose_end.position : t.pose.position;
          double miss = norm(sub(pos(c.pose.position), pos(goal)));
          // A circle of full turns closes on its start.
          if (t.move_type == KA_MOVE_CIRCLE && t.loop > 0)
            miss = std::min(miss, norm(sub(pos(c.pose.position), circle_start)));
          if (miss > 1e-5) fail() << "ends " << miss << " m from the last target";
        }
        if (Trajectory_Planning(q).status != 2 || libalgo_get_trajectory_point_number() != 0)
          fail() << "the plan was not cleared at its end";
        out.fault = f.str();
        return out;
      }
      if (c.status != 0 && c.status != 1) {
        fail() << "status " << c.status;
        break;
      }
    }
    if (f.str().empty())
      f << "did not end within " << max_periods << " periods (segment "
        << libalgo_get_trajectory_point_number() << " kind " << last.segment_type << " at "
        << last.pose.position[0] << " " << last.pose.position[1] << " " << last.pose.position[2]
        << ")";
    out.fault = f.str();
    libalgo_clear_trajectory_data();
    return out;
  }

  // ---- targets ------------------------------------------------------------------------------
  queue_point_t start_at(const std::array<float, 6>& j) const {
    queue_point_t s{};
    s.move_type = KA_MOVE_JOINT;
    std::copy(j.begin(), j.end(), s.joint);
    s.pose = forward_kinematics(s.joint);
    s.speed_ratio = 1.0f;
    s.acc_ratio = 1.0f;
    return s;
  }
  static queue_point_t line(const V3& x, const float* quat, float speed = 1.0f,
                            float blend = 0.0f) {
    queue_point_t t{};
    t.move_type = KA_MOVE_LINE;
    for (int i = 0; i < 3; ++i) t.pose.position[i] = static_cast<float>(x[i]);
    std::copy(quat, quat + 4, t.pose.quaternion);
    t.speed_ratio = speed;
    t.acc_ratio = 1.0f;
    t.blend_ratio = blend;
    return t;
  }
  static queue_point_t joint(const std::array<float, 6>& j, float speed = 1.0f,
                             float blend = 0.0f) {
    queue_point_t t{};
    t.move_type = KA_MOVE_JOINT;
    std::copy(j.begin(), j.end(), t.joint);
    t.pose = forward_kinematics(t.joint);
    t.speed_ratio = speed;
    t.acc_ratio = 1.0f;
    t.blend_ratio = blend;
    return t;
  }

  Limits lim;
};

std::string describe(const std::vector<queue_point_t>& t) {
  std::ostringstream o;
  for (const queue_point_t& p : t) {
    o << "\n  kind " << p.move_type << " x " << p.pose.position[0] << " " << p.pose.position[1]
      << " " << p.pose.position[2] << " q " << p.pose.quaternion[0] << " " << p.pose.quaternion[1]
      << " " << p.pose.quaternion[2] << " " << p.pose.quaternion[3] << " speed " << p.speed_ratio
      << " blend " << p.blend_ratio;
    if (p.move_type == KA_MOVE_CIRCLE)
      o << " end " << p.pose_end.position[0] << " " << p.pose_end.position[1] << " "
        << p.pose_end.position[2] << " loop " << p.loop;
    if (p.move_type == KA_MOVE_JOINT)
      o << " joints " << p.joint[0] << " " << p.joint[1] << " " << p.joint[2] << " " << p.joint[3]
        << " " << p.joint[4] << " " << p.joint[5];
  }
  return o.str();
}

// The sanitizer builds run a third of the seeds (each period there costs ten times as much).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSeedShare = 3;
#else
constexpr uint32_t kSeedShare = 1;
#endif

constexpr std::array<float, 6> kHome{0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f};
const float kIdentity[4] = {1, 0, 0, 0};

// A random target list: a start point and 1 .. max_targets targets of every kind.
class Generator {
 public:
  Generator(uint32_t seed, const Audit* a) : rng_(seed), a_(a) {}

  std::vector<queue_point_t> plan(int max_targets, const queue_point_t& start, bool splines = true,
                                  bool huge_arcs = true, bool blends = true) {
    huge_arcs_ = huge_arcs;
    blends_ = blends;
    std::vector<queue_point_t> t{start};
    x_ = pos(start.pose.position);
    std::copy(start.pose.quaternion, start.pose.quaternion + 4, q_.begin());
    joints_ = {};
    std::copy(start.joint, start.joint + 6, joints_.begin());
    dir_ = unit({u() - 0.5, u() - 0.5, u() - 0.5});
    const int count = 1 + int(u() * max_targets);
    while (int(t.size()) <= count) {
      const int k = int(u() * 10);
      if (k < 4) {
        t.push_back(line_target());
      } else if (k < 6) {
        // A joint move needs the tool at known joints: a line to their pose first (unless the
        // last target was one).
        if (t.back().move_type != KA_MOVE_JOINT) {
          std::array<float, 6> j = joints_;
          const queue_point_t back = Audit_joint(j);
          queue_point_t l = back;
          l.move_type = KA_MOVE_LINE;
          l.blend_ratio = 0.0f;
          t.push_back(l);
        }
        t.push_back(joint_target());
      } else if (k < 8 || !splines) {
        t.push_back(circle_target());
      } else {
        const int pts = 1 + int(u() * 8);
        for (int i = 0; i < pts; ++i) t.push_back(spline_target());
      }
    }
    return t;
  }

  double u() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

 private:
  queue_point_t Audit_joint(const std::array<float, 6>& j) {
    queue_point_t p{};
    p.move_type = KA_MOVE_JOINT;
    std::copy(j.begin(), j.end(), p.joint);
    p.pose = forward_kinematics(p.joint);
    p.speed_ratio = ratio();
    p.acc_ratio = 1.0f;
    return p;
  }
  float ratio() {
    const int k = int(u() * 6);
    if (k == 0) return 1.0f;
    if (k == 1) return 0.05f;
    return static_cast<float>(0.1 + 0.9 * u());
  }
  float blend() {
    const int k = int(u() * 6);
    if (!blends_) return 0.0f;
    if (k == 0) return 0.0f;
    if (k == 1) return 1.0f;
    if (k == 2) return 1e-9f;
    return static_cast<float>(u());
  }
  double length() {
    const int k = int(u() * 8);
    if (k == 0) return 0.0;   // coincident
    if (k == 1) return 1e-7;  // below any tolerance
    if (k == 2) return 1e-4;
    if (k == 3) return 1.5;  // huge
    return 0.005 + 0.2 * u();
  }
  // The direction turned by a corner of 1, 90 or 179 degrees, or any.
  void turn_direction() {
    const int k = int(u() * 6);
    double a = kPi * u();
    if (k == 0) a = kPi / 180;
    if (k == 1) a = kPi * 179 / 180;
    if (k == 2) a = kPi / 2;
    if (k == 3) a = 0;
    const V3 axis = unit(cross(dir_, {u() - 0.5, u() - 0.5, u() - 0.5}));
    const V3 perp = cross(axis, dir_);
    dir_ = unit(add(mul(dir_, std::cos(a)), mul(perp, std::sin(a))));
  }
  void turn_orientation() {
    const int k = int(u() * 5);
    double h = 0;
    if (k == 1) h = 1e-6;
    if (k == 2) h = 0.5 * u();
    if (k == 3) h = kPi / 2 * 0.995;  // nearly a half turn of the tool
    const V3 ax = unit({u() - 0.5, u() - 0.5, u() - 0.5});
    const std::array<double, 4> r{std::cos(h), ax[0] * std::sin(h), ax[1] * std::sin(h),
                                  ax[2] * std::sin(h)};
    const std::array<double, 4> a{q_[0], q_[1], q_[2], q_[3]};
    const std::array<double, 4> p{r[0] * a[0] - r[1] * a[1] - r[2] * a[2] - r[3] * a[3],
                                  r[0] * a[1] + r[1] * a[0] + r[2] * a[3] - r[3] * a[2],
                                  r[0] * a[2] - r[1] * a[3] + r[2] * a[0] + r[3] * a[1],
                                  r[0] * a[3] + r[1] * a[2] - r[2] * a[1] + r[3] * a[0]};
    const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3]);
    for (int i = 0; i < 4; ++i) q_[i] = static_cast<float>(p[i] / n);
  }
  queue_point_t line_target() {
    turn_direction();
    if (u() < 0.5) turn_orientation();
    x_ = add(x_, mul(dir_, length()));
    return Audit::line(x_, q_.data(), ratio(), blend());
  }
  queue_point_t joint_target() {
    const int k = int(u() * 5);
    std::array<float, 6> j = joints_;
    if (k == 0) {
      j = {0, 0, 0, 0, 0, 0};  // full stretch
    } else {
      const double s = k == 1 ? 1e-6 : k == 2 ? 1.5 : 0.3;
      for (float& v : j) v = static_cast<float>(v + s * (u() - 0.5));
    }
    joints_ = j;
    queue_point_t p = Audit_joint(j);
    p.blend_ratio = blend();
    x_ = pos(p.pose.position);
    std::copy(p.pose.quaternion, p.pose.quaternion + 4, q_.begin());
    return p;
  }
  // A circle from the current position: a random plane and radius, a sweep up to 355 degrees,
  // sometimes a full loop, sometimes a collinear via.
  queue_point_t circle_target() {
    const V3 n = unit({u() - 0.5, u() - 0.5, u() - 0.5});
    const V3 d = unit(cross(n, {u() - 0.5, u() - 0.5, u() - 0.5}));
    const V3 e = cross(n, d);
    const int kr = int(u() * 5);
    const double R = kr == 0 ? 0.005 : kr == 1 ? (huge_arcs_ ? 2.0 : 0.3) : 0.02 + 0.2 * u();
    const V3 c = add(x_, mul(d, R));
    auto at = [&](double t) {
      return add(c, add(mul(d, -R * std::cos(t)), mul(e, R * std::sin(t))));
    };
    const int kind = int(u() * 6);
    double sweep = (5 + 350 * u()) * kPi / 180;
    if (kind == 0) sweep = kPi * 179 / 180;
    queue_point_t t{};
    t.move_type = KA_MOVE_CIRCLE;
    V3 via = at(sweep / 2), end = at(sweep);
    if (kind == 1) {  // a whole turn: the end on the start, a loop
      via = at(kPi);
      end = x_;
      t.loop = 1;
    } else if (kind == 2) {  // collinear via
      end = add(x_, mul(d, 0.1));
      via = add(x_, mul(d, 0.05));
    } else if (kind == 3 && u() < 0.5) {
      t.loop = 1;  // one more turn
    }
    if (R > 1) t.loop = 0;  // full turns of 2 m at a twentieth of the speed take too long
    turn_orientation();
    for (int i = 0; i < 3; ++i) {
      t.pose.position[i] = static_cast<float>(via[i]);
      t.pose_end.position[i] = static_cast<float>(end[i]);
    }
    std::copy(q_.begin(), q_.end(), t.pose.quaternion);
    std::copy(q_.begin(), q_.end(), t.pose_end.quaternion);
    t.speed_ratio = ratio();
    t.acc_ratio = 1.0f;
    t.blend_ratio = blend();
    // Leaves along the tangent at the end.
    dir_ = unit(add(mul(d, std::sin(sweep)), mul(e, std::cos(sweep))));
    x_ = end;
    return t;
  }
  queue_point_t spline_target() {
    // Bends up to sharp ones (a zig-zag).
    if (u() < 0.5) {
      const V3 axis = unit(cross(dir_, {u() - 0.5, u() - 0.5, u() - 0.5}));
      const double a = 2.0 * u();
      dir_ = unit(add(mul(dir_, std::cos(a)), mul(cross(axis, dir_), std::sin(a))));
    }
    // Uneven spacing, coincident points among them.
    const double step = u() < 0.1 ? 0.0 : 0.005 + 0.06 * u();
    x_ = add(x_, mul(dir_, step));
    queue_point_t t = Audit::line(x_, q_.data(), ratio(), 0.0f);
    t.move_type = KA_MOVE_SPLINE;
    return t;
  }

  std::mt19937 rng_;
  const Audit* a_;
  V3 x_{}, dir_{1, 0, 0};
  std::array<float, 4> q_{1, 0, 0, 0};
  std::array<float, 6> joints_{};
  bool huge_arcs_ = true;
  bool blends_ = true;
};

}  // namespace

// Seeded random plans of every kind, run as queued: every accepted plan keeps its promise.
TEST_F(Audit, RandomPlansKeepTheirPromise) {
  int accepted = 0;
  for (uint32_t seed = 1; seed <= 150; seed += kSeedShare) {
    Generator g(seed, this);
    const std::vector<queue_point_t> t = g.plan(8, start_at(kHome));
    const Outcome o = run(t, Host{}, seed);
    accepted += o.accepted;
    EXPECT_EQ(o.fault, "") << "seed " << seed << " (" << t.size() << " points)" << describe(t);
  }
  EXPECT_GT(accepted, 20 / int(kSeedShare));
}

// The same plans under storms: the user's ratio changed, the supervisor lowering it, and stops
// resumed with Trajectory_continue, at random periods; then with extreme ratios (0, 1e-9, NaN,
// 1) among the changes. Each storm ends within its window and the plan must still finish.
TEST_F(Audit, StormsKeepThePromise) {
  const Host hosts[] = {
      {6, 0, 0, 1500, false, {}},  // ratio storm
      {0, 4, 0, 1500, false, {}},  // supervisor lowerings
      {0, 0, 4, 1500, false, {}},  // stops and resumes
      {4, 3, 3, 2000, true, {}},   // everything, extreme ratios included
  };
  for (uint32_t seed = 1; seed <= 40; seed += kSeedShare)
    for (int h = 0; h < 4; ++h) {
      Generator g(1000 + seed, this);
      const std::vector<queue_point_t> t = g.plan(6, start_at(kHome));
      const Outcome o = run(t, hosts[h], seed * 7 + h);
      EXPECT_EQ(o.fault, "") << "seed " << seed << " host " << h << describe(t);
    }
}

// Refusals leave a cleared plan; edge inputs pre-planning accepts keep the promise.
TEST_F(Audit, EdgeInputs) {
  const queue_point_t s = start_at(kHome);
  const V3 x0 = pos(s.pose.position);
  const float* q0 = s.pose.quaternion;
  auto with = [&](std::vector<queue_point_t> t) {
    t.insert(t.begin(), s);
    return t;
  };
  struct Case {
    const char* name;
    std::vector<queue_point_t> targets;
  };
  queue_point_t nan_line = line(add(x0, {0.1, 0, 0}), q0);
  nan_line.pose.position[1] = kNaN;
  queue_point_t inf_joint = joint(kHome);
  inf_joint.joint[2] = kInf;
  queue_point_t nan_blend = line(add(x0, {0.1, 0, 0}), q0, 1.0f, kNaN);
  queue_point_t big_blend = line(add(x0, {0.1, 0, 0}), q0, 1.0f, 2.0f);
  queue_point_t zero_ratio = line(add(x0, {0.1, 0, 0}), q0, 0.0f);
  queue_point_t tiny_ratio = line(add(x0, {1e-6, 0, 0}), q0, 1e-9f);
  queue_point_t nan_quat = line(add(x0, {0.1, 0, 0}), q0);
  nan_quat.pose.quaternion[0] = kNaN;
  queue_point_t zero_quat = line(add(x0, {0.1, 0, 0}), q0);
  std::fill(zero_quat.pose.quaternion, zero_quat.pose.quaternion + 4, 0.0f);
  queue_point_t circle_nan = line(add(x0, {0.05, 0.05, 0}), q0);
  circle_nan.move_type = KA_MOVE_CIRCLE;
  circle_nan.pose_end = circle_nan.pose;
  circle_nan.pose_end.position[0] = kNaN;
  queue_point_t collinear = line(add(x0, {0.05, 0, 0}), q0);
  collinear.move_type = KA_MOVE_CIRCLE;
  collinear.pose_end = line(add(x0, {0.1, 0, 0}), q0).pose;
  queue_point_t on_start = collinear;
  on_start.pose_end = s.pose;
  queue_point_t neg_loop = line(add(x0, {0.05, 0.05, 0}), q0);
  neg_loop.move_type = KA_MOVE_CIRCLE;
  neg_loop.pose_end = line(add(x0, {0.1, 0, 0}), q0).pose;
  neg_loop.loop = -3;
  queue_point_t bad_kind = line(add(x0, {0.1, 0, 0}), q0);
  bad_kind.move_type = 5;
  queue_point_t stretched = joint({0, 0, 0, 0, 0, 0});
  std::array<float, 6> hi{};
  for (int j = 0; j < 6; ++j) hi[j] = lim.qmax[j];
  const std::vector<Case> cases = {
      {"nan position", with({nan_line})},
      {"inf joint", with({inf_joint})},
      {"nan blend",
       with({line(add(x0, {0.1, 0, 0}), q0), nan_blend, line(add(x0, {0.1, 0.1, 0}), q0)})},
      {"blend above 1",
       with({line(add(x0, {0.1, 0, 0}), q0), big_blend, line(add(x0, {0.1, 0.1, 0}), q0)})},
      {"ratio 0", with({zero_ratio})},
      {"ratio 1e-9 on a micron", with({tiny_ratio})},
      {"nan quaternion", with({nan_quat})},
      {"zero quaternion", with({zero_quat})},
      {"circle end nan", with({circle_nan})},
      {"collinear circle", with({collinear})},
      {"circle ending on its start", with({on_start})},
      {"negative loop", with({neg_loop})},
      {"unknown kind", with({bad_kind})},
      {"full stretch", with({stretched, joint(kHome)})},
      {"joint limits", with({joint(hi), joint(kHome)})},
      {"coincident lines", with({line(x0, q0), line(x0, q0), line(add(x0, {0.01, 0, 0}), q0)})},
      {"coincident splines", with({[&] {
                                     auto p = line(x0, q0);
                                     p.move_type = KA_MOVE_SPLINE;
                                     return p;
                                   }(),
                                   [&] {
                                     auto p = line(x0, q0);
                                     p.move_type = KA_MOVE_SPLINE;
                                     return p;
                                   }()})},
      {"only a start", {s}},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.targets, Host{}, 1, 400000);
    EXPECT_EQ(o.fault, "") << c.name << (o.accepted ? " (accepted)" : " (refused)");
  }
}

// More targets than a plan holds: blended corners of a long zigzag add end points; refused
// or run, never written past the stores.
TEST_F(Audit, MoreTargetsThanThePlanHolds) {
  for (const int count : {149, 150, 151, 200, 298}) {
    std::vector<queue_point_t> t{start_at(kHome)};
    const V3 x0 = pos(t[0].pose.position);
    for (int k = 1; k <= count; ++k)
      t.push_back(line(add(x0, {0.002 * k, 0.002 * (k % 2), 0}), t[0].pose.quaternion, 1.0f, 0.5f));
    const Outcome o = run(t, Host{}, 3);
    EXPECT_EQ(o.fault, "") << count << (o.accepted ? " accepted" : " refused");
  }
}

// Long last phases land on their targets without a step: a slow turning line lowered once and
// raised again (its re-planned angular profile, 11,481 periods of last phase, summed its
// increments 1.9e-5 rad short and stepped onto the target), and a 2 m radius arc (1.3e-5 m).
TEST_F(Audit, LongLastPhasesLandWithoutAStep) {
  const queue_point_t s = start_at(kHome);
  const float q1[4] = {-0.23891f, -0.429554f, 0.0697637f, 0.868066f};
  std::vector<queue_point_t> t{s, line({-0.0861464, 0.0960974, 0.898084}, q1, 0.05f)};
  Host h;
  h.storm_periods = 1500;
  h.user = {{294, 0.487099f}, {429, 0.424865f}, {481, 0.762362f},
            {687, 0.561926f}, {855, 0.932924f}, {1486, 0.504177f}};
  EXPECT_EQ(run(t, h, 1).fault, "");
  h.user = {{300, 0.5f}};
  EXPECT_EQ(run(t, h, 1).fault, "");
  Generator g(1038, this);
  EXPECT_EQ(run(g.plan(6, s), Host{}, 1).fault, "");
}

// A start point alone is refused (it was accepted, and its one period sent the origin).
TEST_F(Audit, StartPointAloneIsRefused) {
  libalgo_clear_queue_point();
  ASSERT_EQ(libalgo_add_queue_point(start_at(kHome)), 1);
  EXPECT_EQ(Trajectory_Pre_Planning().status, 1);
  EXPECT_EQ(Trajectory_Planning(nullptr).status, 2);
  EXPECT_EQ(libalgo_get_trajectory_point_number(), 0);
}

// The supervisor's way: the ratio lowered a little every period, then lifted back, with and
// without stops, on unblended plans of lines, circles up to 0.3 m and joint moves (spline
// runs, transitions and 2 m arcs: see below).
TEST_F(Audit, SupervisorRampsKeepThePromise) {
  const Host hosts[] = {{0, 0, 0, 1200, false, {}, 300}, {0, 0, 2, 1200, false, {}, 300}};
  for (uint32_t seed = 1; seed <= 40; seed += kSeedShare)
    for (int h = 0; h < 2; ++h) {
      Generator g(2000 + seed, this);
      const std::vector<queue_point_t> t = g.plan(6, start_at(kHome), false, false, false);
      const Outcome o = run(t, hosts[h], seed * 5 + h);
      EXPECT_EQ(o.fault, "") << "seed " << seed << " host " << h << describe(t);
    }
}

// A spline run (likewise a Bezier transition) under a ratio raised every period was re-planned
// every period, and near a segment's end the fresh plan's whole periods spread the rest over
// two or three of them: the tool speed stepped by 30% (0.142 to 0.187 m/s, 13 times one
// period's acceleration).
TEST_F(Audit, SupervisorRampOnASplineRun) {
  const queue_point_t s = start_at(kHome);
  auto sp = [&](V3 x, float r) {
    queue_point_t p = line(x, s.pose.quaternion, r);
    p.move_type = KA_MOVE_SPLINE;
    return p;
  };
  const std::vector<queue_point_t> t{s, sp({-0.0377305, -0.053594, 0.838258}, 0.576387f),
                                     sp({-0.0608914, -0.0755983, 0.86543}, 0.739089f),
                                     sp({-0.0870858, -0.100089, 0.895817}, 0.05f)};
  Host h;
  h.ramp = 300;
  h.storm_periods = 1200;
  EXPECT_EQ(run(t, h, 1).fault, "");
}

// A lowering of the ratio in a segment's last few periods re-planned the rest of it over whole
// periods and spread the rounding over those few, so the speed dropped by up to a seventh in
// one period and stepped back up where the next segment started (a line at 0.25 m/s lowered to
// 0.3 three to twelve periods before its end: steps up to 14 times one period's acceleration
// step). A segment too close to its end for the follower of the ratio now runs on as planned.
TEST_F(Audit, ALoweringInASegmentsLastPeriods) {
  const queue_point_t s = start_at(kHome);
  const V3 a = pos(s.pose.position);
  const std::vector<queue_point_t> t{s, line({a[0] + 0.2, a[1], a[2]}, s.pose.quaternion),
                                     line({a[0] + 0.4, a[1], a[2]}, s.pose.quaternion)};
  // Periods of the first line, run once undisturbed.
  int first_line = 0;
  for (const queue_point_t& p : t) libalgo_add_queue_point(p);
  ASSERT_EQ(Trajectory_Pre_Planning().status, 0);
  float q[8] = {};
  while (Trajectory_Planning(q).status == 0) ++first_line;
  while (Trajectory_Planning(q).status != 2) {
  }
  for (int before = 3; before <= 12; ++before) {
    Host h;
    h.user = {{first_line - before, 0.3f}};
    h.storm_periods = first_line + 50;
    EXPECT_EQ(run(t, h, 1).fault, "") << before << " periods before the end";
  }
}

// A 2 m radius circle at a twentieth of the speed (about 190,000 periods) blended into a 5 mm
// circle, under a ramp of the ratio in its first 600 periods: the rounding of hundreds of cuts
// moved the big circle's end, and where it ended the tool speed stepped from 0.0019 to
// 0.0074 m/s (1.6 periods' acceleration).
TEST_F(Audit, SupervisorRampOnAHugeSlowArc) {
  Generator g(2025, this);
  const std::vector<queue_point_t> t = g.plan(6, start_at(kHome), false);
  Host h;
  h.ramp = 300;
  h.storm_periods = 1200;
  EXPECT_EQ(run(t, h, 125).fault, "");
}
// A full-turn circle blended into the next segment ends on its blend point, not on its start;
// it keeps its start orientation all along (angle 0), but the transition started from the
// blend point's own orientation: a 0.014 rad jump in one period (7.1 rad/s). With `turn` the
// plan ends on a turn of 1 rad (see below).
std::vector<queue_point_t> full_turn_into_a_transition(const queue_point_t& s, bool turn) {
  const std::array<float, 4> qa{-0.143238f, -0.345254f, -0.0263603f, 0.92714f},
      qb{-0.131851f, -0.351086f, -0.0326306f, 0.926439f},
      qc{0.774679f, 0.481886f, 0.113628f, 0.393379f};
  queue_point_t c = Audit::line({-0.194245, 0.289448, 0.970155}, qb.data(), 0.05f, 0.42372f);
  c.move_type = KA_MOVE_CIRCLE;
  c.pose_end = Audit::line({-0.0243427, 0.282874, 1.34804}, qb.data()).pose;
  c.loop = 1;
  return {s, Audit::line({0.0278687, -0.036699, 0.843672}, qa.data(), 0.05f), c,
          Audit::line({-0.0243426, 0.282874, 1.34804}, (turn ? qc : qa).data(), 0.56f)};
}

TEST_F(Audit, FullTurnCircleIntoATransitionKeepsItsOrientation) {
  const Outcome o = run(full_turn_into_a_transition(start_at(kHome), false), Host{}, 1);
  EXPECT_TRUE(o.accepted);
  EXPECT_EQ(o.fault, "");
}

// The same plan ending on a turn of 1 rad: its last line ends on the circle's end, so the blend
// there has no room (it once measured that line from the circle's start, put the blend point
// 0.25 m off and gave it an orientation extrapolated off the unit sphere, on which the turn ran
// 11% faster than its profile).
TEST_F(Audit, FullTurnCircleIntoATransitionThenATurn) {
  EXPECT_EQ(run(full_turn_into_a_transition(start_at(kHome), true), Host{}, 1).fault, "");
}
