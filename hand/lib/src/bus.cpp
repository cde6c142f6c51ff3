// Bus object set-up and tear-down, table registration, version text.
#include <cstdlib>
#include <cstring>

#include "tables.hpp"

using jx::detail::AddEntry;
using jx::detail::DeleteEntry;

namespace {

// The tables live on the platform runtime's heap (malloc and free, never new and delete): a
// host may hand over tables of its own, which JxCanServoBusDeInit releases the same way.
template <class Entry>
bool PrepareTable(Entry*& table, uint16_t count) {
  if (!table) {
    table = static_cast<Entry*>(std::calloc(count, sizeof(Entry)));
    if (!table) return false;
  }
  std::memset(static_cast<void*>(table), 0, sizeof(Entry) * count);
  return true;
}

}  // namespace

extern "C" {

JXHAND_API uint8_t JXHAND_CALL JxCanServoBusInit(JxCanServoBus* bus, TransmitCallback transmit,
                                                 uint16_t* tick, uint16_t tick_period) {
  // Every wait divides by the period, so a period of 0 is refused like a missing argument.
  if (!bus || !transmit || !tick || tick_period == 0) return JX_RESULT_BAD_BUS;
  if (bus->hook_count == 0) bus->hook_count = 1;
  if (!PrepareTable(bus->hooks, bus->hook_count)) return JX_RESULT_BAD_BUS;
  if (bus->listen_count != 0 && !PrepareTable(bus->listens, bus->listen_count)) {
    std::free(bus->hooks);
    bus->hooks = nullptr;
    return JX_RESULT_BAD_BUS;
  }
  bus->tick = tick;
  bus->tick_period = tick_period;
  bus->transmit = transmit;
  return JX_RESULT_OK;
}

JXHAND_API void JXHAND_CALL JxCanServoBusDeInit(JxCanServoBus* bus) {
  if (!bus) return;
  std::free(bus->hooks);
  std::free(bus->listens);
  std::memset(static_cast<void*>(bus), 0, sizeof *bus);
}

JXHAND_API int JXHAND_CALL AddHook(JxCanServoBus* bus, CanMsg* pattern, MsgCallback callback) {
  return bus ? AddEntry(bus->hooks, bus->hook_count, pattern, callback) : -1;
}

JXHAND_API int JXHAND_CALL DeleteHook(JxCanServoBus* bus, CanMsg* pattern) {
  return bus ? DeleteEntry(bus->hooks, bus->hook_count, pattern) : -1;
}

JXHAND_API int JXHAND_CALL AddListen(JxCanServoBus* bus, CanMsg* pattern, MsgCallback callback) {
  return bus ? AddEntry(bus->listens, bus->listen_count, pattern, callback) : -1;
}

JXHAND_API int JXHAND_CALL DeleteListen(JxCanServoBus* bus, CanMsg* pattern) {
  return bus ? DeleteEntry(bus->listens, bus->listen_count, pattern) : -1;
}

JXHAND_API void JXHAND_CALL GetJxCanServoLibVersion(char* text) {
  static const char kVersion[JX_VERSION_TEXT_SIZE] = "JxCanServoLib-2025.04.03";
  if (text) std::memcpy(text, kVersion, sizeof kVersion);
}

}  // extern "C"
