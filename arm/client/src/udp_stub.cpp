// Placeholder of the UDP push layer: thread mode 2 runs the TCP side only until the port
// pool and its thread are built here.
#include "udp.h"

namespace ka::udp {

int start() { return 0; }
void stop() {}
int on_push_config(ArmRecord &, int, bool) { return 0; }
void on_arm_removed(ArmRecord &) {}

}  // namespace ka::udp
