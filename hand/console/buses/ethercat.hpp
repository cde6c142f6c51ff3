// EtherCAT bus: the settings the bus dialogue records, and the open operation of the bus.
#pragma once

#include <cstdint>
#include <string>

namespace jx::console {

struct EtherCatConfig {
  std::string interface;           // pcap device name; empty: choose automatically
  std::int32_t cycle_us = 1000;    // process-data cycle
  bool distributed_clock = false;  // the operator's answer
};

class HandController;

// Creates the controller's master with these settings (stored in its ethercat_config) and
// starts it; false (the master destroyed again) after printing why.
bool OpenEtherCat(HandController& controller, const std::string& interface, std::int32_t cycle_us,
                  bool distributed_clock);

}  // namespace jx::console
