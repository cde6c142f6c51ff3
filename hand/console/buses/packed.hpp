// Packed multi-motor frames of the CAN FD analyser: several 8-byte command slots for
// consecutive motors in one frame, verified once from the hand's replies, with a fall-back to
// per-motor frames for the rest of the run when the hand does not answer them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "app/hand_lib.hpp"

namespace jx::console {

// One command slot: code 0xAA (position, speed, current) or 0xA1 (speed mode), position
// clamped to 0..4095, the low 16 bits of speed and current (0 in speed mode), a zero byte.
struct ServoCommandSlot {
  std::array<std::uint8_t, 8> bytes{};
};
static_assert(sizeof(ServoCommandSlot) == 8);

ServoCommandSlot MakeCommandSlot(int position, int speed, int current, bool speed_mode);

enum PackedState : int { kPackedNotVerified = 0, kPackedVerified = 1, kPackedFailed = 2 };
extern std::atomic<int> g_packed_state;
// Decoded status replies with one slot, and with two or more.
extern std::atomic<std::uint32_t> g_single_slot_replies;
extern std::atomic<std::uint32_t> g_multi_slot_replies;

// Slots per frame from JXHAND_PACKED_SLOTS: 1..6, else 6. Read at every call.
int PackedSlots();
// True when JXHAND_PACKED_OFF begins with '1'. Read at every call.
bool PackedOff();

// The frames for six targets with `slots` slots each: bases 1, 1 + slots, ..., each of
// min(slots, 7 - base) slots, the identifier the base motor's ID.
std::vector<CanMsg> BuildPackedFrames(const std::vector<int>& targets, int speed, int current,
                                      bool speed_mode, int slots);

// Sends the six targets packed. True: sent, and packed control is verified, forced or was
// verified before. False: the caller sends per-motor frames (not applicable, a send failed,
// or the verification failed, which turns packed frames off for the run).
bool SendPacked(const std::vector<int>& targets, int speed, int current, bool speed_mode);

// Stores the status slots of a reply (stopping at the first slot that is no status slot, so
// the zero padding of a CAN FD frame stores nothing) and counts the reply; the number of slots
// stored, 0 when the frame is no status reply.
int ParsePackedReply(const CanMsg& msg);

}  // namespace jx::console
