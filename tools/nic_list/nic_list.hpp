// nic_list: lists the network adapters the packet-capture library can open, so that the
// operator can copy one's name into the console's EtherCAT set-up.
#pragma once

#include <cstdio>

#include "platform/capture.hpp"

namespace jx::nic_list {

// The capture library's two calls, passed in so a test can give its own adapter lists; null
// calls stand for a library that is not installed.
using Capture = console::platform::CaptureCalls;

// The program: prints the list to `out` (the error line to `err`); the exit status, 0 when at
// least one adapter was listed, else 1.
int Run(const Capture& capture, std::FILE* out, std::FILE* err);

}  // namespace jx::nic_list
