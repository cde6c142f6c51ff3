// The written-out flows of the controller families against the simulated controller: the
// project upload (announcement, raw byte stream, acknowledgement), the program-run wait and
// the Modbus TCP transfer with its reply matching.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ka_controller.h"
#include "ka_fieldbus.h"
#include "support.h"

using namespace kt;
namespace fs = std::filesystem;

namespace {

// A fresh directory for the files of one test.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/ka_upload_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path p = path / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ka_send_project_t project(const std::string& path, int type = 0) {
  ka_send_project_t p{};
  std::memcpy(p.project_path, path.data(), std::min(path.size(), sizeof p.project_path));
  p.project_path_len = int(path.size());
  p.plan_speed = 50;
  p.only_save = 1;
  p.save_id = 3;
  p.step_flag = 0;
  p.project_type = type;
  return p;
}

// A text of n printable bytes with line ends, different at every offset.
std::string text_of(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += (i % 40 == 39) ? '\n' : char('a' + i % 26);
  return s;
}

std::string uploaded(const FakeController& fc) {
  const auto e = fc.requests(FakeController::kUpload);
  return e.empty() ? std::string("(nothing)") : e.back().raw;
}

class Upload : public ClientTest<> {
 protected:
  void SetUp() override { start(KA_DUAL_THREAD_MODE, 300); }
  TempDir dir_;
};

TEST_F(Upload, AnnouncesNameAndSizeThenStreamsExactlyTheFileBytes) {
  const std::string body = text_of(250);  // three pieces: 100, 100, 50
  const fs::path file = dir_.write("demo.prj", body);
  int err_line = 99;
  ASSERT_EQ(ka_send_project(h_, project(file.string()), &err_line), 0);
  EXPECT_EQ(err_line, -1);
  const auto ann = fc_.requests("run_project");
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_EQ(ann[0].raw,
            "{\"command\":\"run_project\",\"project_name\":\"demo\",\"file_size\":250,"
            "\"plan_speed\":50,\"step_flag\":0,\"only_save\":1,\"save_id\":3}");
  EXPECT_EQ(uploaded(fc_), body);
  // Nothing but the announcement and the bytes went out.
  EXPECT_EQ(commands(fc_), (std::vector<std::string>{"run_project", FakeController::kUpload}));
}

TEST_F(Upload, ControllerFalseAnswersGiveOneWithTheReportedLine) {
  const fs::path file = dir_.write("weld.txt", "line 1\nline 2\n");
  fc_.set_rule("run_project",
               Rule{{Action::reply("{\"state\":\"run_project\",\"project_state\":false}")}, 1});
  int err_line = 99;
  EXPECT_EQ(ka_send_project(h_, project(file.string()), &err_line), 1);
  EXPECT_EQ(fc_.count(FakeController::kUpload), 0u);  // refused: no bytes follow
  fc_.set_rule(FakeController::kUpload,
               Rule{{Action::reply("{\"state\":\"download_project\",\"project_state\":false,"
                                   "\"err_line\":12}")},
                    1});
  EXPECT_EQ(ka_send_project(h_, project(file.string()), &err_line), 1);
  EXPECT_EQ(err_line, 12);
}

TEST_F(Upload, UnusableFilesAndNamesSendNothing) {
  const fs::path nul = dir_.write("nul.txt", std::string("ab\0cd", 5));
  const fs::path big = dir_.path / "big.txt";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, KA_PROJECT_MAX_BYTES + 1), 0);  // sparse: no disk use
    ::close(fd);
  }
  dir_.write("a\tb.txt", "x\n");
  dir_.write(".prj", "x\n");
  const struct {
    std::string path;
    int rc;
  } cases[] = {
      {(dir_.path / "missing.txt").string(), -5},  // the process carries on
      {nul.string(), -5},
      {big.string(), -5},
      {(dir_.path / "a\tb.txt").string(), -1},
      {(dir_.path / ".prj").string(), -1},  // empty name
      {(dir_.path / "..").string(), -1},    // "." once the extension is cut
      {(dir_.path / "...").string(), -1},   // ".."
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int err_line = 99;
    EXPECT_EQ(ka_send_project(h_, project(c.path), &err_line), c.rc);
    EXPECT_EQ(err_line, 99);
    EXPECT_EQ(ka_send_project(h_, project(c.path, 1), &err_line), c.rc);
  }
  expect_nothing_sent(fc_, h_);
  // No wrapped copy was left behind for any of them.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path)) ++files;
  EXPECT_EQ(files, 4u);
}

