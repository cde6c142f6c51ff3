// nic_list: lists the network adapters the packet-capture library can open, so that the
// operator can copy one's name into the console's EtherCAT set-up.
#pragma once

#include <pcap/pcap.h>

#include <cstdio>

namespace jx::nic_list {

// The capture library's two calls, passed in so a test can give its own adapter lists.
struct Capture {
  int (*find_all)(pcap_if_t** devices, char* error);
  void (*free_all)(pcap_if_t* devices);
};

// The program: prints the list to `out` (the error line to `err`); the exit status, 0 when at
// least one adapter was listed, else 1.
int Run(const Capture& capture, std::FILE* out, std::FILE* err);

}  // namespace jx::nic_list
