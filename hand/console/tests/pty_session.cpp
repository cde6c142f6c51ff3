#include "pty_session.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace jx::console::testing {

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const std::string& entry : extra) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (eq + 1 == entry.size()) {
      vars.erase(entry.substr(0, eq));
    } else {
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

PtySession::PtySession(const std::string& program, const std::vector<std::string>& env) {
  const std::vector<std::string> merged = MergedEnvironment(env);
  std::vector<char*> envp;
  for (const std::string& e : merged) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  termios t{};
  cfmakeraw(&t);
  // A line-editing terminal without echo: input arrives a line at a time, Ctrl-D ends it, and
  // the transcript holds only what the program printed.
  t.c_iflag = ICRNL;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD;
  t.c_lflag = ICANON | ISIG;
  t.c_cc[VEOF] = 4;
  t.c_cc[VINTR] = 3;
  t.c_cc[VMIN] = 1;
  winsize ws{40, 160, 0, 0};
  pid_ = forkpty(&fd_, nullptr, &t, &ws);
  if (pid_ == 0) {
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
}

PtySession::~PtySession() {
  Kill();
  if (fd_ >= 0) close(fd_);
}

void PtySession::Kill() {
  if (pid_ <= 0 || exit_code_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  exit_code_ = -9;
}

bool PtySession::Pump(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return r == 0 || errno == EINTR;
  char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof(buf));
  if (n > 0) {
    // The terminal turns every line end into CR LF; the transcript keeps plain line ends.
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\r') output_.push_back(buf[i]);
    }
    return true;
  }
  return n < 0 && errno == EINTR;  // EIO: the program has closed its terminal
}

bool PtySession::Expect(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t at = output_.find(text, mark_);
    if (at != std::string::npos) {
      mark_ = at + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!Pump(static_cast<int>(std::min<long long>(left.count(), 100)))) {
      // Closed: nothing more will come, but what arrived last may still hold the text.
      const std::size_t last = output_.find(text, mark_);
      if (last == std::string::npos) return false;
      mark_ = last + text.size();
      return true;
    }
  }
}

void PtySession::Send(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void PtySession::SendEndOfInput() {
  Send("\x04");
}

std::optional<int> PtySession::WaitExit(std::chrono::milliseconds timeout, bool kill_late) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_code_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // The terminal hands the program's last output to this side a moment after the write,
      // so "nothing ready now" does not mean "all read": read on until the terminal reports
      // its close (EIO once every byte has been taken), for a few seconds at most.
      const auto drain_until = std::chrono::steady_clock::now() + kDrainWait;
      while (std::chrono::steady_clock::now() < drain_until && Pump(50)) {
      }
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (kill_late) Kill();
      return std::nullopt;
    }
    Pump(20);  // keep the terminal drained so the program never blocks on its output
  }
  return exit_code_;
}

int PtySession::Count(const std::string& text) const {
  int n = 0;
  for (std::size_t at = output_.find(text); at != std::string::npos;
       at = output_.find(text, at + text.size())) {
    ++n;
  }
  return n;
}

bool PtySession::LineMode() const {
  termios t{};
  return tcgetattr(fd_, &t) == 0 && (t.c_lflag & ICANON) != 0;
}

void PtySession::Signal(int sig) {
  if (pid_ > 0 && !exit_code_) kill(pid_, sig);
}

}  // namespace jx::console::testing
