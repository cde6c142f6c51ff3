// Logging: thresholds, the file sink and its format, and the masking of secrets.
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support.h"

using namespace kt;

namespace {

// The sink and threshold belong to the process, so each test puts the default sink back and later
// tests do not write into a capture or file left behind.
class ArmLog : public ::testing::Test {
 protected:
  void TearDown() override { ka_set_log_callback(nullptr, KA_LOG_ERROR); }
};

TEST_F(ArmLog, ThresholdDecidesWhatIsEmitted) {
  for (int threshold = 0; threshold <= 4; ++threshold) {
    // Each round relies on an empty capture after install: a leftover m0 from threshold 0 would
    // fail the round for threshold 1. Threshold 4 is above every level, so nothing may appear.
    LogCapture::get().install(threshold);
    ka_log_debug("m%d", 0);
    ka_log_info("m%d", 1);
    ka_log_warn("m%d", 2);
    ka_log_error("m%d", 3);
    for (unsigned level = 0; level <= 3; ++level) ka_log(level, "l%u", level);
    for (int level = 0; level <= 3; ++level) {
      EXPECT_EQ(LogCapture::get().contains("m" + std::to_string(level)), threshold <= level)
          << threshold;
      EXPECT_EQ(LogCapture::get().contains("l" + std::to_string(level)), threshold <= level)
          << threshold;
    }
  }
}

TEST_F(ArmLog, NullSinkRestoresStandardError) {
  char path[] = "/tmp/ka_err_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Flushing before each switch keeps buffered text on the side it was written for.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  ka_set_log_callback(nullptr, KA_LOG_INFO);
  ka_log_debug("hidden-debug ");
  ka_log_info("shown-info ");
  ka_log_warn("shown-warn ");
  ka_log_error("shown-error %d", 3);
  std::fflush(stderr);
  // Standard error is restored before the comparison, so that a failure message is not written to
  // the temporary file.
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  unlink(path);
  // The default sink adds neither stamp nor newline, so the three messages run together.
  EXPECT_EQ(all.str(), "shown-info shown-warn shown-error 3");
}

TEST_F(ArmLog, FileSinkStampsEveryLineAndAnUnopenablePathKeepsTheOldSink) {
  char path[] = "/tmp/ka_log_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp only reserves a unique path here; the library opens the file by name.
  close(fd);
  LogCapture::get().install(KA_LOG_ERROR);
  ka_set_log_save("/nonexistent-dir/x/y.log");  // reported, not fatal
  ka_log_error("still captured");
  EXPECT_TRUE(LogCapture::get().contains("still captured"));

  // Debug text is expected in the file although the capture was installed at KA_LOG_ERROR, so a
  // successful call changes the threshold along with the sink.
  ka_set_log_save(path);
  // The file sink adds its own newline, so this message ends in two and "plain" in one.
  ka_log_debug("hello %d\n", 5);
  ka_log_info("plain");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) ka_log_warn("t%d-%d", t, i);
    });
  for (auto& th : threads) th.join();
  ka_set_log_callback(nullptr, KA_LOG_ERROR);
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  unlink(path);
  const std::string stamp = "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}_\\d{2}_\\d{2}\\]";
  // The opening line has no colon after its stamp, unlike the message lines.
  EXPECT_TRUE(std::regex_search(text, std::regex("^" + stamp + " Begin API Testing\\.\n")));
  EXPECT_TRUE(std::regex_search(text, std::regex(stamp + ": hello 5\n\n")));
  EXPECT_TRUE(std::regex_search(text, std::regex(stamp + ": plain\n")));
  // Every concurrent line is whole, with its own stamp.
  std::istringstream lines(text);
  std::string line;
  int warn_lines = 0;
  const std::regex one(stamp + ": t\\d-\\d+");
  while (std::getline(lines, line))
    if (line.find(": t") != std::string::npos) {
      // regex_match must cover the whole line, so two messages run together fail here, while the
      // count of 8 x 50 = 400 catches lost ones.
      EXPECT_TRUE(std::regex_match(line, one)) << line;
      ++warn_lines;
    }
  EXPECT_EQ(warn_lines, 400);
}

TEST_F(ArmLog, PasswordsAreMaskedInSentAndReceivedText) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  FakeController fc;
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  LogCapture::get().clear();
  // The reply spells the key with capitals and the parse below asks for it in lower case, so both
  // the lookup and the masking have to ignore case.
  fc.set_rule("set_wifi",
              Rule{{Action::reply(
                       "{\"state\":\"set_wifi\",\"Wifi_Password\":\"hunter2-reply\",\"ok\":true}")},
                   1});
  ka_pack_item_t items[3] = {};
  items[0].type = 0, items[0].key = "command", items[0].value.string = "set_wifi";
  items[1].type = 0, items[1].key = "ssid", items[1].value.string = "lab";
  items[2].type = 0, items[2].key = "password", items[2].value.string = "hunter2-sent";
  char buf[512];
  ASSERT_GT(ka_pack_lock_set("ka_set_wifi", h, items, 3, "set_wifi", buf, sizeof buf, 300), 0);
  ka_parse_item_t item{};
  item.type = 0;
  item.key = "wifi_password";
  ASSERT_EQ(common_json_parse("ka_get_wifi", buf, &item, 1), 0);
  EXPECT_STREQ(item.value.string, "hunter2-reply");  // the caller still gets it
  // The first line hides the w of the key behind a JSON escape, and the second is broken JSON with
  // an unclosed string. Masking therefore can rely neither on the raw spelling nor on a successful
  // parse.
  fc.push(
      "{\"state\":\"x\",\"pass\\u0077ord\":\"hunter2-escaped\"}\r\n{\"password\":\"hunter2-"
      "bad\r\n");
  ASSERT_TRUE(settle(fc, h));  // both lines have been received (and logged)
  bool saw_send = false;
  for (const std::string& l : LogCapture::get().lines()) {
    EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
    saw_send = saw_send || l.find("send is:") != std::string::npos;
  }
  // Without this check the loop would also pass if nothing had been logged for the send.
  EXPECT_TRUE(saw_send);
  EXPECT_TRUE(LogCapture::get().contains("\"password\":\"******\""));
}

}  // namespace
