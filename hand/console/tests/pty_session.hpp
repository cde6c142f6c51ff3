// Runs a program under a fresh pseudo-terminal, the way an operator's terminal would, and
// scripts it: send keystrokes, wait for texts, wait for the exit. Every wait has a deadline and
// the destructor kills a program that is still running, so no test can hang on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace jx::console::testing {

class PtySession {
 public:
  // `env` entries ("NAME=value") are added to (or replace) the test's own environment; an
  // entry "NAME=" with nothing after the sign removes NAME.
  PtySession(const std::string& program, const std::vector<std::string>& env);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits until `text` appears in the output after the last matched text; true when it did.
  bool Expect(const std::string& text, std::chrono::milliseconds timeout = kDefaultWait);
  // Types `text` (a line end is "\n").
  void Send(const std::string& text);
  // Ends the terminal's input as Ctrl-D at the start of a line does.
  void SendEndOfInput();
  // The exit code once the program has ended, or nothing when it did not end in time (it is
  // then killed, unless `kill_late` is false).
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = kDefaultWait,
                              bool kill_late = true);

  // True while the terminal hands the program whole lines (its canonical mode), as the program
  // last set it.
  bool LineMode() const;
  // Sends `sig` to the program.
  void Signal(int sig);

  const std::string& Output() const { return output_; }
  int Count(const std::string& text) const;

  static constexpr std::chrono::milliseconds kDefaultWait{30000};
  // How long the output is still read after the program has ended.
  static constexpr std::chrono::milliseconds kDrainWait{5000};

 private:
  bool Pump(int timeout_ms);  // reads what is there; false once the terminal has closed
  void Kill();

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  std::size_t mark_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace jx::console::testing
