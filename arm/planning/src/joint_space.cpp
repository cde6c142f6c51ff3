// Joint-space planning: every joint of a joint segment on its own half-sine profile, all
// stretched to the same phase counts so that they start and stop together; a blended joint
// corner (kind 9) overlaps the next segment's profiles with the current ones.
#include <algorithm>
#include <cmath>

#include "ka_model.hpp"
#include "ka_plan.h"
#include "plan.hpp"
#include "segment_kinds.hpp"

namespace ka::plan {
namespace {

constexpr float kStill = 1e-4f;  // rad: a joint moving less than this does not move

int dof_of(const kin::Model& m) {
  return std::min(m.dof(), KA_PLAN_JOINTS);
}

// The work areas of the current segment or of the following one.
struct JointArea {
  float *start, *target, *v_lim, *a_lim, *delta;
};
JointArea area(trajectory_plan_t& p, bool next) {
  if (next)
    return {p.joint_start_next, p.joint_target_next, p.joint_v_lim_next, p.joint_a_lim_next,
            p.joint_delta_next};
  return {p.joint_start, p.joint_target, p.joint_v_lim, p.joint_a_lim, p.joint_delta};
}

// A profile of the move's share (0 to 1) as the profile of one joint moving delta: every
// distance, speed and amplitude scaled by delta, every period count and time unchanged.
sine_profile_t scaled(sine_profile_t pr, float delta) {
  pr.d_acc *= delta;
  pr.d_rest *= delta;
  pr.d_dec *= delta;
  pr.v_cruise *= delta;
  pr.a_acc *= delta;
  pr.a_dec *= delta;
  pr.change_speed *= delta;
  return pr;
}

// A joint move cut while it runs (a regulation) starts with every joint at a speed in
// proportion to what it has left, and is to end at rest: it is planned as one profile of the
// move's share, scaled to each joint, so that the joints stay in proportion and each one keeps
// within its limits. Planning the joints apart and stretching them to the longest of each
// phase would give a joint that starts at speed too few periods for its speed change. False
// (nothing planned) for any other start.
bool plan_in_proportion(const kin::Model& m, trajectory_plan_t& p, const JointArea& w, bool next,
                        const float* qd_start, const float* v_end, float speed_ratio,
                        float acc_ratio, joint_profiles_t& out) {
  const int dof = dof_of(m);
  int ref = -1;
  for (int j = 0; j < dof; ++j)
    if (ref < 0 || std::fabs(w.delta[j]) > std::fabs(w.delta[ref])) ref = j;
  if (ref < 0 || !(std::fabs(w.delta[ref]) > kStill)) return false;
  const float share_speed = qd_start[ref] / w.delta[ref];
  if (!(share_speed > 0.0f)) return false;
  float v_share = 0.0f, a_share = 0.0f;
  for (int j = 0; j < dof; ++j) {
    const float d = w.delta[j];
    if (!(std::fabs(d) > kStill)) continue;
    const float expected = share_speed * d;
    if (std::fabs(qd_start[j] - expected) > 1e-3f * std::fabs(expected) + 1e-4f || v_end[j] != 0.0f)
      return false;
    const float v = std::fabs(m.param.joint[j].vel_max) * speed_ratio / std::fabs(d);
    const float a = std::fabs(m.param.joint[j].acc_max) * acc_ratio / std::fabs(d);
    v_share = v_share == 0.0f ? v : std::min(v_share, v);
    a_share = a_share == 0.0f ? a : std::min(a_share, a);
  }
  const sine_profile_t share =
      plan_profile(control_period(m), ReplanState{}, 3, a_share, v_share, 1.0f, 0.0f, share_speed);
  // Every joint, a still one too, on the same share: put on its target at once, a joint up to
  // kStill away would step its speed by up to kStill / T in one period.
  for (int j = 0; j < dof; ++j) {
    if (w.delta[j] != 0.0f) {
      out.profile[j] = scaled(share, w.delta[j]);
    } else {
      (next ? p.joint_cmd_next : p.joint_cmd)[j] = w.target[j];
    }
  }
  return true;
}

// Joints that move less than kStill in a move where others move ride along on the profile of
// the longest joint, scaled to their own displacement, instead of being put on their targets
// at once (a step of up to kStill / T in speed). A move where no joint moves ends at once.
void carry_still_joints(const kin::Model& m, trajectory_plan_t& p, const JointArea& w, bool next,
                        joint_profiles_t& out) {
  const int dof = dof_of(m);
  int ref = -1;
  for (int j = 0; j < dof; ++j)
    if (out.profile[j].n_total > 0 && (ref < 0 || std::fabs(w.delta[j]) > std::fabs(w.delta[ref])))
      ref = j;
  if (ref < 0) return;
  for (int j = 0; j < dof; ++j)
    if (out.profile[j].n_total == 0 && w.delta[j] != 0.0f) {
      out.profile[j] = scaled(out.profile[ref], w.delta[j] / w.delta[ref]);
      (next ? p.joint_cmd_next : p.joint_cmd)[j] = w.start[j];
    }
}

}  // namespace

joint_profiles_t plan_joint_segment(const kin::Model& m, trajectory_plan_t& p,
                                    const joint_segment_angles_t& joints) {
  joint_profiles_t out{};
  const int seg = p.point_number - 1;
  const bool next = p.segment_started != 0;
  const int s = next ? seg + 1 : seg;  // per-segment index of the planned segment
  if (seg < 0 || s + 1 >= KA_PLAN_SEGMENTS) return out;
  const JointArea w = area(p, next);
  const int dof = dof_of(m);
  const float period = control_period(m);
  const float speed_ratio = ratio_rule(p.speed_ratio[s]);
  const float acc_ratio = ratio_rule(p.acc_ratio[s]);
  const float* qd_start = p.qd_end[s];
  float* qd_final = p.qd_end[s + 1];
  // A joint blend's own profiles end at rest; the overlap carries the corner.
  const SegmentKind& kind = kind_of(p.segment_type[seg]);
  const bool own_end = next || (kind.joint() && !kind.overlaps_next);
  const int32_t mode = trajectory_speed().mode();

  float speed[KA_PLAN_JOINTS] = {};  // each joint's change speed bound
  bool keep_speed = false;
  for (int j = 0; j < dof; ++j) {
    speed[j] = speed_ratio * std::fabs(m.param.joint[j].vel_max);
    if (mode == 1 && std::fabs(qd_start[j]) > speed[j] && std::fabs(qd_start[j]) > 0.04f)
      keep_speed = true;
  }
  for (int j = 0; j < dof; ++j) {
    // A lowering during the segment keeps the speed the joints already have (the re-plan slows
    // them down from there).
    w.v_lim[j] =
        keep_speed ? std::fabs(qd_start[j]) : std::fabs(m.param.joint[j].vel_max) * speed_ratio;
    w.a_lim[j] = std::fabs(m.param.joint[j].acc_max) * acc_ratio;
    w.start[j] = joints.start[j];
    w.target[j] = joints.target[j];
    w.delta[j] = w.target[j] - w.start[j];
    if (w.delta[j] < 0.0f) {
      w.v_lim[j] = -w.v_lim[j];
      w.a_lim[j] = -w.a_lim[j];
      speed[j] = -speed[j];
    }
  }
  float v_end_of[KA_PLAN_JOINTS] = {};
  for (int j = 0; j < dof; ++j) v_end_of[j] = own_end ? qd_final[j] : 0.0f;
  if (plan_in_proportion(m, p, w, next, qd_start, v_end_of, speed_ratio, acc_ratio, out))
    return out;
  int32_t n_acc[LIBALGO_MAX_JOINTS] = {}, n_cruise[LIBALGO_MAX_JOINTS] = {},
          n_dec[LIBALGO_MAX_JOINTS] = {};
  for (int j = 0; j < dof; ++j) {
    if (!(std::fabs(w.delta[j]) > kStill)) continue;
    // The speed it already has when that is lower, except in a re-plan, whose change speed is
    // the bound to slow down or speed up to (a joint re-planned from rest would not move).
    if (mode != 1 && std::fabs(qd_start[j]) < std::fabs(speed[j])) speed[j] = qd_start[j];
    const float v_end = own_end ? qd_final[j] : 0.0f;
    out.profile[j] = plan_profile(period, {mode, speed[j]}, 3, w.a_lim[j], w.v_lim[j], w.delta[j],
                                  v_end, qd_start[j]);
    n_acc[j] = out.profile[j].n_acc;
    n_cruise[j] = out.profile[j].n_cruise;
    n_dec[j] = out.profile[j].n_total - out.profile[j].n_acc - out.profile[j].n_cruise;
  }
  auto largest = [&](const int32_t* v) { return *std::max_element(v, v + std::max(dof, 2)); };
  int32_t ma = largest(n_acc), mc = largest(n_cruise), md = largest(n_dec);
  bool moving[KA_PLAN_JOINTS] = {};
  float wished_end[KA_PLAN_JOINTS] = {};
  for (int j = 0; j < dof; ++j) {
    moving[j] = out.profile[j].n_total != 0;
    wished_end[j] = own_end ? qd_final[j] : 0.0f;
    if (!moving[j]) (next ? p.joint_cmd_next : p.joint_cmd)[j] = w.target[j];
  }
  // Joints that start at speed (a re-plan after a regulation) may need more periods than the
  // longest of each phase over the joints to change their speeds within their acceleration
  // limits once synchronised: a phase that asks too much of one joint grows until it fits.
  for (int attempt = 0; attempt < 16; ++attempt) {
    bool acc_over = false, dec_over = false;
    for (int j = 0; j < dof; ++j) {
      if (!moving[j]) continue;
      float v_end_local = wished_end[j];
      float* v_end = own_end ? &qd_final[j] : &v_end_local;
      *v_end = wished_end[j];
      out.profile[j] = plan_synchronized(period, {mode, speed[j]}, ma, mc, md, v_end, 3, w.delta[j],
                                         qd_start[j]);
      const float a = std::fabs(w.a_lim[j]) * 1.001f;
      acc_over = acc_over || std::fabs(out.profile[j].a_acc) > a;
      dec_over = dec_over || std::fabs(out.profile[j].a_dec) > a;
    }
    if (!acc_over && !dec_over) break;
    if (acc_over) ma += std::max(1, ma / 4);
    if (dec_over) md += std::max(1, md / 4);
  }
  carry_still_joints(m, p, w, next, out);
  return out;
}

trajectory_plan_cmd_t run_joint_segment(const kin::Model& m, trajectory_plan_t& p) {
  trajectory_plan_cmd_t cmd{};
  const int seg = p.point_number - 1;
  if (seg < 0 || seg + 1 >= KA_PLAN_SEGMENTS) return cmd;
  const int dof = dof_of(m);
  const float period = control_period(m);
  const int32_t n = p.segment_cycle + p.segment_started;
  const bool blend = kind_of(p.segment_type[seg]).overlaps_next;
  const float* v_start = p.qd_end[seg];
  const float* v_final = p.qd_end[seg + 1];
  // The segment ends in the period that reaches the longest joint profile's last count, with the
  // commands on the targets: a test of the angles against the targets within 1e-7 rad is below a
  // float's resolution and would end it one period late, with the joints halted in between.
  int32_t n_end = 0;
  for (int j = 0; j < dof; ++j) n_end = std::max(n_end, p.joint_profile[j].n_total);
  const bool reached = n >= n_end;
  for (int j = 0; j < dof; ++j) {
    const sine_profile_t& pr = p.joint_profile[j];
    const float v_end = blend ? 0.0f : v_final[j];
    if (n > pr.n_total) {
      p.joint_cmd[j] = p.joint_offset[j] + p.joint_target[j];
      p.joint_vel[j] = 0.0f;
    } else {
      float v = 0.0f;
      const float prev = p.joint_cmd[j] - p.joint_offset[j];
      p.joint_cmd[j] =
          p.joint_offset[j] + eval_profile(period, n, &v, p.joint_start[j], p.joint_delta[j], v_end,
                                           v_start[j], n == 1 ? p.joint_start[j] : prev, pr);
      p.joint_vel[j] = v;
    }
    if (reached) p.joint_cmd[j] = p.joint_offset[j] + p.joint_target[j];
    cmd.joint[j] = p.joint_cmd[j];
    cmd.joint_vel[j] = p.joint_vel[j];
  }
  if (blend && n >= p.blend_start_cycle) {
    const int32_t k = n - p.blend_start_cycle;
    for (int j = 0; j < dof; ++j) {
      const sine_profile_t& pr = p.joint_profile_next[j];
      if (k > pr.n_total) {
        p.joint_cmd_next[j] = p.joint_target_next[j];
        p.joint_vel_next[j] = 0.0f;
      } else {
        float v = 0.0f;
        p.joint_cmd_next[j] = eval_profile(
            period, k, &v, p.joint_start_next[j], p.joint_delta_next[j],
            seg + 2 < KA_PLAN_SEGMENTS ? p.qd_end[seg + 2][j] : 0.0f, p.qd_end[seg + 1][j],
            k <= 1 ? p.joint_start_next[j] : p.joint_cmd_next[j], pr);
        p.joint_vel_next[j] = v;
      }
      cmd.joint[j] += p.joint_cmd_next[j] - p.joint_end_next[j];
      cmd.joint_vel[j] += p.joint_vel_next[j];
      cmd.joint_next[j] = p.joint_cmd_next[j];
      cmd.joint_vel_next[j] = p.joint_vel_next[j];
    }
  }
  if (reached) {
    cmd.status = 1;
    if (blend) {
      // The following segment carries on where the overlap left it.
      for (int j = 0; j < KA_PLAN_JOINTS; ++j) {
        p.joint_profile[j] = p.joint_profile_next[j];
        p.joint_cmd[j] = p.joint_cmd_next[j];
        p.joint_vel[j] = p.joint_vel_next[j];
        p.joint_start[j] = p.joint_start_next[j];
        p.joint_target[j] = p.joint_target_next[j];
        p.joint_v_lim[j] = p.joint_v_lim_next[j];
        p.joint_a_lim[j] = p.joint_a_lim_next[j];
        p.joint_delta[j] = p.joint_delta_next[j];
      }
      p.segment_cycle = n - p.blend_start_cycle;
      p.blend_start_cycle = p.blend_start_cycle_next;
    } else {
      p.segment_cycle = 0;
    }
  }
  return cmd;
}

namespace {

// A profile of one joint with the speeds it starts and ends with, for bounds on its speeds.
struct JointRun {
  const sine_profile_t* pr;
  float period, v_end, v_start;

