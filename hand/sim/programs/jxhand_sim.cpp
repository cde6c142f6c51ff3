// jxhand_sim: the simulated hand as a program of its own, for the buses whose hand is not
// inside a stand-in library.
//
//   jxhand_sim rs485   opens a pseudo-terminal, prints the device path to type at the
//                      console's COM port prompt, and serves the hand there until its input
//                      ends or it is interrupted.
//
// The simulated hand's knobs (JXSIM_SILENT, JXSIM_LATENCY_US, JXSIM_PACKED) apply.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "jxsim/rs485_link.hpp"
#include "jxsim/standin_env.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

// Runs until standard input ends or a signal arrives.
void WaitForTheEnd() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  bool input_open = true;
  while (g_stop == 0) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (!input_open || poll(&p, 1, 200) <= 0) {
      if (!input_open) pause();
      continue;
    }
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) input_open = false;              // end of input: keep serving until a signal
    if (n == 0 && isatty(STDIN_FILENO)) return;  // Ctrl-D on a terminal ends the program
  }
}

int RunRs485() {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("jxhand_sim: openpty");
    return 1;
  }
  // Raw before the console opens it, so nothing the hand sends is echoed or translated. The
  // program keeps this side open too: the terminal then outlives each console session.
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  auto hand = jx::sim::MakeEnvironmentHand(64);
  auto link = std::make_unique<jx::sim::SerialLink>(master, *hand);
  std::printf(
      "RS485 simulated hand on %s\n"
      "In hand_console choose 2 (RS485) and type this path at the COM port prompt: %s\n"
      "Ctrl-C (or Ctrl-D) ends the simulated hand.\n",
      name, name);
  std::fflush(stdout);
  WaitForTheEnd();
  link.reset();
  close(slave);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "rs485") == 0) return RunRs485();
  std::fprintf(stderr, "usage: jxhand_sim rs485\n");
  return 2;
}