TEST_F(Upload, WindowsStylePathAnnouncesTheLastComponent) {
  // A relative path without '/': the name follows the last backslash.
  const std::string name = "D:\\work\\ka_cell_" + std::to_string(::getpid()) + ".txt";
  std::ofstream(name, std::ios::binary) << "x\n";
  EXPECT_EQ(ka_send_project(h_, project(name), nullptr), 0);
  std::remove(name.c_str());
  const auto ann = fc_.requests("run_project");
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_NE(ann[0].raw.find("\"project_name\":\"ka_cell_" + std::to_string(::getpid()) + "\""),
            std::string::npos);
}

// The copy's expected name for a local time t.
std::string copy_name(const std::string& stem, std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%02d_%02d_%02d.txt", stem.c_str(), tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

TEST_F(Upload, WrappedCopyNeverWritesAnExistingFileOrLink) {
  const std::string body = "first\nsecond line\nthird";  // 3 lines, the last without newline
  const fs::path file = dir_.write("weld.prj", body);
  const fs::path victim = dir_.write("victim.txt", "victim");
  // Every name the copy could take in the next seconds is taken: a link to the victim,
  // then plain files holding "keep".
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> taken;
  for (int s = 0; s < 4; ++s) {
    const fs::path p = dir_.path / copy_name("weld", now + s);
    if (s == 0)
      fs::create_symlink(victim, p);
    else
      dir_.write(p.filename().string(), "keep");
    taken.push_back(p);
  }
  int err_line = 0;
  ASSERT_EQ(ka_send_project(h_, project(file.string(), 1), &err_line), 0);
  EXPECT_EQ(slurp(victim), "victim");
  EXPECT_TRUE(fs::is_symlink(taken[0]));
  for (size_t i = 1; i < taken.size(); ++i) EXPECT_EQ(slurp(taken[i]), "keep");
  // The announced name is the new copy's, and the copy is what was streamed.
  const auto ann = fc_.requests("run_project");
  ASSERT_EQ(ann.size(), 1u);
  cJSON* root = cJSON_Parse(ann[0].raw.c_str());
  const std::string announced = cJSON_GetObjectItem(root, "project_name")->valuestring;
  const int size = cJSON_GetObjectItem(root, "file_size")->valueint;
  cJSON_Delete(root);
  EXPECT_EQ(announced.rfind("weld", 0), 0u);
  EXPECT_NE(announced.find("_1.txt"), std::string::npos) << announced;
  const std::string want =
      "{\"file\":6}\r\n{\"name\":\"Folder\",\"num\":1,\"type\":3,\"enabled\":true,"
      "\"parent_number\":0}\r\n" +
      body;
  EXPECT_EQ(slurp(dir_.path / announced), want);
  EXPECT_EQ(uploaded(fc_), want);
  EXPECT_EQ(size, int(want.size()));
}

TEST_F(Upload, ARequestFromAnotherThreadWaitsForTheWholeStream) {
  const std::string body = text_of(20000);  // 200 pieces with their pauses: about 0.4 s
  const fs::path file = dir_.write("long.txt", body);
  std::atomic<int> other{99};
  std::thread t([&] {
    fc_.wait_for("run_project", 1, Millis(3000));
    float q[KA_MAX_DOF];
    other = ka_get_joint_degree(h_, q);
  });
  const int rc = ka_send_project(h_, project(file.string()), nullptr);
  t.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(uploaded(fc_), body);  // no request inside the byte stream
}

TEST_F(Upload, ProjectTextFromMemoryIsSentToItsTerminatorOrLen) {
  const char text[] = "move 1\nmove 2\n";
  fc_.expect_upload(10);
  int err_line = 0;
  EXPECT_EQ(ka_send_project_lock(h_, text, 10, &err_line), 0);
  EXPECT_EQ(uploaded(fc_), std::string(text, 10));
  EXPECT_EQ(err_line, -1);
  EXPECT_EQ(ka_send_project_lock(h_, text, 0, &err_line), -1);
  EXPECT_EQ(ka_send_project_lock(h_, nullptr, 5, &err_line), -1);
}

TEST(UploadGate, GenerationFourRefusesTheDownload) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  FakeController fc(Profile::gen4());
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  fc.clear_journal();
  TempDir dir;
  EXPECT_EQ(ka_send_project(h, project(dir.write("a.txt", "x\n").string()), nullptr), -6);
  ka_robot_handle_t bogus{3};
  EXPECT_EQ(ka_send_project(&bogus, project("/tmp/a.txt"), nullptr), -1);
  expect_nothing_sent(fc, h);
}

