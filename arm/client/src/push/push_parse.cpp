// The real-time push parser: one datagram into one ka_realtime_arm_joint_state.
#include "push_parse.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

namespace ka::push {

namespace {

using json::FlatJson;
constexpr int kNone = FlatJson::kNone;

// Index = ka_arm_current_status_t.
constexpr std::string_view kStatusNames[] = {"idle",
                                             "move_L",
                                             "move_J",
                                             "move_C",
                                             "move_S",
                                             "move_through_joint",
                                             "move_through_pose",
                                             "move_through_force_pose",
                                             "move_through_current",
                                             "stop",
                                             "slow_stop",
                                             "pause",
                                             "current_drag",
                                             "sensor_drag",
                                             "tech_demonstration"};
// The text lookups in this file run to this count, so a name added to the table is found without
// further changes. Its index is cast to ka_arm_current_status_t, so the order must follow that
// enum.
constexpr int kStatusCount = static_cast<int>(sizeof kStatusNames / sizeof kStatusNames[0]);

// Converts every element that fits (at most cap) with conv(element, slot); conv returns
// false for an element of the wrong type. A member that is not an array fails.
template <class T, class Conv>
bool fill_array(const FlatJson& j, int array, T* dst, int cap, Conv conv) {
  // An absent member arrives as kNone and fails here too, so callers that allow absence must test
  // for it first. A short array leaves the remaining slots as they were; elements beyond cap are
  // neither converted nor type-checked.
  if (!j.is_array(array)) return false;
  int n = 0;
  for (int e = j.first(array); e != kNone && n < cap; e = j.next(e), ++n)
    if (!conv(e, &dst[n])) return false;
  return true;
}

template <class T, class Conv>
bool fill_optional_array(const FlatJson& j, int object, std::string_view key, T* dst, int cap,
                         Conv conv) {
  // Only absence is optional: a member that is present as null or as a single number still fails.
  // An empty array succeeds and writes nothing.
  const int a = j.find(object, key);
  return a == kNone || fill_array(j, a, dst, cap, conv);
}

// The returned function holds j by reference, so it must not outlive the document.
auto as_int(const FlatJson& j) {
  return [&j](int e, int32_t* out) { return read_int(j, e, out); };
}

// Wire integers divided in single precision, as every value read back from the controller.
auto scaled(const FlatJson& j, float factor, float divisor) {
  // read_int drops any fraction before the scaling: 1500.7 with divisor 1000 gives 1.5. With the
  // factor 6 used for joint_speed, 2500 gives 2500 * 6 / 1000 = 15. The conversion to float comes
  // first, so integers beyond 16777216 may lose their last digits.
  return [&j, factor, divisor](int e, float* out) {
    int32_t v;
    if (!read_int(j, e, &v)) return false;
    *out =
        factor == 1.0f ? static_cast<float>(v) / divisor : static_cast<float>(v) * factor / divisor;
    return true;
  };
}

bool required_int(const FlatJson& j, int object, std::string_view key, int32_t* out) {
  // find returns kNone for an absent key and read_int rejects kNone, which is what makes the
  // member required.
  return read_int(j, j.find(object, key), out);
}

bool required_scaled(const FlatJson& j, int object, std::string_view key, float* out) {
  return scaled(j, 1.0f, 1000.0f)(j.find(object, key), out);
}

// "disable" or "offline" in place of an end-effector record.
bool plus_status_text(const FlatJson& j, int t, int32_t* status) {
  // The comparison is exact, so "Disable" is not accepted. A status of 0, left from clearing the
  // record, means that neither text was received.
  if (j.string_equals(t, "disable")) {
    *status = 1;
    return true;
  }
  if (j.string_equals(t, "offline")) {
    *status = 2;
    return true;
  }
  // An unknown text is logged, cut to 63 bytes, and then fails the whole datagram.
  char text[64];
  j.copy_string(t, text, sizeof text);
  ka_log_warn("[ka_realtime_arm_joint_state] parse ka_plus_state :%s\n", text);
  return false;
}

bool read_plus_part(const FlatJson& j, int root, std::string_view key,
                    ka_realtime_arm_joint_state* s, bool base) {
  const int t = j.find(root, key);
  if (t == kNone) return true;
  // Both keys write their text to the same ka_plus_status. parse_doc reads "ka_plus_state" first,
  // so with "disable" there and "offline" in "ka_plus_base" the result is 2.
  if (j.is_string(t)) return plus_status_text(j, t, &s->ka_plus_status);
  if (!j.is_object(t)) return true;  // another type carries nothing
  return base ? fill_plus_base(j, t, &s->ka_plus_base, Missing::Keep)
              : fill_plus_state(j, t, &s->ka_plus_state);
}

bool read_joint_status(const FlatJson& j, int root, ka_joint_status_t* js) {
  const int o = j.find(root, "joint_status");
  // The object itself is required, since is_object is false for kNone, while each array inside it
  // may be absent.
  if (!j.is_object(o)) return false;
  const auto milli = scaled(j, 1.0f, 1000.0f);
  return fill_optional_array(j, o, "joint_current", js->joint_current, KA_PUSH_JOINTS, milli) &&
         fill_optional_array(j, o, "joint_en_flag", js->joint_en_flag, KA_PUSH_JOINTS,
                             [&j](int e, bool* out) {
                               // Numbers and booleans both pass. The fraction is dropped before
                               // the test, so 0.5 counts as false.
                               int32_t v;
                               if (!read_int(j, e, &v)) return false;
                               *out = v != 0;
                               return true;
                             }) &&
         fill_optional_array(j, o, "joint_err_code", js->joint_err_code, KA_PUSH_JOINTS,
                             [&j](int e, uint16_t* out) {
                               // Only the low 16 bits are kept: 65541 is stored as 5 and -1 as
                               // 65535.
                               int32_t v;
                               if (!read_int(j, e, &v)) return false;
                               *out = static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
                               return true;
                             }) &&
         fill_optional_array(j, o, "joint_position", js->joint_position, KA_PUSH_JOINTS, milli) &&
         fill_optional_array(j, o, "joint_temperature", js->joint_temperature, KA_PUSH_JOINTS,
                             milli) &&
         fill_optional_array(j, o, "joint_voltage", js->joint_voltage, KA_PUSH_JOINTS, milli) &&
         fill_optional_array(j, o, "joint_speed", js->joint_speed, KA_PUSH_JOINTS,
                             scaled(j, 6.0f, 1000.0f));
}

bool read_force_sensor(const FlatJson& j, int root, std::string_view key, ka_force_sensor_t* f) {
  const int o = j.find(root, key);
  if (o == kNone) return true;
  if (!j.is_object(o)) return false;
  const auto milli = scaled(j, 1.0f, 1000.0f);
  if (!fill_optional_array(j, o, "force", f->force, KA_PUSH_FORCE_AXES, milli) ||
      !fill_optional_array(j, o, "zero_force", f->zero_force, KA_PUSH_FORCE_AXES, milli))
    return false;
  const int c = j.find(o, "coordinate");
  return c == kNone || read_int(j, c, &f->coordinate);
}

bool read_exact(const FlatJson& j, int object, std::string_view key, float* dst, int n,
                float divisor) {
  const int a = j.find(object, key);
  // The exact size is required because fill_array alone would accept a short array and leave zeros
  // in a quaternion or position.
  return j.is_array(a) && j.size(a) == n && fill_array(j, a, dst, n, scaled(j, 1.0f, divisor));
}

bool read_waypoint(const FlatJson& j, int root, pose_t* p) {
  const int o = j.find(root, "waypoint");
  // The divisors differ by member: a quat element of 707107 becomes 0.707107, a euler value of
  // 1571 becomes 1.571 and a position of 250000 becomes 0.25.
  return j.is_object(o) && read_exact(j, o, "quat", p->quaternion, 4, 1000000.0f) &&
         read_exact(j, o, "euler", p->euler, 3, 1000.0f) &&
         read_exact(j, o, "position", p->position, 3, 1000000.0f);
}

bool read_err(const FlatJson& j, int root, ka_err_t* err) {
  const int a = j.find(root, "err");
  if (!j.is_array(a) || j.size(a) < 1) return false;
  if (!fill_array(j, a, err->err, KA_MAX_ERR, as_int(j))) return false;
  // The length is limited to the slots filled, so a reader that loops to err->len stays inside the
  // array even when the controller sends more codes. An empty array was already refused above.
  err->len = static_cast<uint8_t>(j.size(a) < KA_MAX_ERR ? j.size(a) : KA_MAX_ERR);
  return true;
}

// joint_status, waypoint and err must be present; the other groups may be absent and then stay
// zero. Reading stops at the first bad group with -3 and what was written before stays, so a
// record is complete only when the result is 0.
int parse_doc(const FlatJson& j, ka_realtime_arm_joint_state* s) {
  const int root = j.root();
  if (!read_plus_part(j, root, "ka_plus_state", s, false)) return -3;
  if (!read_plus_part(j, root, "ka_plus_base", s, true)) return -3;

  if (const int o = j.find(root, "aloha_state"); o != kNone) {
    if (!required_int(j, o, "io1_state", &s->aloha_state.io1_state) ||
        !required_int(j, o, "io2_state", &s->aloha_state.io2_state))
      return -3;
  }
  // An absent key leaves the cleared 0, the index of "idle", so a missing status, an unknown text
  // and a real "idle" look the same to the caller.
  if (const int t = j.find(root, "arm_current_status"); t != kNone) {
    if (!j.is_string(t)) return -3;
    s->arm_current_status = KA_ARM_IDLE;  // any other text
    for (int i = 0; i < kStatusCount; ++i)
      if (j.string_equals(t, kStatusNames[i]))
        s->arm_current_status = static_cast<ka_arm_current_status_t>(i);
  }
  if (const int o = j.find(root, "hand"); o != kNone) {
    ka_hand_state_t& h = s->hand;
    // All four arrays are required once "hand" is present, because fill_array gets kNone for a
    // missing one and fails. Shorter arrays are accepted and leave zeros behind.
    const auto fill = [&](std::string_view key, int32_t* dst) {
      return fill_array(j, j.find(o, key), dst, KA_PUSH_HAND_DOF, as_int(j));
    };
    if (!fill("hand_pos", h.hand_pos) || !fill("hand_angle", h.hand_angle) ||
        !fill("hand_force", h.hand_force) || !fill("hand_state", h.hand_state) ||
        !required_int(j, o, "hand_err", &h.hand_err))
      return -3;
  }
  if (const int o = j.find(root, "lift_state"); o != kNone) {
    ka_lift_state_t& l = s->lift_state;
    // Only pos is scaled: 1500 becomes 1.5, while height and current keep the integer sent. The
    // same holds for expand_state below.
    if (!required_scaled(j, o, "pos", &l.pos) || !required_int(j, o, "height", &l.height) ||
        !required_int(j, o, "current", &l.current) ||
        !required_int(j, o, "err_flag", &l.err_flag) || !required_int(j, o, "en_flag", &l.en_flag))
      return -3;
  }
  if (const int o = j.find(root, "expand_state"); o != kNone) {
    ka_expand_state_t& x = s->expand_state;
    if (!required_int(j, o, "joint_id", &x.joint_id) || !required_int(j, o, "mode", &x.mode) ||
        !required_scaled(j, o, "pos", &x.pos) || !required_int(j, o, "current", &x.current) ||
        !required_int(j, o, "err_flag", &x.err_flag) || !required_int(j, o, "en_flag", &x.en_flag))
      return -3;
  }
  if (!read_joint_status(j, root, &s->joint_status)) return -3;
  // Both keys fill the same record. If a datagram holds both, the values of "one_force_sensor"
  // replace those already read, slot by slot.
  if (!read_force_sensor(j, root, "six_force_sensor", &s->force_sensor) ||
      !read_force_sensor(j, root, "one_force_sensor", &s->force_sensor))
    return -3;
  if (!read_waypoint(j, root, &s->waypoint)) return -3;
  if (!read_err(j, root, &s->err)) return -3;
  return 0;
}

// Text members of the end-effector info, 9 characters at most.
bool read_text(const FlatJson& j, int object, std::string_view key, char* dst, Missing missing) {
  const int t = j.find(object, key);
  if (t == kNone) {
    // Only the first byte is cleared, which is enough for a terminated text; older bytes may
    // remain behind it.
    if (missing == Missing::MinusOneInt) dst[0] = '\0';
    return true;
  }
  if (!j.is_string(t)) return false;
  j.copy_string(t, dst, KA_PLUS_TEXT_SIZE);
  return true;
}

bool read_member_int(const FlatJson& j, int object, std::string_view key, int32_t* dst,
                     Missing missing) {
  const int t = j.find(object, key);
  // Absence succeeds in both modes; a member that is present with null or a text still fails in
  // read_int.
  if (t == kNone) {
    if (missing == Missing::MinusOneInt) *dst = -1;
    return true;
  }
  return read_int(j, t, dst);
}

bool read_member_flag(const FlatJson& j, int object, std::string_view key, bool* dst,
                      Missing missing) {
  int32_t v = 0;
  const int t = j.find(object, key);
  // Without this early return, v would stay 0 for an absent member and the flag would be
  // overwritten with false instead of keeping its value.
  if (t == kNone && missing == Missing::Keep) return true;
  if (!read_member_int(j, object, key, &v, missing)) return false;
  *dst = v != 0;
  return true;
}

}  // namespace

// The document lives on the heap because its token array is large: 8192 tokens of 24 bytes with
// usual alignment, about 196 KB. The next parse on the same thread overwrites it, so token indexes
// must not be kept across parses.
json::FlatJson& thread_doc() {
  thread_local std::unique_ptr<json::FlatJson> doc = std::make_unique<json::FlatJson>();
  return *doc;
}

// Accepts kNone and returns false for it. On failure *out is unchanged. The open bounds let
// through fractions that truncate into range: 2147483647.9 gives 2147483647, while 2147483648 is
// refused.
bool read_int(const json::FlatJson& j, int t, int32_t* out) {
  double d;
  // The conversion truncates toward zero; the bounds keep it defined.
  if (!j.number(t, &d) || !(d > -2147483649.0 && d < 2147483648.0)) return false;
  *out = static_cast<int32_t>(d);
  return true;
}

bool fill_plus_base(const json::FlatJson& j, int o, ka_plus_base_info_t* b, Missing missing) {
  // missing does not reach the arrays: an absent one keeps its slots in both modes, so a caller
  // must clear the record first if it wants zeros.
  const auto arr = [&](std::string_view key, int32_t* dst) {
    return fill_optional_array(j, o, key, dst, KA_PLUS_MAX_DOF, as_int(j));
  };
  const auto num = [&](std::string_view key, int32_t* dst) {
    return read_member_int(j, o, key, dst, missing);
  };
  return read_text(j, o, "manu", b->manu, missing) && num("type", &b->type) &&
         read_text(j, o, "hv", b->hv, missing) && read_text(j, o, "sv", b->sv, missing) &&
         read_text(j, o, "bv", b->bv, missing) && num("id", &b->id) && num("dof", &b->dof) &&
         num("check", &b->check) && num("bee", &b->bee) &&
         read_member_flag(j, o, "force", &b->force, missing) &&
         read_member_flag(j, o, "touch", &b->touch, missing) && num("touch_num", &b->touch_num) &&
         num("touch_sw", &b->touch_sw) && num("hand", &b->hand) && arr("pos_up", b->pos_up) &&
         arr("pos_low", b->pos_low) && arr("angle_up", b->angle_up) &&
         arr("angle_low", b->angle_low) && arr("speed_up", b->speed_up) &&
         arr("speed_low", b->speed_low) && arr("force_up", b->force_up) &&
         arr("force_low", b->force_low);
}

bool fill_plus_state(const json::FlatJson& j, int o, ka_plus_state_info_t* s) {
  const auto dof = [&](std::string_view key, int32_t* dst) {
    return fill_optional_array(j, o, key, dst, KA_PLUS_MAX_DOF, as_int(j));
  };
  // Touch arrays have their own capacity. Each key must go through the helper that matches its
  // field, or the copy could be cut short or run past the array.
  const auto touch = [&](std::string_view key, int32_t* dst) {
    return fill_optional_array(j, o, key, dst, KA_PLUS_MAX_TOUCH, as_int(j));
  };
  // These fields are unsigned, so read_int cannot serve them: it would refuse 3000000000, which
  // fits here.
  const auto unsigned_dof = [&](std::string_view key, uint32_t* dst) {
    return fill_optional_array(j, o, key, dst, KA_PLUS_MAX_DOF, [&j](int e, uint32_t* out) {
      double d;
      if (!j.number(e, &d)) return false;
      // Truncating before the range test lets 4294967295.7 in as 4294967295 and turns -0.5 into 0.
      // A value still out of range does not stop the array, but a non-number fails it.
      d = std::trunc(d);
      if (d >= 0.0 && d <= 4294967295.0) *out = static_cast<uint32_t>(d);
      return true;
    });
  };
  const int sys = j.find(o, "sys_state");
  return (sys == kNone || read_int(j, sys, &s->sys_state)) && dof("dof_state", s->dof_state) &&
         dof("dof_err", s->dof_err) && dof("pos", s->pos) && dof("speed", s->speed) &&
         dof("angle", s->angle) && dof("current", s->current) &&
         touch("normal_force", s->normal_force) && touch("tangential_force", s->tangential_force) &&
         touch("tangential_force_dir", s->tangential_force_dir) && unsigned_dof("tsa", s->tsa) &&
         unsigned_dof("tma", s->tma) && touch("touch_data", s->touch_data) &&
         dof("force", s->force);
}

int parse_state(const char* text, size_t len, ka_realtime_arm_joint_state* state) {
  // state must not be null. Clearing it gives absent members their zero and also wipes
  // parse_result and sender_ip, so the UDP thread sets those two after this call.
  std::memset(state, 0, sizeof *state);
  json::FlatJson& j = thread_doc();
  if (text == nullptr || !j.parse(text, len)) {
    ka_log_error("[ka_realtime_arm_joint_state] parse err\n");
    return -3;
  }
  return parse_doc(j, state);
}

}  // namespace ka::push

extern "C" {

KA_API int parse_ka_realtime_arm_joint_state(const char* text, ka_realtime_arm_joint_state* state) {
  if (state == nullptr) return -3;
  try {
    // text must be terminated when it is not null; a null text gives a cleared record and -3. The
    // catch keeps exceptions out of the C interface, such as a failed allocation of the thread's
    // document on first use.
    return ka::push::parse_state(text, text ? std::strlen(text) : 0, state);
  } catch (...) {
    return -3;
  }
}

KA_API int get_arm_status_from_string(const char* text) {
  if (text == nullptr) return 0;
  // The match is exact and case-sensitive: "move_C" gives 3, while "move_c" falls through to 0,
  // the same result as "idle".
  for (int i = 0; i < ka::push::kStatusCount; ++i)
    if (ka::push::kStatusNames[i] == text) return i;
  return 0;
}

}  // extern "C"
