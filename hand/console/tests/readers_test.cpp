// The console's number rules and readers, as tables of inputs and results.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/input.hpp"
#include "menus/menus.hpp"
#include "text_source.hpp"

namespace jx::console {
namespace {

using testing::TextSource;

// One row of the ParseInt table. An empty `value` means the text must be refused, which keeps a
// refusal apart from a parsed 0.
struct IntCase {
  const char* text;
  std::optional<std::int32_t> value;
};

// Leading blanks and one sign are accepted, digits are taken up to the first other character, and
// the rest is ignored. So "0x10" yields 0, because the number ends at 'x'. A sign must touch its
// digits: " - 5" is refused. Values outside 32 bits are refused, not clamped, while INT32_MIN
// itself must pass, so its magnitude cannot be held in a positive int32 on the way.
TEST(ConsoleParseInt, TakesTheLeadingDecimalNumber) {
  const IntCase cases[] = {
      {"12abc", 12},
      {" 7xyz", 7},
      {"\t3", 3},
      {"+5", 5},
      {"-3", -3},
      {"2x", 2},
      {"0x10", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"abc", std::nullopt},
      {"   ", std::nullopt},
      {" - 5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const IntCase& c : cases) EXPECT_EQ(ParseInt(c.text), c.value) << '"' << c.text << '"';
}

// A plus sign is still accepted here; it is the minus that is refused, so "-1" cannot wrap round
// to 4294967295 as it would with strtoul and a 32-bit cast.
TEST(ConsoleParseUnsigned, RefusesSignsAndValuesBeyond32Bits) {
  EXPECT_EQ(ParseUnsigned("5"), 5u);
  EXPECT_EQ(ParseUnsigned(" +1x"), 1u);
  EXPECT_EQ(ParseUnsigned("4294967295"), 4294967295u);
  EXPECT_EQ(ParseUnsigned("4294967296"), std::nullopt);
  EXPECT_EQ(ParseUnsigned("-1"), std::nullopt);
  EXPECT_EQ(ParseUnsigned("x"), std::nullopt);
}

struct RealCase {
  const char* text;
  std::optional<double> value;
};

// The rows mark where the rules part from strtod. "0x1p-2" gives 0.0, the digit before 'x', where
// strtod would read a hexadecimal 0.25. "nan" and "inf" are refused, and so are numbers too large
// or too small for a double. An exponent without digits counts as trailing text, so "1e" is 1.0.
TEST(ConsoleParseDouble, TakesDecimalRealsOnly) {
  const RealCase cases[] = {
      {"0.5", 0.5},
      {" 2.5s", 2.5},
      {".25", 0.25},
      {"3.", 3.0},
      {"-1e2", -100.0},
      {"1e", 1.0},
      {"7", 7.0},
      {"1e-3x", 0.001},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"0x1p-2", 0.0},
      {"1e400", std::nullopt},
      {"1e-400", std::nullopt},
      {".", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const RealCase& c : cases) EXPECT_EQ(ParseDouble(c.text), c.value) << '"' << c.text << '"';
}

// The source's default piece is 3 bytes, so the text arrives as "one", "\r\nt", "wo\n", "\nla",
// "st" and lines have to be joined across reads. An empty line returns true with an empty string;
// only the end of input returns false.
TEST(ConsoleInput, LinesDropCarriageReturnsAndKeepAnUnfinishedLastLine) {
  TextSource source("one\r\ntwo\n\nlast");
  ConsoleInput input(source);
  std::string line;
  ASSERT_TRUE(input.ReadLine(line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(input.ReadLine(line));
  EXPECT_EQ(line, "two");
  ASSERT_TRUE(input.ReadLine(line));
  EXPECT_EQ(line, "");
  ASSERT_TRUE(input.ReadLine(line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(input.ReadLine(line));
  EXPECT_TRUE(input.AtEnd());
  EXPECT_FALSE(input.ReadLine(line));  // the end stays the end
  EXPECT_EQ(input.PollKey(), ConsoleInput::kEndKey);
}

// A token read passes over blanks and line ends before the number and takes one character after
// it. For the 3 that character is its line end; for 30.5 it is the 'x', which is why the next
// ReadLine returns an empty line.
TEST(ConsoleInput, TokensSkipLineEndsAndTakeOneCharacterAfter) {
  TextSource source("\n  3\n30.5x\nabc rest\nnext\n");
  ConsoleInput input(source);
  std::int32_t id = 0;
  double angle = 0;
  ASSERT_EQ(input.ReadIntToken(id), ConsoleInput::Token::kNumber);
  EXPECT_EQ(id, 3);
  ASSERT_EQ(input.ReadDoubleToken(angle), ConsoleInput::Token::kNumber);
  EXPECT_EQ(angle, 30.5);
  // The character after 30.5 ('x') was consumed; the line end is left.
  std::string line;
  ASSERT_TRUE(input.ReadLine(line));
  EXPECT_EQ(line, "");
  // A failed token leaves the rest of its line unread, so the caller has to discard it before
  // reading on; otherwise ReadLine would return what is left of "abc rest" instead of "next".
  EXPECT_EQ(input.ReadIntToken(id), ConsoleInput::Token::kNotNumber);
  input.DiscardLine();
  ASSERT_TRUE(input.ReadLine(line));
  EXPECT_EQ(line, "next");
  EXPECT_EQ(input.ReadIntToken(id), ConsoleInput::Token::kEnd);
}

// With a piece of 64 the first read takes all six bytes, so the 'c' can only come from the buffer.
// A poll that asked the source directly would find the end instead.
TEST(ConsoleInput, KeyPollsShareTheLineBuffer) {
  TextSource source("ab\ncd\n", 64);
  ConsoleInput input(source);
  std::string line;
  ASSERT_TRUE(input.ReadLine(line));  // reads the whole text into the buffer
  EXPECT_EQ(input.PollKey(), 'c');
  ASSERT_TRUE(input.ReadLine(line));
  EXPECT_EQ(line, "d");
}

// TextSource::Ready() returns true even at the end, so a flush that simply read on while input is
// ready would swallow "kept" as well.
TEST(ConsoleInput, FlushOnAPipeDropsOneLineOnly) {
  TextSource source("dropped\nkept\n", 64);
  ConsoleInput input(source);
  input.Flush();
  std::string line;
  ASSERT_TRUE(input.ReadLine(line));
  EXPECT_EQ(line, "kept");
  input.Flush();  // at the end: returns at once
  EXPECT_TRUE(input.AtEnd());
}

// One reader dialogue: the input text, what it yields, and everything it printed.
struct DialogueCase {
  const char* name;
  const char* input;
  bool with_default;
  bool ok;
  // Compared only when `ok` is true; a failed dialogue makes no promise about the variable.
  std::int32_t value;
  // Expected output, with %E% standing for the empty-input message and %B% for the bad-format
  // message.
  const char* output;
};

// Only a line with no characters counts as empty; one holding just blanks is malformed. With a
// default, an empty line is accepted silently, but the end of input still fails, so a closed input
// is not taken for consent to the default.
TEST(ConsoleReaders, IntDialogues) {
  const std::string p = "ID: ";
  const std::string empty = "Input cannot be empty, please re-enter / 输入不能为空，请重新输入\n";
  // Unlike the message for empty input, this one has no line end, so the repeated prompt follows
  // on the same line.
  const std::string bad = "Invalid format, please re-enter / 格式错误，请重新输入: ";
  const DialogueCase cases[] = {
      {"number", "4\n", false, true, 4, "ID: "},
      {"trailing text", "12abc\n", false, true, 12, "ID: "},
      {"empty then number", "\n5\n", false, true, 5, "ID: %E%ID: "},
      {"bad then number", "x\n-2\n", false, true, -2, "ID: %B%ID: "},
      {"overflow then number", "2147483648\n1\n", false, true, 1, "ID: %B%ID: "},
      {"blank line is malformed", "  \n1\n", false, true, 1, "ID: %B%ID: "},
      {"end at once", "", false, false, 0, "ID: "},
      {"end after empty", "\n", false, false, 0, "ID: %E%ID: "},
      {"end after bad", "q\n", false, false, 0, "ID: %B%ID: "},
      {"default on empty", "\n", true, true, 77, "ID: "},
      {"default not used", "9\n", true, true, 9, "ID: "},
      {"default: bad then empty", "z\n\n", true, true, 77, "ID: %B%ID: "},
      {"default: end", "", true, false, 0, "ID: "},
  };
  for (const DialogueCase& c : cases) {
    TextSource source(c.input);
    ConsoleInput input(source);
    std::int32_t value = 0;
    ::testing::internal::CaptureStdout();
    // No row types 77, so that value can only have come from the default.
    const bool ok =
        c.with_default ? ReadIntOrDefault(input, p, value, 77) : ReadInt(input, p, value);
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::string expected = c.output;
    // Each pass replaces one marker, and the loop ends because the messages contain no marker
    // themselves.
    for (std::size_t at; (at = expected.find("%E%")) != std::string::npos;) {
      expected.replace(at, 3, empty);
    }
    for (std::size_t at; (at = expected.find("%B%")) != std::string::npos;) {
      expected.replace(at, 3, bad);
    }
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.name;
    }
    EXPECT_EQ(out, expected) << c.name;
  }
}

// Two refusals and one success print the prompt three times, and the variable receives only the
// accepted 0.25.
TEST(ConsoleReaders, DoubleDialogueRefusesNonDecimalReals) {
  TextSource source("nan\ninf\n0.25\n");
  ConsoleInput input(source);
  double value = 0;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(ReadDouble(input, "T: ", value));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(value, 0.25);
  EXPECT_EQ(out,
            "T: Invalid format, please re-enter / 格式错误，请重新输入: T: "
            "Invalid format, please re-enter / 格式错误，请重新输入: T: ");
}

TEST(ConsoleJointTable, CountsAndAngles) {
  EXPECT_DOUBLE_EQ(CountToAngle(1, 4095), 135.0);
  EXPECT_NEAR(CountToAngle(2, 2048), 20.005, 1e-3);
  EXPECT_NEAR(CountToAngle(3, 2048), 43.51, 1e-2);
  EXPECT_EQ(AngleToCount(2, 100.0), 4095);
  EXPECT_EQ(AngleToCount(2, -5.0), 0);
  EXPECT_EQ(AngleToCount(3, 30.0), 1412);
  const std::uint16_t closed[6] = {1365, 2047, 2824, 2047, 2730, 3257};
  // Joints are numbered from 1 while the tables start at 0, hence j - 1.
  for (int j = 1; j <= 6; ++j) {
    EXPECT_EQ(AngleToCount(j, kJoints[j - 1].closed_preset_deg), closed[j - 1]) << "joint " << j;
  }
}

}  // namespace
}  // namespace jx::console