TEST(UploadHelpers, LinesAreCountedInPiecesAndAMissingFileIsNoExit) {
  TempDir dir;
  EXPECT_EQ(countLinesInFile(dir.write("a", "one\ntwo\nthree").c_str()), 3);
  EXPECT_EQ(countLinesInFile(dir.write("b", std::string(2045, 'x') + "\n").c_str()), 2);
  EXPECT_EQ(countLinesInFile(dir.write("b2", std::string(2046, 'x') + "\n").c_str()), 3);
  EXPECT_EQ(countLinesInFile(dir.write("c", "").c_str()), 0);
  EXPECT_EQ(countLinesInFile((dir.path / "none").c_str()), -1);
  const char* t = ka_get_cur_times();
  ASSERT_EQ(std::strlen(t), 8u);
  EXPECT_EQ(t[2], '_');
  EXPECT_EQ(t[5], '_');
}

// ---- program-run wait ----------------------------------------------------------------------

std::string run_state(int s) {
  return "{\"state\":\"get_program_run_state\",\"run_state\":" + std::to_string(s) + "}";
}
std::string finish(int id) {
  return "{\"state\":\"program_run_finish\",\"finish_id\":" + std::to_string(id) + "}\r\n";
}

class ProgramRun : public ClientTest<> {
 protected:
  // The finish wait is one command time-out: long enough for the helper thread that pushes
  // the finish to wake on a loaded machine.
  void SetUp() override {
    start(KA_DUAL_THREAD_MODE, 1000);
    fc_.set_rule(
        "set_program_id_start",
        Rule{{Action::reply("{\"state\":\"set_program_id_start\",\"start_state\":true}")}});
  }
  // Pushes a finish for id once the controller has been queried n times.
  std::thread finish_after(size_t n, std::vector<int> ids,
                           const char* query = "get_program_run_state") {
    return std::thread([this, n, ids, query] {
      if (!fc_.wait_for(query, n, Millis(5000))) return;
      for (int id : ids) fc_.push(finish(id));
    });
  }
};

TEST_F(ProgramRun, StartRequestOmitsSpeedZeroAndBlockZeroReturnsAtOnce) {
  EXPECT_EQ(ka_set_program_id_run(h_, 7, 0, 0), 0);
  EXPECT_EQ(ka_set_program_id_run(h_, 7, 40, 0), 0);
  const auto r = fc_.requests("set_program_id_start");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].raw, "{\"command\":\"set_program_id_start\",\"id\":7}");
  EXPECT_EQ(r[1].raw, "{\"command\":\"set_program_id_start\",\"id\":7,\"speed\":40}");
  EXPECT_EQ(fc_.count("get_program_run_state"), 0u);
}

