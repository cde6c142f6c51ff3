// State of a drag-teach trajectory save. The save command opens the file and evaluates the
// flags; the receive side appends the controller's keyless {"point": [...]} lines.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

#include "json.h"

namespace ka {

struct DragTeachSave {
  std::mutex mutex;  // guards everything below, the file included
  FILE* file = nullptr;
  int start = 0;
  int state = 0;  // 1 = error
  int count = 0;
  int total_num = 0;
  int complete = 0;
  // Lines are taken only between the controller's acknowledgement of the running save and
  // its end: a line before it belongs to the stream of an earlier save that may still be
  // coming in (one that failed on a malformed point, say), and must not be counted or written
  // as a point of this one.
  bool accepting = false;
};

DragTeachSave& drag_teach_save();

// A received message without "state" or "command": a drag-teach point when it carries a
// "point" array, otherwise an error of the save stream.
void on_keyless_message(std::string_view line, bool has_point_array);
// The controller's answer to a save request: a true "save_state" starts the save's stream.
void on_save_answer(const cJSON* reply);

}  // namespace ka
