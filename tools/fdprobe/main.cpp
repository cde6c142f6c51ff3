// fdprobe: CAN FD link test of the six-motor hand on a CAN FD analyser card.
#include "probe.hpp"

int main(int argc, char** argv) {
  return jx::fdprobe::Run(argc, argv);
}
