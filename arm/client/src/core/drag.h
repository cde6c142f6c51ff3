// State of a drag-teach trajectory save. The save command opens the file and evaluates the
// flags; the receive side appends the controller's keyless {"point": [...]} lines.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace ka {

struct DragTeachSave {
  std::mutex mutex;  // guards everything below, the file included
  FILE* file = nullptr;
  int start = 0;
  int state = 0;  // 1 = error
  int count = 0;
  int total_num = 0;
  int complete = 0;
};

DragTeachSave& drag_teach_save();

// A received message without "state" or "command": a drag-teach point when it carries a
// "point" array, otherwise an error of the save stream.
void on_keyless_message(std::string_view line, bool has_point_array);

}  // namespace ka
