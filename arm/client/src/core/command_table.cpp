// The runner of command rows (see command_table.h).
#include "command_table.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "log.h"
#include "util.h"

namespace ka::cmd {

namespace {

// Folds a raw return code into an Outcome. A value outside the known set, say -7 from a row's
// parser, becomes NotFound and so reaches the caller as -1.
Outcome from_rc(int rc) {
  switch (rc) {
    case 0:
      return Outcome::Done;
    case 1:
      return Outcome::False;
    case -2:
      return Outcome::NoReply;
    case -3:
      return Outcome::BadReply;
    case -4:
      return Outcome::Gated;
    default:
      return Outcome::NotFound;
  }
}

// Computed in float and widened just for the range check in wire_int. With kSixthMilli, 90 becomes
// 90 / 6 * 1000 = 15000.
std::optional<int32_t> to_wire(float v, Scale s) {
  return wire_int(double((v / s.div) * s.mul));
}
// Undoes to_wire: with kSixthMilli, 15000 * 6 / 1000 gives 90 again.
float from_wire(int32_t w, Scale s) {
  return float(w) * s.div / s.mul;
}

// Builds the request; nullopt (with the refusal logged) when an argument cannot be sent.
std::optional<Request> build(const Row& row, ArmRecord& rec, const Args& a, int& rc) {
  // Nullopt is returned with a non-zero rc on each refusing path, and run_on hands that rc to the
  // caller unchanged. A new early return here must set rc too, or a refused call would report 0.
  Request req(row.spec.name);
  rc = 0;
  switch (row.ask) {
    case Ask::None:
      break;
    case Ask::Int:
      req.add_int(row.ask_key, a.value);
      if (row.ask_key2) req.add_int(row.ask_key2, a.value2);
      break;
    case Ask::JointInt: {
      // The joint number goes out as the caller gave it, with no shift of its base and no range
      // check here.
      const int32_t v[2] = {a.joint, a.value};
      req.add_ints(row.ask_key, v);
      break;
    }
    case Ask::Real:
    case Ask::JointReal: {
      // Both real-valued shapes convert first, so a value that does not fit is refused before a
      // member is added.
      const std::optional<int32_t> w = to_wire(a.real, row.scale);
      if (!w) {
        rc = refuse(row.func, "value");
        return std::nullopt;
      }
      if (row.ask == Ask::Real) {
        req.add_int(row.ask_key, *w);
      } else {
        const int32_t v[2] = {a.joint, *w};
        req.add_ints(row.ask_key, v);
      }
      break;
    }
    case Ask::Text:
      // The second text is required just for rows that name a second key; other rows ignore text2.
      if (!a.text || (row.ask_key2 && !a.text2)) {
        rc = refuse(row.func, "text");
        return std::nullopt;
      }
      req.add_string(row.ask_key, a.text);
      if (row.ask_key2) req.add_string(row.ask_key2, a.text2);
      break;
    case Ask::Built:
      if (!a.fill) {
        rc = refuse(row.func, "request");
        return std::nullopt;
      }
      // The callback's own code becomes the result as it stands, without passing through from_rc.
      if ((rc = a.fill(rec, req)) != 0) return std::nullopt;
      break;
    case Ask::Joints: {
      // A fixed count in the row takes precedence and skips the dof check. Otherwise the arm's dof
      // is loaded and must be in range.
      int dof = row.count;
      if (row.count == 0 && (rc = checked_dof(row.func, rec, dof)) != 0) return std::nullopt;
      // Needed even after checked_dof, because a row's fixed count has not been compared with the
      // size of v.
      if (!a.reals || dof > KA_MAX_DOF) {
        rc = refuse(row.func, "joint array");
        return std::nullopt;
      }
      int32_t v[KA_MAX_DOF];
      for (int i = 0; i < dof; ++i) {
        // Same formula as to_wire, but in double from the first division on. A single joint that
        // does not fit refuses the whole array, so no partial set is sent.
        const std::optional<int32_t> w =
            wire_int(double(a.reals[i]) / row.scale.div * row.scale.mul);
        if (!w) {
          rc = refuse(row.func, "joint value");
          return std::nullopt;
        }
        v[i] = *w;
      }
      req.add_ints(row.ask_key, std::span<const int32_t>(v, size_t(dof)));
      break;
    }
    case Ask::Ints: {
      if (!a.ints || row.count > KA_MAX_DOF) {
        rc = refuse(row.func, "array");
        return std::nullopt;
      }
      int32_t v[KA_MAX_DOF];
      // These integers are sent unscaled; the row's scale plays no part.
      for (int i = 0; i < row.count; ++i) v[i] = a.ints[i];
      req.add_ints(row.ask_key, std::span<const int32_t>(v, size_t(row.count)));
      break;
    }
  }
  if (row.flag_key) req.add_bool(row.flag_key, a.flag);
  return req;
}

// Reads dof integers of key into v; -3 unless the member holds exactly dof of them.
int read_array(const Row& row, const std::string& reply, const char* key, int dof, int32_t* v) {
  // Item type 2 asks the parser for an integer array, with count as the length it must have.
  ka_parse_item_t item{};
  item.type = 2;
  item.key = key;
  item.count = dof;
  if (common_json_parse(row.func, reply.c_str(), &item, 1) != 0) return code(Outcome::BadReply);
  std::memcpy(v, item.value.array, sizeof(int32_t) * size_t(dof));
  return 0;
}

// Every member of row.members, read as the transport's reply parser reads items (inside
// "arm_state" or "all_state" when the reply has one); outputs written only when all parse.
int read_members(const Row& row, const std::string& reply, void* const* outs) {
  ka_parse_item_t items[kMaxMembers] = {};
  const int n = row.member_count;
  if (n < 0 || n > kMaxMembers || !row.members) return code(Outcome::BadReply);
  for (int i = 0; i < n; ++i) {
    // Real members are requested as integers too, since they travel scaled; from_wire turns them
    // into floats further down.
    items[i].type = row.members[i].kind == Field::Kind::Text ? 0 : 1;
    items[i].key = row.members[i].key;
  }
  if (common_json_parse(row.func, reply.c_str(), items, n) != 0) return code(Outcome::BadReply);
  // Tested after the parse, so a caller that passes no outputs still learns of a malformed reply.
  if (!outs) return code(Outcome::Done);
  for (int i = 0; i < n; ++i) {
    const Field& f = row.members[i];
    void* o = outs[i];
    if (!o) continue;
    switch (f.kind) {
      case Field::Kind::Int:
        *static_cast<int*>(o) = items[i].value.integer;
        break;
      case Field::Kind::Real:
        *static_cast<float*>(o) = from_wire(items[i].value.integer, f.scale);
        break;
      case Field::Kind::Text:
        // One byte is kept back for the NUL: a 32-byte output is given 31. The test for 0 matters
        // because text_size is unsigned and 0 - 1 would wrap to a huge length.
        if (f.text_size > 0)
          copy_text(static_cast<char*>(o), f.text_size - 1, items[i].value.string);
        break;
    }
  }
  return code(Outcome::Done);
}

// Shapes that do not depend on the arm's dof return from inside the switch. Joints, Bits8 and
// Bits16Pair break out of it and share the dof-sized reading below.
int give(const Row& row, ArmRecord& rec, const std::string& reply, void* out, void* out2) {
  switch (row.give) {
    case Give::Nothing:
      return code(Outcome::Done);
    case Give::Result:
      return parse_ka_set_command(row.func, reply.c_str(), row.give_key);
    case Give::Int:
    case Give::Real: {
      ka_parse_item_t item{};
      item.type = 1;
      item.key = row.give_key;
      if (common_json_parse(row.func, reply.c_str(), &item, 1) != 0) return code(Outcome::BadReply);
      if (!out) return code(Outcome::Done);
      if (row.give == Give::Int)
        *static_cast<int*>(out) = item.value.integer;
      else
        *static_cast<float*>(out) = from_wire(item.value.integer, row.scale);
      return code(Outcome::Done);
    }
    case Give::Ints:
    case Give::IntsPair: {
      int32_t v[KA_MAX_DOF];
      int32_t v2[KA_MAX_DOF];
      const int n = row.count;
      // Both arrays are read in full before either output is written, so a bad second array leaves
      // the first output alone too.
      if (read_array(row, reply, row.give_key, n, v) != 0) return code(Outcome::BadReply);
      if (row.give == Give::IntsPair && read_array(row, reply, row.give_key2, n, v2) != 0)
        return code(Outcome::BadReply);
      if (out) std::memcpy(out, v, sizeof(int32_t) * size_t(n));
      if (out2 && row.give == Give::IntsPair) std::memcpy(out2, v2, sizeof(int32_t) * size_t(n));
      return code(Outcome::Done);
    }
    case Give::Members:
      // For this shape out is not a value but an array of pointers, one per member.
      return read_members(row, reply, static_cast<void* const*>(out));
    case Give::Parsed:
      return row.parse ? row.parse(row, rec, reply, out, out2) : code(Outcome::BadReply);
    case Give::Joints:
    case Give::Bits8:
    case Give::Bits16Pair:
      break;
  }
  int dof = 0;
  // The dof is loaded after the reply has come, so an unusable one gives -1 even though the
  // controller answered.
  if (checked_dof(row.func, rec, dof) != 0) return code(Outcome::NotFound);
  int32_t v[KA_MAX_DOF];
  int32_t v2[KA_MAX_DOF];
  if (read_array(row, reply, row.give_key, dof, v) != 0) return code(Outcome::BadReply);
  if (row.give == Give::Bits16Pair && read_array(row, reply, row.give_key2, dof, v2) != 0)
    return code(Outcome::BadReply);
  if (row.give == Give::Bits8) {
    // Going through uint32_t gives negative values a defined bit pattern: -1 gives 255, and 0x1FF
    // is cut to 0xFF.
    if (auto* o = static_cast<uint8_t*>(out))
      for (int i = 0; i < dof; ++i) o[i] = uint8_t(uint32_t(v[i]) & 0xFFu);
    return code(Outcome::Done);
  }
  if (row.give == Give::Bits16Pair) {
    if (auto* o = static_cast<uint16_t*>(out))
      for (int i = 0; i < dof; ++i) o[i] = uint16_t(uint32_t(v[i]) & 0xFFFFu);
    if (auto* o = static_cast<uint16_t*>(out2))
      for (int i = 0; i < dof; ++i) o[i] = uint16_t(uint32_t(v2[i]) & 0xFFFFu);
    return code(Outcome::Done);
  }
  float values[KA_MAX_DOF];
  for (int i = 0; i < dof; ++i) values[i] = from_wire(v[i], row.scale);
  if (row.record) {
    // A handle deleted since the reply: neither the record nor the caller's array is written.
    if (!still_tabled(rec)) return code(Outcome::NotFound);
    // The lock covers just the update of the record's copy, and ends with this block before the
    // caller's array is written. Entries past the dof keep their earlier values.
    std::lock_guard lock(rec.field_mutex);
    float* kept = rec.c.*row.record;
    for (int i = 0; i < dof && i < KA_RECORD_JOINTS; ++i) kept[i] = values[i];
  }
  if (out) std::memcpy(out, values, sizeof(float) * size_t(dof));
  return code(Outcome::Done);
}

}  // namespace

// Returns the same -1 as an unknown handle, so the log line is what tells the two apart.
int refuse(const char* func, const char* what) {
  ka_log_error("[%s] invalid %s: null, not finite or out of range\n", func, what);
  return code(Outcome::NotFound);
}

int code(Outcome o) {
  switch (o) {
    case Outcome::Done:
      return 0;
    case Outcome::False:
      return 1;
    case Outcome::NotFound:
      return -1;
    case Outcome::NoReply:
      return -2;
    case Outcome::BadReply:
      return -3;
    case Outcome::Gated:
      return -4;
  }
  return -1;
}

// rec stays in scope until run_on has returned, which keeps the looked-up arm held during the
// whole exchange.
int run(const Row& row, ka_robot_handle_t* handle, const Args& args, void* out, void* out2) {
  const ArmPtr rec = checked_arm(row.func, handle);
  return rec ? run_on(row, *rec, args, out, out2) : code(Outcome::NotFound);
}

// Builds the request, exchanges it and reads the reply as the row describes. The stream shortcut
// requires all four conditions: send_stream checks no generation gate and waits for nothing, so a
// gated row or one with a pause must take the exchange path.
int run_on(const Row& row, ArmRecord& rec, const Args& args, void* out, void* out2) {
  int rc = 0;
  std::optional<Request> req = build(row, rec, args, rc);
  if (!req) return rc;
  // A stream: sent and done.
  if (!row.spec.reply && row.spec.timeout == TimeoutClass::Fixed && row.spec.fixed_ms == 0 &&
      row.spec.gate == Gate::Any)
    return code(from_rc(send_stream(row.func, rec, *req)));
  std::string reply;
  // A gate refusal returns the row's own gated_code unmapped, so a row may choose a value that
  // from_rc would fold into -1.
  if ((rc = exchange(row.func, rec, row.spec, *req, reply)) != 0)
    return rc == -4 ? row.gated_code : code(from_rc(rc));
  return code(from_rc(give(row, rec, reply, out, out2)));
}

int run_into(const Row& row, ka_robot_handle_t* handle, void* record) {
  const ArmPtr rec = checked_arm(row.func, handle);
  return rec ? run_into(row, *rec, record) : code(Outcome::NotFound);
}

// Builds the pointer array that Give::Members expects: member 2 is written 8 bytes into the
// record. The record must therefore list its int32 fields in the order of row.members. A null
// record still runs the command and checks the reply.
int run_into(const Row& row, ArmRecord& rec, void* record) {
  void* outs[kMaxMembers] = {};
  auto* field = static_cast<int32_t*>(record);
  for (int i = 0; field && i < row.member_count && i < kMaxMembers; ++i) outs[i] = field + i;
  return run_on(row, rec, {}, field ? outs : nullptr);
}

}  // namespace ka::cmd
