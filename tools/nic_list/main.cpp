// nic_list: the network adapters usable for the console's EtherCAT set-up.
#include <cstdio>

#include "nic_list.hpp"

int main() {
  const jx::nic_list::Capture capture = jx::console::platform::SystemCaptureCalls();
  const int status = jx::nic_list::Run(capture, stdout, stderr);
  std::fflush(stdout);
  return status;
}