  // The speed eval_profile reports at period n, without the position it also works out.
  float speed(int32_t n) const {
    if (pr->n_total <= 0 || n > pr->n_total) return 0.0f;
    if (n <= 0) return v_start;
    const float t = static_cast<float>(n) * period;
    const float k_acc = pr->w_acc != 0.0f ? pr->a_acc / pr->w_acc : 0.0f;
    const float k_dec = pr->w_dec != 0.0f ? pr->a_dec / pr->w_dec : 0.0f;
    const bool replan = pr->kind == SINE_PROFILE_REPLAN_ABS || pr->kind == SINE_PROFILE_REPLAN;
    auto first = [&] {
      return replan ? pr->change_speed + k_acc * (1.0f + std::cos(pr->w_acc * t))
                    : v_start + k_acc * (1.0f - std::cos(pr->w_acc * t));
    };
    auto last = [&] {
      return v_end + k_dec * (1.0f + std::cos(pr->w_dec * (t - pr->t_dec_start)));
    };
    switch (pr->kind) {
      case SINE_PROFILE_FIRST:
        return first();
      case SINE_PROFILE_LAST:
        return last();
      case SINE_PROFILE_PEAK:
        return n <= pr->n_acc ? first() : last();
      case SINE_PROFILE_ABSOLUTE:
      case SINE_PROFILE_FULL:
      case SINE_PROFILE_REPLAN_ABS:
      case SINE_PROFILE_REPLAN:
        if (n <= pr->n_acc) return first();
        if (n <= pr->n_acc + pr->n_cruise) return replan ? pr->change_speed : pr->v_cruise;
        return last();
      default:
        return 0.0f;
    }
  }
  // Largest speed and acceleration (magnitudes) anywhere on the profile.
  float peak_speed() const {
    const float rise = pr->w_acc != 0.0f ? 2.0f * std::fabs(pr->a_acc / pr->w_acc) : 0.0f;
    const float fall = pr->w_dec != 0.0f ? 2.0f * std::fabs(pr->a_dec / pr->w_dec) : 0.0f;
    return std::max({std::fabs(v_start) + rise, std::fabs(v_end) + fall, std::fabs(pr->v_cruise),
                     std::fabs(pr->change_speed) + rise});
  }
  float peak_acc() const { return std::max(std::fabs(pr->a_acc), std::fabs(pr->a_dec)); }
  // First period of the last phase (the speed falls from there to v_end).
  int32_t last_phase() const { return pr->n_total - pr->n_dec; }
  // The first phase rises from v_start (the following move of a blend starts at rest).
  bool rises() const {
    return pr->kind == SINE_PROFILE_ABSOLUTE || pr->kind == SINE_PROFILE_FIRST ||
           pr->kind == SINE_PROFILE_PEAK || pr->kind == SINE_PROFILE_FULL;
  }
};

}  // namespace

int32_t overlap_start(const kin::Model& m, const trajectory_plan_t& p, int32_t planned) {
  const int seg = p.point_number - 1;
  if (seg < 0 || seg + 2 >= KA_PLAN_SEGMENTS) return planned;
  const int dof = dof_of(m);
  const float period = control_period(m);
  int32_t total = 0;
  for (int j = 0; j < dof; ++j) total = std::max(total, p.joint_profile[j].n_total);
  if (total <= 0) return std::max(planned, 0);
  // Not before the period about to run: a move carried on from an overlap has already run part
  // of its profiles, maybe past the share planned for its own overlap.
  const int32_t now = p.segment_cycle + std::max(p.segment_started, 1);
  const int32_t from = std::clamp(std::max(planned, now), 1, total);
  // The following move starting at period b of the current one: at period b + k the command
  // moves at cur(b + k) + next(k), for k = 0 .. total - b, and the next alone from there. A
  // sufficient test, from bounds that only shrink as b grows (so the first b that passes is found
  // by bisection): the current move's largest speed and step from b on (its value at b once its
  // speed falls, past the middle of its last phase for the step), the following move's up to
  // total - b + 1 (likewise while it rises). Where a joint runs on in the same sense the
  // current move falls while the other rises, so their steps cancel and only the speeds add;
  // where it turns back the speeds cancel and only the steps add.
  // Each joint's two runs and limits; a joint whose peaks together keep within its limits
  // never decides the start (most joints of short moves), and without any such joint the
  // planned start stands.
  struct Pair {
    JointRun cur, nxt;
    float v_lim, dv_lim;
    bool same_sense;
  };
  Pair pairs[KA_PLAN_JOINTS] = {};
  int count = 0;
  for (int j = 0; j < dof; ++j) {
    const Pair q{
        {&p.joint_profile[j], period, 0.0f, p.qd_end[seg][j]},
        {&p.joint_profile_next[j], period, p.qd_end[seg + 2][j], p.qd_end[seg + 1][j]},
        std::max(std::fabs(p.joint_v_lim[j]), std::fabs(p.joint_v_lim_next[j])) * 1.001f,
        std::max(std::fabs(p.joint_a_lim[j]), std::fabs(p.joint_a_lim_next[j])) * period * 1.001f,
        p.joint_delta[j] * p.joint_delta_next[j] > 0.0f};
    if (q.cur.pr->n_total <= 0 || q.nxt.pr->n_total <= 0) continue;
    if (q.cur.peak_speed() + q.nxt.peak_speed() <= q.v_lim &&
        (q.cur.peak_acc() + q.nxt.peak_acc()) * period <= q.dv_lim)
      continue;
    pairs[count++] = q;
  }
  auto fits = [&](int32_t b) {
    const int32_t K = total - b + 1;
    for (int i = 0; i < count; ++i) {
      const JointRun &cur = pairs[i].cur, &nxt = pairs[i].nxt;
      const bool falling = b >= cur.last_phase();
      const bool rising = nxt.rises() && K <= nxt.pr->n_acc;
      const bool cur_past_mid = falling && 2 * (b - cur.last_phase()) >= cur.pr->n_dec;
      const bool nxt_before_mid = rising && 2 * K <= nxt.pr->n_acc;
      const float u = falling ? cur.speed(b) : 0.0f, v = rising ? nxt.speed(K) : 0.0f;
      const float cur_speed = falling ? std::fabs(u) : cur.peak_speed();
      const float nxt_speed = rising ? std::fabs(v) : nxt.peak_speed();
      const float cur_step =
          cur_past_mid ? std::fabs(u - cur.speed(b - 1)) : cur.peak_acc() * period;
      const float nxt_step =
          nxt_before_mid ? std::fabs(v - nxt.speed(K - 1)) : nxt.peak_acc() * period;
      const bool same_sense = pairs[i].same_sense;
      if ((same_sense || !falling || !rising) && cur_speed + nxt_speed > pairs[i].v_lim)
        return false;
      if ((!same_sense || !falling || !rising) && cur_step + nxt_step > pairs[i].dv_lim)
        return false;
    }
    return true;
  };
  if (fits(from)) return from;
  int32_t lo = from, hi = total;  // lo fails; hi, the current move's last period, is no overlap
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    (fits(mid) ? hi : lo) = mid;
  }
  return hi;
}

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API joint_profiles_t joint_pre_plan(trajectory_plan_t* plan, joint_segment_angles_t joints) {
  if (plan == nullptr) return joint_profiles_t{};
  return plan_joint_segment(ka::kin::store_model(), *plan, joints);
}

KA_API trajectory_plan_cmd_t joint_space(trajectory_plan_t* plan) {
  if (plan == nullptr) return trajectory_plan_cmd_t{};
  return run_joint_segment(ka::kin::store_model(), *plan);
}

KA_API int32_t max_num(const int32_t* values) {
  if (values == nullptr) return 0;
  const int n = std::max(2, std::min<int>(ka::kin::store_model().dof(), KA_PLAN_JOINTS));
  int32_t best = values[0];
  for (int i = 1; i < n; ++i) best = std::max(best, values[i]);
  return best;
}

}  // extern "C"