TEST_F(ProgramRun, NeverSeenRunningEndsAfterTenIdleStatesWithTheFinishOfThisProgram) {
  fc_.set_rule("get_program_run_state", Rule{{Action::reply(run_state(0))}});
  // A finish left from an earlier run must not end this one; one for another program is
  // skipped.
  fc_.push(finish(7));
  ASSERT_TRUE(settle(fc_, h_));
  std::thread t = finish_after(10, {3, 7});
  double ms = 0;
  int rc = 99;
  ms = elapsed_ms([&] { rc = ka_set_program_id_run(h_, 7, 0, 1); });
  t.join();
  EXPECT_EQ(rc, 0);
  EXPECT_GE(ms, 850.0);  // nine 100 ms pauses between the ten idle states
  EXPECT_EQ(fc_.count("get_program_run_state"), 11u);  // the 3 sent it round once more
}

TEST_F(ProgramRun, NoFinishAfterTheIdleStatesGivesMinusFour) {
  fc_.set_rule("get_program_run_state", Rule{{Action::reply(run_state(0))}});
  fc_.push(finish(7));  // stale: purged before the start
  ASSERT_TRUE(settle(fc_, h_));
  EXPECT_EQ(ka_set_program_id_run(h_, 7, 0, 1), -4);
}

TEST_F(ProgramRun, RunningThenIdleWaitsForTheFinish) {
  fc_.set_rule("get_program_run_state", Rule{{Action::reply(run_state(1))}, 1, false});
  std::thread t([&] {
    fc_.wait_for("get_program_run_state", 1, Millis(5000));
    fc_.set_rule("get_program_run_state", Rule{{Action::reply(run_state(0))}});
    fc_.push(finish(5));
  });
  EXPECT_EQ(ka_set_program_id_run(h_, 5, 0, 1), 0);
  t.join();
  EXPECT_EQ(fc_.count("get_program_run_state"), 2u);  // running, then idle: no idle count
}

TEST_F(ProgramRun, UnknownStatesAreQueriedAtMostEveryTwentyMilliseconds) {
  fc_.set_rule("get_program_run_state", Rule{{Action::reply(run_state(2))}});
  std::thread t([&] {
    std::this_thread::sleep_for(Millis(300));
    fc_.set_rule("get_program_run_state", Rule{{Action::reply(run_state(0))}});
    fc_.push(finish(4));
  });
  const auto t0 = Clock::now();
  EXPECT_EQ(ka_set_program_id_run(h_, 4, 0, 1), 0);
  t.join();
  size_t in_window = 0;
  for (const auto& e : fc_.requests("get_program_run_state"))
    if (e.at - t0 < Millis(300)) ++in_window;
  EXPECT_LE(in_window, 300u / 20u + 2u);
  EXPECT_GE(in_window, 2u);
}

TEST_F(ProgramRun, RunStateFailuresEndTheWaitOnTheSixth) {
  fc_.set_rule("get_program_run_state",
               Rule{{Action::reply("{\"state\":\"get_program_run_state\"}")}});
  EXPECT_EQ(ka_set_program_id_run(h_, 4, 0, 1), -3);
  EXPECT_EQ(fc_.count("get_program_run_state"), 6u);
}

TEST(ProgramRunVariants, GenerationFourPollsTheFlowchartState) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  FakeController fc(Profile::gen4());
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  fc.set_rule("set_program_id_start",
              Rule{{Action::reply("{\"state\":\"set_program_id_start\",\"start_state\":true}")}});
  fc.set_rule(
      "get_flowchart_program_run_state",
      Rule{{Action::reply("{\"state\":\"get_flowchart_program_run_state\",\"run_state\":0}")}});
  std::thread t([&] {
    if (fc.wait_for("get_flowchart_program_run_state", 10, Millis(5000))) fc.push(finish(2));
  });
  EXPECT_EQ(ka_set_program_id_run(h, 2, 0, 1), 0);
  t.join();
  EXPECT_EQ(fc.count("get_program_run_state"), 0u);
}

