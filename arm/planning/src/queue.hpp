// The target queue as an object, so a test or a second planner can own one; the exports
// drive the process-wide instance.
#pragma once

#include <cstdint>

#include "ka_queue.h"

namespace ka::plan {

class PointQueue {
 public:
  PointQueue() = default;
  PointQueue(const PointQueue&) = delete;
  PointQueue& operator=(const PointQueue&) = delete;
  ~PointQueue();

  // Allocates `count` slots on the first successful call (count >= 2); every call on a created
  // queue empties it. 1 ok, 0 refused or allocation failed.
  int create(int count);
  bool created() const { return q_.items != nullptr; }
  bool full() const;
  bool empty() const;
  int enqueue(const queue_point_t* point);
  int dequeue(queue_point_t* out);
  int length() const;
  void clear();
  const point_queue_t& record() const { return q_; }

 private:
  point_queue_t q_{};
};

PointQueue& plan_input_queue();

}  // namespace ka::plan
