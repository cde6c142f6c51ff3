// The console's binding of the hand library. The library is loaded at run time and every
// export is looked up by name at the moment it is used, so a library that lacks one export
// fails only that one use. The records and signatures below are the library's binary
// interface as the console relies on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.hpp"

namespace jx::console {

extern "C" {

struct CanMsg {
  std::uint32_t id;
  std::uint8_t len;
  std::uint8_t data[64];
};

using TransmitCallback = std::uint8_t (*)(CanMsg msg);
using MsgCallback = void (*)(CanMsg msg, void* item);

struct HookItem {
  std::uint8_t active;
  std::uint8_t ttl;
  CanMsg* msg;
  MsgCallback callback;
};

struct ListenItem {
  std::uint8_t active;
  std::uint8_t ttl;
  CanMsg* msg;
  MsgCallback callback;
  std::uint8_t servo_data[64];
  void* reserved;  // the entry is 96 bytes on 64-bit targets, 80 on 32-bit ones
};

struct JxCanServoBus {
  std::uint16_t* tick;
  std::uint16_t tick_period;
  std::uint16_t hook_count;
  std::uint16_t listen_count;
  HookItem* hooks;
  ListenItem* listens;
  TransmitCallback transmit;
};

// data[0..63] of a servo-data reply; the first eight bytes are the status slot.
struct ServoInfo {
  std::uint8_t data[64];
};

}  // extern "C"

static_assert(sizeof(CanMsg) == 72);
static_assert(sizeof(void*) != 8 || sizeof(JxCanServoBus) == 40);
static_assert(sizeof(void*) != 8 || offsetof(JxCanServoBus, hooks) == 16);
static_assert(sizeof(void*) != 8 || offsetof(JxCanServoBus, transmit) == 32);
static_assert(sizeof(void*) != 8 || sizeof(ListenItem) == 96);
static_assert(sizeof(void*) != 4 || sizeof(ListenItem) == 80);
static_assert(sizeof(ServoInfo) == 64);

// Signatures of the exports the console calls.
namespace hand_api {
using JxCanServoBusInit = std::uint8_t(JxCanServoBus*, TransmitCallback, std::uint16_t* tick,
                                       std::uint16_t tick_period);
using JxCanServoBusDeInit = void(JxCanServoBus*);
using AddListen = int(JxCanServoBus*, CanMsg* pattern, MsgCallback callback);
using JxCanServoLibRcvMsg = std::uint8_t(JxCanServoBus*, CanMsg msg);
using JxFunc_GetServoInfo = std::uint8_t(JxCanServoBus*, std::uint8_t id, ServoInfo* info,
                                         std::uint16_t timeout);
using JxMotion_ServoMove_Mix = std::uint8_t(JxCanServoBus*, std::uint8_t id,
                                            std::int16_t position, std::uint16_t speed,
                                            std::uint16_t current, ServoInfo* info,
                                            std::uint16_t timeout);
using JxMotion_ServoMove_Speed = std::uint8_t(JxCanServoBus*, std::uint8_t id,
                                              std::int16_t position, std::uint16_t speed,
                                              ServoInfo* info, std::uint16_t timeout);
}  // namespace hand_api

// Owns one loaded module and looks its exports up by name at each call.
class LoadedModule {
 public:
  LoadedModule() = default;
  explicit LoadedModule(platform::ModuleHandle handle) : handle_(handle) {}
  ~LoadedModule() { Reset(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  void Reset() {
    platform::UnloadModule(handle_);
    handle_ = nullptr;
  }
  void Adopt(platform::ModuleHandle handle) {
    Reset();
    handle_ = handle;
  }

  // The export `name` as a function of type Fn, or null when it (or the module) is missing.
  template <class Fn>
  Fn* Find(const char* name) const {
    return reinterpret_cast<Fn*>(platform::FindSymbol(handle_, name));
  }

 private:
  platform::ModuleHandle handle_ = nullptr;
};

// Shorthand for the lookup of a hand library export by its own name.
#define JX_HAND_EXPORT(module, name) ((module).Find<::jx::console::hand_api::name>(#name))

}  // namespace jx::console
