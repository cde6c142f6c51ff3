// Target queue: a ring of whole records, copied in and out byte for byte. The storage is taken
// once and kept for the life of the process; before it exists every call answers "nothing".
#include "queue.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ka::plan {

PointQueue::~PointQueue() {
  std::free(q_.items);
}

int PointQueue::create(int count) {
  if (q_.items == nullptr) {
    // A ring of fewer than two slots can never hold a target.
    if (count < 2) return 0;
    void* storage = std::calloc(static_cast<size_t>(count), sizeof(queue_point_t));
    if (storage == nullptr) return 0;
    q_.items = static_cast<queue_point_t*>(storage);
    q_.capacity = count;
  }
  q_.front = q_.rear = 0;
  return 1;
}

bool PointQueue::full() const {
  return !created() || (q_.rear + 1) % q_.capacity == q_.front;
}

bool PointQueue::empty() const {
  return !created() || q_.rear == q_.front;
}

int PointQueue::enqueue(const queue_point_t* point) {
  if (point == nullptr || full()) return 0;
  std::memcpy(&q_.items[q_.rear], point, sizeof(queue_point_t));
  q_.rear = (q_.rear + 1) % q_.capacity;
  return 1;
}

int PointQueue::dequeue(queue_point_t* out) {
  if (out == nullptr || empty()) return 0;
  std::memcpy(out, &q_.items[q_.front], sizeof(queue_point_t));
  q_.front = (q_.front + 1) % q_.capacity;
  return 1;
}

int PointQueue::length() const {
  if (!created()) return 0;
  return (q_.rear - q_.front + q_.capacity) % q_.capacity;
}

void PointQueue::clear() {
  q_.front = q_.rear;
}

PointQueue& plan_input_queue() {
  // Never destroyed: the storage lives as long as the process, so a host thread still using
  // the queue while the process ends never reads freed memory.
  alignas(PointQueue) static unsigned char storage[sizeof(PointQueue)];
  static PointQueue* const queue = new (storage) PointQueue();
  return *queue;
}

}  // namespace ka::plan

using namespace ka::plan;

extern "C" {

KA_API int initialize_trajectory(void) {
  return create_queue_point(KA_QUEUE_SLOTS);
}
KA_API int create_queue_point(int count) {
  return plan_input_queue().create(count);
}
KA_API int16_t full_queue_point(void) {
  return plan_input_queue().full() ? 1 : 0;
}
KA_API int16_t empty_queue_point(void) {
  return plan_input_queue().empty() ? 1 : 0;
}
KA_API int enqueue_point(const queue_point_t* point) {
  return plan_input_queue().enqueue(point);
}
KA_API int dequeue_point(queue_point_t* out) {
  return plan_input_queue().dequeue(out);
}
KA_API int get_length_point(void) {
  return plan_input_queue().length();
}
KA_API void clear_queue_point(void) {
  plan_input_queue().clear();
}
KA_API int libalgo_add_queue_point(queue_point_t point) {
  return enqueue_point(&point);
}
KA_API void libalgo_clear_queue_point(void) {
  clear_queue_point();
}
KA_API int libalgo_get_trajectory_end_point_number(void) {
  return get_length_point();
}

}  // extern "C"
