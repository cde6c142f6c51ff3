// POSIX implementation of the console's platform services.
#include "platform/platform.hpp"

#include <dlfcn.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>

namespace jx::console::platform {

const char* const kHandLibraryFile = "libJxhandLibx64.so";
const char* const kPcanBasicFile = "libPCANBasic.so";
const char* const kEtherCatMasterFile = "libsoem.so";
const char* const kControlCanFile = "libControlCAN.so";
const char* const kControlCanFdFile = "libControlCANFD.so";

void UseUtf8Console() {
  // Terminals here take UTF-8 bytes as they are; nothing to switch.
}

std::string ExecutableDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return {};
  if (slash == path) return "/";
  *slash = '\0';
  return path;
}

std::string JoinPath(const std::string& dir, const std::string& file) {
  if (dir.empty() || dir.back() == '/') return dir + file;
  return dir + "/" + file;
}

ModuleHandle LoadModuleFromPath(const std::string& absolute_path) {
  if (absolute_path.empty() || absolute_path.front() != '/') return nullptr;
  return dlopen(absolute_path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

ModuleHandle LoadSystemModule(const char* file_name) {
  // A name without a slash makes the loader search its configured paths (the environment's
  // library path, the system cache and directories); it never looks in the current directory.
  if (file_name == nullptr || std::strchr(file_name, '/') != nullptr) return nullptr;
  return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

void UnloadModule(ModuleHandle module) {
  if (module != nullptr) dlclose(module);
}

std::size_t ReadStdin(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, capacity);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor inherited from the caller: wait for data instead of spinning.
      pollfd p{STDIN_FILENO, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    return 0;  // end of input, or an error that no retry will mend
  }
}

bool StdinReady(int timeout_ms) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    // Hang-up and errors count as ready: the next read reports the end of input.
    return r > 0;
  }
}

bool StdinIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}

void DiscardTerminalInput() {
  if (StdinIsTerminal()) tcflush(STDIN_FILENO, TCIFLUSH);
}

static_assert(sizeof(termios) <= 128, "saved terminal settings do not fit");

namespace {

// The terminal settings to put back should a signal end the program while keys are polled.
// Written before the handlers go in and read only by them.
termios g_signal_restore{};
constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous_actions[std::size(kRestoringSignals)];

void RestoreTerminalAndResignal(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_signal_restore);
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    if (kRestoringSignals[i] == sig) sigaction(sig, &g_previous_actions[i], nullptr);
  }
  // Blocked while this handler runs: delivered with its previous disposition once it returns.
  raise(sig);
}

}  // namespace

KeyboardMode::KeyboardMode() {
  if (!StdinIsTerminal()) return;
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  std::memcpy(saved_, &t, sizeof(t));
  g_signal_restore = t;
  struct sigaction action {};
  action.sa_handler = RestoreTerminalAndResignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    sigaction(kRestoringSignals[i], &action, &g_previous_actions[i]);
  }
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
  if (!active_) {
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      sigaction(kRestoringSignals[i], &g_previous_actions[i], nullptr);
    }
  }
}

KeyboardMode::~KeyboardMode() {
  if (!active_) return;
  termios t{};
  std::memcpy(&t, saved_, sizeof(t));
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    sigaction(kRestoringSignals[i], &g_previous_actions[i], nullptr);
  }
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::int64_t SteadyNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepMicroseconds(std::int64_t microseconds) {
  if (microseconds <= 0) return;
  timespec ts{static_cast<time_t>(microseconds / 1000000),
              static_cast<long>((microseconds % 1000000) * 1000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace jx::console::platform