TEST(ProgramRunVariants, ThreadModeZeroWaitsBlockSecondsForTheFinish) {
  Library lib(KA_SINGLE_THREAD_MODE, 300);
  FakeController fc;
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  fc.set_rule("set_program_id_start",
              Rule{{Action::reply("{\"state\":\"set_program_id_start\",\"start_state\":true}"),
                    Action::send(finish(9), Millis(150))}});
  EXPECT_EQ(ka_set_program_id_run(h, 9, 0, 1), 0);
  // The finish of another program ends the wait too, as not this program's end.
  fc.set_rule("set_program_id_start",
              Rule{{Action::reply("{\"state\":\"set_program_id_start\",\"start_state\":true}"),
                    Action::send(finish(8), Millis(50))}});
  EXPECT_EQ(ka_set_program_id_run(h, 9, 0, 1), -4);
  fc.set_rule("set_program_id_start",
              Rule{{Action::reply("{\"state\":\"set_program_id_start\",\"start_state\":true}")}});
  const double ms = elapsed_ms([&] { EXPECT_EQ(ka_set_program_id_run(h, 9, 0, 1), -4); });
  EXPECT_GE(ms, 950.0);
  EXPECT_LT(ms, 3000.0);
  EXPECT_EQ(fc.count("get_program_run_state"), 0u);
}

// ---- paged lists --------------------------------------------------------------------------

// The controller assembles a page before it answers: the lists wait the long reply time-out
// and one second more.
class PagedList : public ClientTest<> {
 protected:
  void SetUp() override {
    fc_.set_profile(Profile::gen4());
    start(KA_DUAL_THREAD_MODE, 150);
  }
};

TEST_F(PagedList, EveryListWaitsTheLongTimeOutAndOneSecond) {
  const struct {
    const char* command;
    std::function<int()> call;
  } lists[] = {
      {"get_trajectory_file_list",
       [&] {
         static ka_trajectory_file_list_t l;
         return ka_get_trajectory_file_list(h_, 1, 1, nullptr, &l);
       }},
      {"get_global_waypoints_list",
       [&] {
         static ka_waypoint_list_t l;
         return ka_get_global_waypoints_list(h_, 1, 1, nullptr, &l);
       }},
      {"get_modbus_tcp_master_list",
       [&] {
         static ka_modbus_tcp_master_list_t l;
         return ka_get_modbus_tcp_master_list(h_, 1, 1, nullptr, &l);
       }},
  };
  // Unanswered, side by side (each waits on its own reply name).
  for (const auto& l : lists) fc_.set_rule(l.command, Rule{{}, 1});
  std::vector<std::thread> threads;
  double ms[3] = {};
  int rc[3] = {};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] { ms[i] = elapsed_ms([&] { rc[i] = lists[i].call(); }); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(lists[i].command);
    EXPECT_EQ(rc[i], -2);
    EXPECT_GE(ms[i], 150 + 1000 - 10);
    EXPECT_LT(ms[i], 150 + 1000 + 2000);
    EXPECT_EQ(fc_.count(lists[i].command), 1u);
  }
}

// ---- Modbus TCP transfers --------------------------------------------------------------------

ka_modbus_tcp_params_t tcp(const char* ip, const char* name, int num) {
  ka_modbus_tcp_params_t p{};
  p.address = 10;
  std::strncpy(p.master_name, name, sizeof p.master_name - 1);
  std::strncpy(p.ip, ip, sizeof p.ip - 1);
  p.port = 502;
  p.num = num;
  for (int i = 0; i < num; ++i) p.data[i] = i * 11;
  return p;
}

