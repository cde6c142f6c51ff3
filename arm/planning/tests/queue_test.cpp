// Target queue: capacity, wrap-around, byte-exact FIFO, creation rules and the uncreated queue.
#include <gtest/gtest.h>

#include <cstring>

#include "queue.hpp"

namespace ka::plan {
namespace {

// Every byte gets the same fill before the named fields are set, so fields left alone here also
// hold a known value and two points made from the same i can be compared with memcmp.
queue_point_t point(int i) {
  queue_point_t p;
  std::memset(&p, 0x5a, sizeof p);
  p.move_type = KA_MOVE_LINE;
  p.loop = i;
  p.pose.position[0] = static_cast<float>(i) * 0.01f;
  return p;
}

TEST(PointQueue, HoldsOneLessThanItsSlotsAndWrapsAround) {
  PointQueue q;
  ASSERT_EQ(q.create(KA_QUEUE_SLOTS), 1);
  // One round moves the read and write positions on by KA_QUEUE_SLOTS - 1, one short of a full
  // turn, so the second round has to cross the end of the storage.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < KA_QUEUE_SLOTS - 1; ++i) {
      const queue_point_t p = point(i);
      ASSERT_EQ(q.enqueue(&p), 1);
    }
    // The refused point must leave no trace; the byte comparison while draining would show it in
    // place of a stored one.
    const queue_point_t extra = point(999);
    EXPECT_EQ(q.enqueue(&extra), 0);
    EXPECT_TRUE(q.full());
    EXPECT_EQ(q.length(), KA_QUEUE_SLOTS - 1);
    for (int i = 0; i < KA_QUEUE_SLOTS - 1; ++i) {
      queue_point_t out;
      ASSERT_EQ(q.dequeue(&out), 1);
      const queue_point_t want = point(i);
      ASSERT_EQ(std::memcmp(&out, &want, sizeof out), 0) << i;
    }
    EXPECT_TRUE(q.empty());
    // Preset so that a refused dequeue that still wrote to its output would change loop from 7.
    queue_point_t untouched = point(7);
    EXPECT_EQ(q.dequeue(&untouched), 0);
    EXPECT_EQ(untouched.loop, 7);
  }
}

TEST(PointQueue, CreationRulesAndTheUncreatedQueue) {
  PointQueue q;
  // Before creation every call answers "nothing".
  EXPECT_TRUE(q.full());
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.length(), 0);
  const queue_point_t p = point(1);
  EXPECT_EQ(q.enqueue(&p), 0);
  queue_point_t out;
  EXPECT_EQ(q.dequeue(&out), 0);
  q.clear();
  // Refused sizes must leave the queue uncreated, otherwise create(50) below would count as a
  // second creation and not set the capacity.
  EXPECT_EQ(q.create(1), 0);
  EXPECT_EQ(q.create(-5), 0);
  EXPECT_FALSE(q.created());
  ASSERT_EQ(q.create(50), 1);
  // With 50 slots, 30 in and 20 out leave 10, and 25 more make 35. The write position passes 50
  // and lands on 5 while the read position is 20: 5 - 20 + 50 = 35.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(q.enqueue(&p), 1);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(q.dequeue(&out), 1);
  for (int i = 0; i < 25; ++i) ASSERT_EQ(q.enqueue(&p), 1);
  EXPECT_EQ(q.length(), 35);  // counted with the capacity, across the wrap
  // A second creation keeps the storage and capacity and empties the queue.
  EXPECT_EQ(q.create(300), 1);
  EXPECT_EQ(q.record().capacity, 50);
  EXPECT_EQ(q.length(), 0);
  // The queue is empty and has room, so this refusal can only come from the null pointer.
  EXPECT_EQ(q.enqueue(nullptr), 0);
  EXPECT_EQ(q.dequeue(nullptr), 0);
}

TEST(PointQueue, TheProcessQueueThroughItsExports) {
  ASSERT_EQ(initialize_trajectory(), 1);
  const queue_point_t p = point(3);
  EXPECT_EQ(libalgo_add_queue_point(p), 1);
  EXPECT_EQ(libalgo_add_queue_point(p), 1);
  EXPECT_EQ(libalgo_get_trajectory_end_point_number(), 2);
  EXPECT_EQ(empty_queue_point(), 0);
  libalgo_clear_queue_point();
  EXPECT_EQ(get_length_point(), 0);
  EXPECT_EQ(empty_queue_point(), 1);
  // Also shows that clearing keeps the queue created, since an uncreated one reports full.
  EXPECT_EQ(full_queue_point(), 0);
}

}  // namespace
}  // namespace ka::plan
