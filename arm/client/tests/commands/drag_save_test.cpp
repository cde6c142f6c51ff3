// The drag-teach trajectory save against scripted timelines of the simulated controller: the
// reply with its total, then the point stream the library writes into the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support.h"

using namespace kt;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class DragSave : public ClientTest<::testing::TestWithParam<int>> {
 protected:
  void SetUp() override {
    start(GetParam(), 300);
    // Unique per process: the builds of several presets may run this test at once.
    path_ = ::testing::TempDir() + "drag_save_" + std::to_string(::getpid()) + "_" +
            std::to_string(GetParam()) + ".teach";
  }
  void TearDown() override {
    ClientTest::TearDown();
    std::remove(path_.c_str());
  }
  // The reply with total (after delay), then the given lines 20 ms apart.
  void script(int total, const std::vector<std::string>& lines, Millis delay = Millis(0)) {
    std::vector<Action> steps = {
        Action::reply(R"({"command":"save_trajectory","save_state":true,"total_num":)" +
                          std::to_string(total) + "}",
                      delay)};
    for (const std::string& l : lines) steps.push_back(Action::send(l + "\r\n", Millis(20)));
    fc_.set_rule("save_trajectory", Rule{steps, 1});
  }
  std::string path_;
};

const std::string kP1 = R"({"point":[1000,2000,3000,4000,5000,6000]})";
const std::string kP2 = R"({"point":[1001,2001,3001,4001,5001,6001]})";
const std::string kP3 = R"({"point":[1002,2002,3002,4002,5002,6002]})";

TEST_P(DragSave, EveryPointIsWrittenAndTheFileClosed) {
  script(3, {kP1, kP2, kP3});
  int total = -1;
  ASSERT_EQ(ka_save_trajectory(h_, path_.c_str(), &total), 0);
  EXPECT_EQ(total, 3);
  const std::string name =
      path_.substr(path_.rfind('/') + 1, path_.rfind('.') - path_.rfind('/') - 1);
  EXPECT_EQ(fc_.journal().at(0).raw,
            R"({"command":"save_trajectory","trajectory_name":")" + name + R"("})");
  EXPECT_EQ(read_file(path_), kP1 + "\r\n" + kP2 + "\r\n" + kP3 + "\r\n");
  // The second save waits for its own stream.
  fc_.clear_journal();
  script(1, {kP2});
  ASSERT_EQ(ka_save_trajectory(h_, path_.c_str(), &total), 0);
  EXPECT_EQ(total, 1);
  EXPECT_EQ(read_file(path_), kP2 + "\r\n");
}

TEST_P(DragSave, ASaveAfterAFailedOneHoldsOnlyItsOwnStream) {
  // The first stream breaks on a malformed line and goes on; the next save starts at once,
  // and the controller acknowledges it only after the old stream has run out.
  const std::string old = R"({"point":[9,9,9,9,9,9]})";
  script(8, {kP1, "{}", old, old, old, old, old, old});
  EXPECT_EQ(ka_save_trajectory(h_, path_.c_str(), nullptr), -6);
  script(2, {kP2, kP3}, Millis(250));
  int total = 0;
  ASSERT_EQ(ka_save_trajectory(h_, path_.c_str(), &total), 0);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(read_file(path_), kP2 + "\r\n" + kP3 + "\r\n");
}

// The idle bound is the same loop in every mode; its five seconds are waited once.
class DragSaveIdle : public DragSave {};

TEST_P(DragSaveIdle, AStreamThatStopsShortEndsAfterTheIdleBoundWithTheFileClosed) {
  script(3, {kP1});
  int total = 0;
  const double ms =
      elapsed_ms([&] { EXPECT_EQ(ka_save_trajectory(h_, path_.c_str(), &total), -6); });
  EXPECT_GE(ms, double(KA_DRAG_SAVE_IDLE_MS));
  // A late point is not appended to the closed file.
  fc_.push(kP2 + "\r\n");
  ASSERT_TRUE(settle(fc_, h_));
  EXPECT_EQ(read_file(path_), kP1 + "\r\n");
}

TEST_P(DragSave, NoStreamAMalformedLineOrAFalseSaveFail) {
  script(2, {});
  EXPECT_EQ(ka_save_trajectory(h_, path_.c_str(), nullptr), -6);
  script(2, {kP1, "{}"});
  EXPECT_EQ(ka_save_trajectory(h_, path_.c_str(), nullptr), -6);
  fc_.set_rule("save_trajectory",
               Rule{{Action::reply(R"({"command":"save_trajectory","save_state":false})")}, 1});
  int total = 7;
  EXPECT_EQ(ka_save_trajectory(h_, path_.c_str(), &total), 1);
  EXPECT_EQ(total, 7);
  for (const char* bad : {R"({"command":"save_trajectory","save_state":true,"total_num":-1})",
                          R"({"command":"save_trajectory","save_state":true})",
                          R"({"command":"save_trajectory","save_state":"yes"})"}) {
    fc_.set_rule("save_trajectory", Rule{{Action::reply(bad)}, 1});
    EXPECT_EQ(ka_save_trajectory(h_, path_.c_str(), &total), -3) << bad;
  }
  EXPECT_EQ(total, 7);
}

TEST_P(DragSave, TheNameIsTheLastComponentWithoutExtension) {
  fc_.set_rule("save_trajectory",
               Rule{{Action::reply(R"({"command":"save_trajectory","save_state":false})")}, 1});
  const std::string dir = ::testing::TempDir() + "drag_name_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  for (const auto& [file, name] : std::vector<std::pair<std::string, std::string>>{
           {"run.teach", "run"}, {"run", "run"}, {"a.b.c", "a.b"}}) {
    fc_.clear_journal();
    fc_.set_rule("save_trajectory",
                 Rule{{Action::reply(R"({"command":"save_trajectory","save_state":false})")}, 1});
    const std::string p = dir + "/" + file;
    EXPECT_EQ(ka_save_trajectory(h_, p.c_str(), nullptr), 1);
    EXPECT_EQ(fc_.journal().at(0).raw,
              R"({"command":"save_trajectory","trajectory_name":")" + name + R"("})");
    std::remove(p.c_str());
  }
  ::rmdir(dir.c_str());
  EXPECT_EQ(ka_save_trajectory(h_, "/no/such/dir/x.teach", nullptr), -4);
  EXPECT_EQ(ka_save_trajectory(h_, nullptr, nullptr), -1);
  ka_robot_handle_t bogus{1};
  EXPECT_EQ(ka_save_trajectory(&bogus, path_.c_str(), nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(Modes, DragSaveIdle, ::testing::Values(KA_DUAL_THREAD_MODE),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "mode" + std::to_string(i.param);
                         });
INSTANTIATE_TEST_SUITE_P(Modes, DragSave,
                         ::testing::Values(KA_SINGLE_THREAD_MODE, KA_DUAL_THREAD_MODE),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "mode" + std::to_string(i.param);
                         });

}  // namespace