class ModbusTcp : public ClientTest<> {
 protected:
  void SetUp() override {
    fc_.set_profile(Profile::gen4());
    start(KA_DUAL_THREAD_MODE, 150);
  }
};

TEST_F(ModbusTcp, AddressingFollowsTheLengthOfIp) {
  const struct {
    const char* ip;
    const char* members;  // after "address" and "num"
  } cases[] = {
      {"192.168.1.10", "\"ip\":\"192.168.1.10\",\"port\":502"},  // 12 characters
      {"10.0.0.1", "\"ip\":\"10.0.0.1\",\"port\":502"},          // 8
      {"1.2.3.4", "\"ip\":\"1.2.3.4\",\"port\":502"},            // 7
      {"1.2.3", "\"master_name\":\"plc\""},                      // 5
      {"", "\"master_name\":\"plc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    fc_.clear_journal();
    fc_.set_rule("read_modbus_tcp_coils", Rule{{}, 1});
    ka_set_timeout(20);
    int data[2];
    EXPECT_EQ(ka_read_modbus_tcp_coils(h_, data, tcp(c.ip, "plc", 2)), -2);
    const auto r = fc_.requests("read_modbus_tcp_coils");
    ASSERT_EQ(r.size(), 1u);  // sent once, however long it waits
    EXPECT_EQ(r[0].raw,
              std::string("{\"command\":\"read_modbus_tcp_coils\",\"address\":10,\"num\":2,") +
                  c.members + "}");
  }
}

TEST_F(ModbusTcp, AReplyForAnotherMasterIsSkipped) {
  fc_.set_rule(
      "read_modbus_tcp_holding_registers",
      Rule{{Action::reply("{\"state\":\"read_modbus_tcp_holding_registers\",\"data\":[9,9,9],"
                          "\"master_name\":\"other\"}"),
            Action::reply("{\"state\":\"read_modbus_tcp_holding_registers\",\"data\":[1,-2,3],"
                          "\"master_name\":\"plc\"}",
                          Millis(20))},
           1});
  int data[3] = {7, 7, 7};
  ASSERT_EQ(ka_read_modbus_tcp_holding_registers(h_, data, tcp("", "plc", 3)), 0);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[1], -2);
  EXPECT_EQ(data[2], 3);
  // By address: another port is another server.
  fc_.set_rule("read_modbus_tcp_input_registers",
               Rule{{Action::reply("{\"state\":\"read_modbus_tcp_input_registers\",\"data\":[5],"
                                   "\"ip\":\"10.0.0.1\",\"port\":503}"),
                     Action::reply("{\"state\":\"read_modbus_tcp_input_registers\",\"data\":[6],"
                                   "\"ip\":\"10.0.0.1\",\"port\":502}",
                                   Millis(20))},
                    1});
  int one = 0;
  ASSERT_EQ(ka_read_modbus_tcp_input_registers(h_, &one, tcp("10.0.0.1", "plc", 1)), 0);
  EXPECT_EQ(one, 6);
}

