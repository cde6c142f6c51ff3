// Commands as data: a single-exchange command is one Row of its family's table (name, reply
// awaited, time-out class and generation gate in its CommandSpec; the request member's shape
// and the reply's shape), run by run() on the one exchange path. The exported function is a
// one-line wrapper that passes its arguments and outputs; flows that are more than one
// exchange (read-backs, waits, transfers) are written out in their family's file around it.
// A row that awaits no reply and waits nothing after its send is a stream: it is only sent,
// and may be sent from the library's callbacks, since nothing comes back through their thread.
//
// Result codes come from one internal outcome, mapped in one place (code()): 0 done, 1 the
// controller answered false, -1 unknown handle, refused argument, send failure or unusable
// dof, -2 no reply in time, -3 a reply without the member or of the wrong shape, -4 refused
// by the generation gate. Outputs are written only on 0.
#pragma once

#include <cstdint>
#include <functional>

#include "exchange.h"

namespace ka::cmd {

// Wire conversion of one value: to the wire trunc((v / div) * mul), from it w * div / mul,
// in single precision (Ask::Joints computes the first in double).
struct Scale {
  float div = 1.0f;
  float mul = 1.0f;
};
inline constexpr Scale kUnit{1.0f, 1.0f};
inline constexpr Scale kMilli{1.0f, 1000.0f};       // value x 1000
inline constexpr Scale kSixthMilli{6.0f, 1000.0f};  // value / 6 x 1000 (speeds, accelerations)

// The request member after "command".
enum class Ask {
  None,       // "command" alone
  Int,        // key: value, then ask_key2: value2 when ask_key2 is set
  Real,       // key: wire(real)
  JointInt,   // key: [joint, value]
  JointReal,  // key: [joint, wire(real)]
  Text,       // key: text, then ask_key2: text2 when ask_key2 is set (null texts are refused)
  // key: [n values wire(reals[i])], n the row's count when set, else the arm's dof (checked
  // before sending)
  Joints,
  Ints,   // key: [count integers ints[i]] (a null array is refused)
  Built,  // the members added by args.fill (record-shaped requests, frames, joints per the dof)
};

// What the reply gives.
enum class Give {
  Nothing,     // no reply awaited: the row's fixed time-out is waited after the send, then 0
  Result,      // boolean result member: true 0, false 1
  Int,         // one integer member into int*
  Real,        // one integer member, converted, into float*
  Joints,      // exactly dof integers, converted, into float[dof]
  Bits8,       // exactly dof integers, low 8 bits, into uint8_t[dof]
  Bits16Pair,  // two arrays of exactly dof integers, low 16 bits, into two uint16_t[dof]
  Ints,        // exactly count integers into int[count]
  IntsPair,    // two arrays of exactly count integers into two int[count]
  Members,     // the typed members of members (all required), out: an array of member_count
               // outputs, one per member (null entries and a null array are not written);
               // run_into() gives a record of integer fields as that array
  Parsed,      // the row's parse() reads the reply into out and out2
};

// One member of a Give::Members reply; its output is an int*, a float* or a char[text_size].
struct Field {
  enum class Kind { Int, Real, Text };
  const char* key;
  Kind kind = Kind::Int;
  Scale scale = {1.0f, 1.0f};  // Real: wire * div / mul
  size_t text_size = 0;        // Text: bytes of the output, NUL included
};
inline constexpr int kMaxMembers = 8;

struct Row;
// A reply parser of a Give::Parsed row: 0, 1, -1 (unusable dof) or -3; writes outputs on 0
// (or as its command states).
using Parse = int (*)(const Row& row, ArmRecord& rec, const std::string& reply, void* out,
                      void* out2);

struct Row {
  const char* func;  // the exported name, for log lines
  CommandSpec spec;
  Ask ask = Ask::None;
  const char* ask_key = nullptr;
  Give give = Give::Result;
  const char* give_key = nullptr;   // result member or reply member
  const char* give_key2 = nullptr;  // Bits16Pair: the second array
  Scale scale = kUnit;
  // Give::Joints: the arm record's copy (first KA_RECORD_JOINTS values), or none.
  float (ka_handle_t::*record)[KA_RECORD_JOINTS] = nullptr;
  const char* ask_key2 = nullptr;  // Int, Text: the second member
  // What a refusal by the generation gate gives (-4 unless the command says otherwise).
  int gated_code = -4;
  int count = 0;                   // Ints, IntsPair, Ask::Ints, Ask::Joints: the fixed length
  const char* flag_key = nullptr;  // a boolean member after the others (Args::flag)
  const Field* members = nullptr;  // Members: the members, in reply-reading order
  int member_count = 0;
  Parse parse = nullptr;  // Parsed

  // The common rows, named like their reply: a boolean result member alone, or after one or
  // two integer members; one integer member read back.
  static constexpr Row plain(const char* func, const char* name, const char* result,
                             TimeoutClass t = TimeoutClass::Default) {
    return {func, {name, name, t}, Ask::None, nullptr, Give::Result, result};
  }
  static constexpr Row with_int(const char* func, const char* name, const char* key,
                                const char* result, TimeoutClass t = TimeoutClass::Default) {
    return {func, {name, name, t}, Ask::Int, key, Give::Result, result};
  }
  static constexpr Row with_two(const char* func, const char* name, const char* key,
                                const char* key2, const char* result,
                                TimeoutClass t = TimeoutClass::Default) {
    Row r = with_int(func, name, key, result, t);
    r.ask_key2 = key2;
    return r;
  }
  static constexpr Row get_int(const char* func, const char* name, const char* key) {
    return {func, {name, name}, Ask::None, nullptr, Give::Int, key};
  }
};

// The caller's arguments, as the row's Ask reads them.
struct Args {
  int joint = 0;
  int value = 0;
  int value2 = 0;
  float real = 0.0f;
  const float* reals = nullptr;
  const char* text = nullptr;
  const char* text2 = nullptr;
  // Ask::Built: adds the request's members for the arm; a non-zero return (logged by it) is
  // the result, and nothing is sent.
  std::function<int(ArmRecord&, Request&)> fill = nullptr;
  const int* ints = nullptr;
  bool flag = false;
};

// The refusal of an argument that cannot be sent, logged for func: -1.
int refuse(const char* func, const char* what);

enum class Outcome { Done, False, NotFound, NoReply, BadReply, Gated };
int code(Outcome o);

// Runs row for handle; out (and out2 for Bits16Pair) point to the outputs Give names, null
// for a setter or a caller that passes none.
int run(const Row& row, ka_robot_handle_t* handle, const Args& args = {}, void* out = nullptr,
        void* out2 = nullptr);
// The same on an arm already looked up (a flow that runs rows inside its own locking).
int run_on(const Row& row, ArmRecord& rec, const Args& args = {}, void* out = nullptr,
           void* out2 = nullptr);
// Runs a Give::Members row of integer members into one record of consecutive int32 fields,
// member i into field i (none for a null record); on a handle, or on an arm looked up.
int run_into(const Row& row, ka_robot_handle_t* handle, void* record);
int run_into(const Row& row, ArmRecord& rec, void* record);

}  // namespace ka::cmd
