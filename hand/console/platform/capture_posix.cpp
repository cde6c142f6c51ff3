// The capture library on POSIX: linked.
#include "platform/capture.hpp"

namespace jx::console::platform {

CaptureCalls SystemCaptureCalls() {
  return {pcap_findalldevs, pcap_freealldevs};
}

}  // namespace jx::console::platform
