// Readers of the real-time push and of the end-effector records it shares with the
// end-effector commands. Every reader checks member types and array lengths and never
// writes past a field's capacity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flat_json.h"
#include "ka_realtime.h"

namespace ka::push {

// How a reader treats a member that is absent.
enum class Missing {
  Keep,        // the field keeps its value (the push: the record was cleared before)
  MinusOneInt  // integers read as -1 and texts as empty (the end-effector info reply)
};

// The JSON document of the calling thread (one per thread, reused).
json::FlatJson& thread_doc();

// Integer member or element: a number (truncated toward zero) or a boolean that fits int32.
bool read_int(const json::FlatJson& j, int t, int32_t* out);

// Fills the record from the "base_info" / "ka_plus_base" object; false on a member of the
// wrong type (what was read before stays written).
bool fill_plus_base(const json::FlatJson& j, int object, ka_plus_base_info_t* info,
                    Missing missing);
// Fills the record from the "state_info" / "ka_plus_state" object; arrays fill at most their
// field; a tsa or tma element outside 0 to 4294967295 is skipped and its slot kept.
bool fill_plus_state(const json::FlatJson& j, int object, ka_plus_state_info_t* state);

// Parses one datagram of len bytes (need not be terminated) into the cleared record.
int parse_state(const char* text, size_t len, ka_realtime_arm_joint_state* state);

}  // namespace ka::push
