// EtherCAT bus: the settings the bus dialogue records for the master.
#pragma once

#include <cstdint>
#include <string>

namespace jx::console {

struct EtherCatConfig {
  std::string interface;           // pcap device name; empty: choose automatically
  std::int32_t cycle_us = 1000;    // process-data cycle
  bool distributed_clock = false;  // the operator's answer
};

}  // namespace jx::console
