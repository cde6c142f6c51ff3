// fdprobe end to end: the real program, the CAN FD stand-in with its simulated hand behind the
// system loader, and the transcript of each run compared with a golden file written out by
// hand from the tool's texts. JX_UPDATE_GOLDEN=1 rewrites the golden files (then read them).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "probe.hpp"

namespace jx::fdprobe {
namespace {

std::string BinDir() {
  return JX_BIN_DIR;
}

struct Result {
  std::string out;
  int status = -1;
};

// Runs fdprobe with the arguments, the loader pointed at `standin` (empty: at nothing) and the
// extra environment entries.
Result RunProbe(const std::string& args, const std::vector<std::string>& env, bool standin = true) {
  std::string command = "env -u JXHAND_CANFD_ABIT -u JXHAND_CANFD_DBIT LD_LIBRARY_PATH='" +
                        (standin ? BinDir() + "/standin" : std::string("/nonexistent")) + "'";
  for (const std::string& e : env) command += " '" + e + "'";
  command += " timeout -k 5 120 '" + BinDir() + "/fdprobe' " + args + " 2>/dev/null";
  Result r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(JX_FDPROBE_GOLDEN_DIR) + "/" + name + ".txt", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct GoldenCase {
  const char* name;  // golden file
  const char* args;
  std::vector<std::string> env;
  int status;
};

class FdprobeGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(FdprobeGolden, TranscriptMatches) {
  const GoldenCase& c = GetParam();
  const Result r = RunProbe(c.args, c.env);
  const char* update = std::getenv("JX_UPDATE_GOLDEN");
  if (update != nullptr && update[0] == '1') {
    std::ofstream(std::string(JX_FDPROBE_GOLDEN_DIR) + "/" + c.name + ".txt", std::ios::binary)
        << r.out;
  }
  EXPECT_EQ(r.status, c.status) << r.out;
  EXPECT_EQ(r.out, Golden(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FdprobeGolden,
    ::testing::Values(
        GoldenCase{"scan_both_channels", "", {}, 0}, GoldenCase{"scan_channel_1", "scan 1", {}, 0},
        GoldenCase{"scan_rates_mismatch",
                   "scan 0",
                   {"JXSIM_CANFD_HAND_RATES=1000000/5000000", "JXHAND_CANFD_ABIT=500000"},
                   0},
        GoldenCase{"scan_rate_not_a_number", "scan 0", {"JXHAND_CANFD_ABIT=abc"}, 0},
        GoldenCase{"listen", "listen 300", {}, 0}, GoldenCase{"req_3", "req 3", {}, 0},
        GoldenCase{"req_silent", "req 4", {"JXSIM_SILENT=4"}, 0},
        GoldenCase{"req_refusing", "req 2 0", {"JXSIM_REFUSE_MOTORS=2"}, 0},
        GoldenCase{"sweep_packed", "sweep", {}, 0},
        GoldenCase{"sweep_per_motor", "sweep 0 1", {"JXSIM_PACKED=per_motor"}, 0},
        GoldenCase{"sweep_silent", "sweep", {"JXSIM_PACKED=silent"}, 0},
        GoldenCase{"packed_hex_start", "packed 0x2 3", {}, 0},
        GoldenCase{"packed_clamped", "packed 1 12", {}, 0},
        GoldenCase{
            "packed_send_fails", "packed 1 6 0 0 1500 800 300", {"JXSIM_CANFD_FAIL_TX=1"}, 0},
        GoldenCase{"verify", "verify", {}, 0},
        GoldenCase{"verify_two_frames", "verify 1 0 600 4", {}, 0},
        GoldenCase{"verify_silent_motor", "verify 1 0 600", {"JXSIM_SILENT=3"}, 0},
        GoldenCase{"verify_legacy_hand", "verify", {"JXSIM_PACKED=legacy"}, 0},
        GoldenCase{"status", "status", {}, 0}, GoldenCase{"loop_100", "loop 100", {}, 0},
        GoldenCase{"loop_0", "loop 0 1", {}, 0}, GoldenCase{"unknown_command", "frob", {}, 1},
        // Arguments that are no numbers read as 0: motor 0 does not answer, a loop length
        // of 0 sends 8 bytes, a start ID of 0 and one slot send one slot to ID 0.
        GoldenCase{"bad_arguments_req", "req abc", {}, 0},
        GoldenCase{"bad_arguments_loop", "loop x", {}, 0},
        GoldenCase{"bad_arguments_packed", "packed zz -3", {}, 0},
        GoldenCase{"init_fails", "req 1", {"JXSIM_CANFD_FAIL_INIT=1"}, 0},
        GoldenCase{"no_device", "scan", {"JXSIM_CANFD_ABSENT=1"}, 2}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

TEST(Fdprobe, WithoutTheLibraryEndsWithStatus1) {
  const Result r = RunProbe("scan", {}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("加载 ControlCANFD.dll 失败 err="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" (请把本程序放到DLL同目录)\n"), std::string::npos) << r.out;
}

TEST(Fdprobe, NumbersAndStartIds) {
  EXPECT_EQ(Number("12"), 12);
  EXPECT_EQ(Number("abc"), 0);
  EXPECT_EQ(Number("7x"), 7);
  EXPECT_EQ(StartId("0x2"), 2u);
  EXPECT_EQ(StartId("010"), 8u);
  EXPECT_EQ(StartId("5"), 5u);
}

// A listening time is what is printed and what is listened: values beyond what the line can
// print are clamped, never wrapped (2^32 + 1000 once printed 1000 and listened 49 days).
TEST(Fdprobe, ListeningTimesAreClampedNotWrapped) {
  const struct {
    const char* text;
    int ms;
  } cases[] = {{"300", 300},
               {"0", 0},
               {"-5", 0},
               {"4294968296", 2147483647},
               {"2147483648", 2147483647},
               {"99999999999999999999", 2147483647},
               {"-99999999999999999999", 0},
               {"abc", 0}};
  for (const auto& c : cases) EXPECT_EQ(DurationMs(c.text), c.ms) << c.text;
  const Result r = RunProbe("listen -5", {});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("监听 0 ms ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("共收到 0 帧\n"), std::string::npos) << r.out;
}

TEST(Fdprobe, RatesFromTheEnvironment) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"500000", 500000}, {"abc", 1000000},        {"500000x", 1000000}, {"-5", 1000000},
      {"0", 1000000},     {"4294967296", 1000000}, {"", 1000000}};
  for (const auto& [value, rate] : cases) {
    setenv("JX_TEST_RATE", value, 1);
    EXPECT_EQ(EnvRate("JX_TEST_RATE", 1000000), rate) << value;
  }
  unsetenv("JX_TEST_RATE");
  EXPECT_EQ(EnvRate("JX_TEST_RATE", 7), 7u);
}

TEST(Fdprobe, VerifyRules) {
  EXPECT_EQ(VerifyTarget(std::nullopt, 600), 2600);
  EXPECT_EQ(VerifyTarget(std::nullopt, 2500), 4000);
  EXPECT_EQ(VerifyTarget(50, -600), 100);
  EXPECT_EQ(VerifyTarget(2048, 600), 2648);
  EXPECT_TRUE(Moved(2048, 2648, 600));
  EXPECT_FALSE(Moved(2048, 2097, 600));  // 49 is not enough
  EXPECT_TRUE(Moved(2048, 2098, 600));
  EXPECT_TRUE(Moved(2048, 1998, 0));  // a delta below 1 counts as down
  EXPECT_FALSE(Moved(std::nullopt, 2648, 600));
  EXPECT_FALSE(Moved(2048, std::nullopt, 600));
}

TEST(Fdprobe, SlotsOfTheTables) {
  const auto slot = CommandSlot(1000, 1000, 400);
  EXPECT_EQ(std::vector<std::uint8_t>(slot.begin(), slot.end()),
            (std::vector<std::uint8_t>{0xAA, 0xE8, 0x03, 0xE8, 0x03, 0x90, 0x01, 0x00}));
  // cmd A0, status 1, P 0x800, V 0xFFF, I 0x123, F 0xABC
  const std::uint64_t v =
      0xA0ull | 1ull << 8 | 0x800ull << 16 | 0xFFFull << 28 | 0x123ull << 40 | 0xABCull << 52;
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  const Status s = DecodeStatus(bytes);
  EXPECT_EQ(s.cmd, 0xA0u);
  EXPECT_EQ(s.status, 1u);
  EXPECT_EQ(s.p, 0x800u);
  EXPECT_EQ(s.v, 0xFFFu);  // unsigned, unlike the console
  EXPECT_EQ(s.i, 0x123u);
  EXPECT_EQ(s.f, 0xABCu);
}

}  // namespace
}  // namespace jx::fdprobe