TEST_F(ModbusTcp, ResultsOfReadStateAndWriteState) {
  const struct {
    const char* reply;
    int rc;
  } reads[] = {
      {"{\"state\":\"read_modbus_tcp_coils\",\"read_state\":false,\"master_name\":\"plc\"}", 1},
      // true without its data: nothing was read for the caller.
      {"{\"state\":\"read_modbus_tcp_coils\",\"read_state\":true,\"master_name\":\"plc\"}", -3},
      {"{\"state\":\"read_modbus_tcp_coils\",\"data\":[1],\"master_name\":\"plc\"}",
       -3},  // 1 of 2 values
      {"{\"state\":\"read_modbus_tcp_coils\",\"data\":[1,0]}", -3},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.reply);
    fc_.set_rule("read_modbus_tcp_coils", Rule{{Action::reply(c.reply)}, 1});
    int data[2] = {5, 5};
    EXPECT_EQ(ka_read_modbus_tcp_coils(h_, data, tcp("", "plc", 2)), c.rc);
    EXPECT_EQ(data[0], 5);
  }
  fc_.set_rule(
      "write_modbus_tcp_registers",
      Rule{{Action::reply("{\"state\":\"write_modbus_tcp_registers\",\"write_state\":false,"
                          "\"master_name\":\"plc\"}")},
           1});
  fc_.clear_journal();
  EXPECT_EQ(ka_write_modbus_tcp_registers(h_, tcp("", "plc", 3)), 1);
  ASSERT_EQ(fc_.journal().size(), 1u);
  EXPECT_EQ(fc_.journal()[0].raw,
            "{\"command\":\"write_modbus_tcp_registers\",\"address\":10,\"data\":[0,11,22],"
            "\"master_name\":\"plc\"}");
  fc_.set_rule("write_modbus_tcp_coils",
               Rule{{Action::reply("{\"state\":\"write_modbus_tcp_coils\",\"write_state\":true,"
                                   "\"ip\":\"10.0.0.1\",\"port\":502}")},
                    1});
  EXPECT_EQ(ka_write_modbus_tcp_coils(h_, tcp("10.0.0.1", "plc", 1)), 0);
}

TEST_F(ModbusTcp, NoMatchingReplyEndsAfterThreeWaitsAndStaleRepliesAreDropped) {
  fc_.push("{\"state\":\"read_modbus_tcp_input_status\",\"data\":[1],\"master_name\":\"plc\"}\r\n");
  ASSERT_TRUE(settle(fc_, h_));
  fc_.set_rule("read_modbus_tcp_input_status", Rule{{}, 1});
  int data = 4;
  const double ms = elapsed_ms(
      [&] { EXPECT_EQ(ka_read_modbus_tcp_input_status(h_, &data, tcp("", "plc", 1)), -2); });
  EXPECT_EQ(data, 4);
  EXPECT_GE(ms, 3 * 150.0 - 10);
  EXPECT_LT(ms, 3 * 150.0 + 3000);
}

TEST_F(ModbusTcp, RepliesForOtherMastersDoNotUseUpTheQuietWaits) {
  // Three foreign replies at once, then two quiet time-outs of 150 ms, then the own reply at
  // 300 ms: the third quiet wait is still running when it comes.
  const std::string other =
      "{\"state\":\"write_modbus_tcp_coils\",\"write_state\":true,\"master_name\":\"other\"}";
  fc_.set_rule("write_modbus_tcp_coils",
               Rule{{Action::reply(other), Action::reply(other), Action::reply(other),
                     Action::reply("{\"state\":\"write_modbus_tcp_coils\",\"write_state\":true,"
                                   "\"master_name\":\"plc\"}",
                                   Millis(300))},
                    1});
  const double ms =
      elapsed_ms([&] { EXPECT_EQ(ka_write_modbus_tcp_coils(h_, tcp("", "plc", 1)), 0); });
  EXPECT_GE(ms, 290);
  EXPECT_EQ(fc_.count("write_modbus_tcp_coils"), 1u);
}

TEST_F(ModbusTcp, CountsOutsideTheDataCapacitySendNothing) {
  int data[2];
  EXPECT_EQ(ka_read_modbus_tcp_coils(h_, data, tcp("", "plc", 0)), -1);
  ka_modbus_tcp_params_t p = tcp("", "plc", 1);
  p.num = KA_MODBUS_DATA_MAX + 1;
  EXPECT_EQ(ka_write_modbus_tcp_coils(h_, p), -1);
  ka_modbus_rtu_write_t w{};
  w.num = -1;
  EXPECT_EQ(ka_write_modbus_rtu_coils(h_, w), -1);
  expect_nothing_sent(fc_, h_);
}

}  // namespace
