// A host that ends without ka_destory keeps its exit status and its buffered output, in every
// thread mode: the C host exit_host is run as a child process against the simulated
// controller, and its status, standard output and sanitizer reports are checked.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "motion_script.h"
#include "support.h"

extern char** environ;

using namespace kt;
using jx::sim::MotionPlan;
using jx::sim::MotionScript;

namespace {

struct Outcome {
  bool exited = false;
  int status = -1;  // exit status, or the signal number when it did not exit
  std::string out, err;
};

// Reads both pipes until the child closes them or the bound passes (then kills the child).
void drain(int out_fd, int err_fd, Outcome& o, pid_t pid, Millis limit) {
  const auto deadline = Clock::now() + limit;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* dst[2] = {&o.out, &o.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, int(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        dst[i]->append(buf, size_t(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Runs the host; go is called once the host is ready and before it is told to end.
template <class Go>
Outcome run_host(int mode, int port, bool wait, const char* how, int status, Go go) {
  ::signal(SIGPIPE, SIG_IGN);  // the host may end before it reads its go-ahead
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  const std::vector<std::string> args = {
      KT_EXIT_HOST, std::to_string(mode),  std::to_string(port), wait ? "1" : "0",
      how,          std::to_string(status)};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, KT_EXIT_HOST, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Outcome o;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << KT_EXIT_HOST;
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return o;
  }
  go();
  const char line[] = "go\n";
  [[maybe_unused]] ssize_t n = ::write(in[1], line, sizeof line - 1);
  ::close(in[1]);
  drain(out[0], err[0], o, pid, Millis(30000));
  ::close(out[0]);
  ::close(err[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  o.exited = WIFEXITED(ws);
  o.status = o.exited ? WEXITSTATUS(ws) : WTERMSIG(ws);
  return o;
}

struct Case {
  bool arm;
  bool wait;  // a blocking move left waiting in a second thread
  const char* how;
};

const Case kCases[] = {
    {false, false, "return"}, {true, false, "return"}, {true, true, "return"},
    {true, true, "exit"},     {true, true, "destroy"}, {false, false, "destroy"},
};

class HostExit : public ::testing::TestWithParam<int> {};

TEST_P(HostExit, KeepsTheStatusAndTheUnflushedLine) {
  const int mode = GetParam();
  int status = 3;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.how) + (c.arm ? " with an arm" : " without an arm") +
                 (c.wait ? ", move waiting" : ""));
    FakeController fc;
    MotionPlan endless;
    endless.duration = Millis(60000);
    endless.completions = {};
    MotionScript script(fc, endless);
    const Outcome o = run_host(mode, c.arm ? fc.port() : 0, c.wait, c.how, status, [&] {
      // The go-ahead only once the move waits: its request has reached the controller.
      if (c.wait) {
        EXPECT_TRUE(script.wait_started(Millis(10000)));
      }
    });
    EXPECT_TRUE(o.exited) << "signal " << o.status << "\n" << o.err;
    EXPECT_EQ(o.status, status) << o.err;
    EXPECT_EQ(o.out, "host ends with " + std::to_string(status) + "\n");
    EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
    ++status;
  }
}

// exit() from a callback on the library's own receive thread.
TEST_P(HostExit, FromTheEventCallback) {
  const int mode = GetParam();
  if (mode == KA_SINGLE_THREAD_MODE) GTEST_SKIP() << "no library thread raises events in mode 0";
  FakeController fc;
  const Outcome o = run_host(mode, fc.port(), false, "callback", 9, [&] {
    ASSERT_TRUE(fc.wait_for(sync_queries().back(), 1, Millis(10000)));
    fc.push("{\"state\":\"program_run_finish\",\"finish_id\":4}\r\n");
  });
  EXPECT_TRUE(o.exited) << "signal " << o.status << "\n" << o.err;
  EXPECT_EQ(o.status, 9) << o.err;
  EXPECT_EQ(o.out, "host ends in the event callback with 9\n");
  EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(ThreadModes, HostExit, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "mode" + std::to_string(i.param);
                         });

}  // namespace
