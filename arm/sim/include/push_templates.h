// Real-time push datagrams of the simulated controller, written from the push format:
// from the smallest accepted push to a full one with every optional part (about 3 KB), and
// the broken ones a real network can deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jx::sim {

// The three required parts only. seq is carried as the first error code, so a receiver
// can match each callback to the datagram that caused it.
std::string push_minimal(uint32_t seq);
// Every optional part (joint speed, force sensor, lift, expand, hand, status, aloha, and
// both end-effector records), about 3 KB.
std::string push_full(uint32_t seq);
// A full push cut in the middle.
std::string push_truncated(uint32_t seq);
// Bytes that are not JSON.
std::string push_garbage(uint32_t seq);
// A valid push padded with an unknown member up to about bytes.
std::string push_oversize(uint32_t seq, size_t bytes);

enum class PushKind { Minimal, Full, Truncated, Garbage, Oversize };
std::string push_of(PushKind kind, uint32_t seq, size_t oversize_bytes = 60000);

}  // namespace jx::sim
