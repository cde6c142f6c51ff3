// Test support for the parameter, maintenance, touch and mode commands: every output a command
// can write, laid out in one record that starts filled with a canary, so a test can prove what
// was written and that nothing else was.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus_fixture.hpp"

namespace jx::test {

constexpr uint8_t kOutCanary = 0x5C;

struct Outs {
  uint8_t b1;
  uint8_t b2;
  uint16_t w;
  int16_t sw;
  uint16_t w2;
  uint32_t l1;
  uint32_t l2;
  ServoInfo info;
  uint8_t buf[64];  // serial number, touch values, version text, log bytes

  static Outs Canary() {
    Outs o;
    std::memset(&o, kOutCanary, sizeof o);
    return o;
  }
  bool operator==(const Outs& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};

// Readable difference of two output records, for a failing comparison.
inline std::string Diff(const Outs& got, const Outs& want) {
  std::string out;
  const auto* g = reinterpret_cast<const uint8_t*>(&got);
  const auto* w = reinterpret_cast<const uint8_t*>(&want);
  for (std::size_t i = 0; i < sizeof(Outs); ++i) {
    if (g[i] != w[i]) {
      out += "byte " + std::to_string(i) + ": " + std::to_string(g[i]) + " want " +
             std::to_string(w[i]) + "\n";
    }
  }
  return out;
}

inline sim::Frame Reply(std::initializer_list<uint8_t> bytes) {
  return sim::Frame::Of(0, bytes);
}

inline std::vector<uint8_t> Bytes(const sim::Frame& f) {
  return std::vector<uint8_t>(f.data, f.data + f.len);
}

// A bus wired to the simulated hand, with the hand restored to its defaults on demand and the
// gate that multi-frame answers need: the next held frame goes out only while the command has a
// hook armed for it, as a controller answering a host that keeps up would appear.
class DeviceBus : public SimBus {
 protected:
  void TearDown() override {
    // The hand's thread may be inside the gate (reading the hook table) right now: wait it out
    // before the bus object is torn down.
    hand_.SetGate({});
    gate_->open = false;
    while (gate_->inflight.load() != 0) std::this_thread::yield();
    hand_.Release();
    SimBus::TearDown();
  }

  void ResetHand() {
    hand_.ClearFaults();
    hand_.ClearScripts();
    hand_.SetGate({});
    hand_.Release();
    hand_.SetDelivery(sim::Delivery::kInline);
    for (uint8_t m = 1; m <= sim::kMotorCount; ++m) {
      sim::MotorState s;
      s.id = m;
      hand_.SetMotor(m, s);
      hand_.SetDevice(m, sim::DeviceState{});
    }
    hand_.ClearJournal();
    transmits_ = 0;
    before_send_ = nullptr;
  }

  void Gated() {
    hand_.SetDelivery(sim::Delivery::kGated);
    hand_.SetGate([this, gate = gate_] {
      ++gate->inflight;
      const bool armed = gate->open.load() && ReadyHook();
      --gate->inflight;
      return armed;
    });
  }

 private:
  // A hook that a frame can complete right now: exactly armed. An entry still being filled
  // (busy) would let the frame pass by to the listeners.
  bool ReadyHook() {
    for (int i = 0; i < bus_.hook_count; ++i) {
      if (std::atomic_ref<uint8_t>(bus_.hooks[i].active).load() == JX_ENTRY_ARMED) return true;
    }
    return false;
  }

  struct Gate {
    std::atomic<bool> open{true};
    std::atomic<int> inflight{0};
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace jx::test
