/*
 * Turns a byte source into lines, number tokens and key presses through one shared buffer. Fill
 * does the reading: it appends chunks to buffer_, while pos_ marks the next unread byte, and the
 * public readers move pos_ forward as they take input. The token readers first collect the
 * characters that could form a number, then hand them to ParseInt or ParseDouble. A read of zero
 * bytes sets end_ for good, and bytes still buffered are served before the end is reported.
 * Nothing here locks, so calls must not overlap between threads.
 */
#include "app/input.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/platform.hpp"

namespace jx::console {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// Length of the longest decimal real at the start of `s` ([sign] digits [. digits] [exponent],
// or [sign] . digits [exponent]); 0 when there is none.
std::size_t RealLength(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1, fraction = 0;
    while (j < s.size() && IsDigit(s[j])) ++j, ++fraction;
    // A point needs a digit on at least one side: "5." and ".5" count, "." alone does not.
    if (digits + fraction == 0) return 0;
    i = j;
  } else if (digits == 0) {
    return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is taken only when a digit follows it, so "1e+" gives 1 and "1e+5" gives 4.
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && IsDigit(s[j])) {
      while (j < s.size() && IsDigit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

class StdinSource final : public ByteSource {
 public:
  std::size_t Read(char* buffer, std::size_t capacity) override {
    return platform::ReadStdin(buffer, capacity);
  }
  bool Ready() override { return platform::StdinReady(0); }
  bool WaitReady(int timeout_ms) override { return platform::StdinReady(timeout_ms); }
  void DiscardTypeAhead() override { platform::DiscardTerminalInput(); }
  bool Interactive() override { return platform::StdinIsTerminal(); }
};

}  // namespace

std::optional<std::int32_t> ParseInt(std::string_view text) {
  std::size_t i = SkipBlanks(text, 0);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
  std::int64_t value = 0;
  // The magnitude is gathered as a positive number, so the negative limit is one larger:
  // "-2147483648" is accepted and "2147483648" is not. Widening comes first because the negated
  // INT32_MIN does not fit in 32 bits.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    // Testing after each digit stops a long digit run before the 64-bit value can overflow.
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<std::uint32_t> ParseUnsigned(std::string_view text) {
  std::size_t i = SkipBlanks(text, 0);
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<double> ParseDouble(std::string_view text) {
  text.remove_prefix(SkipBlanks(text, 0));
  const std::size_t n = RealLength(text);
  if (n == 0) return std::nullopt;
  // strtod needs a terminated string and would read more forms than RealLength allows; given only
  // the measured part, "0x10" yields 0 from its first digit.
  const std::string number(text.substr(0, n));
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // strtod sets errno only on an error, hence the clearing above. The end test refuses a number
  // that strtod left partly unread, as under a locale with another decimal point.
  if (errno == ERANGE || end != number.c_str() + number.size()) return std::nullopt;
  return value;
}

ConsoleInput& ConsoleInput::Standard() {
  // The source is constructed first and so destroyed last, because the reader keeps a reference to
  // it.
  static StdinSource source;
  static ConsoleInput input(source);
  return input;
}

bool ConsoleInput::Fill() {
  if (end_) return false;
  // Dropping the consumed bytes keeps the buffer from growing, but it shifts the rest, so an index
  // taken before a Fill is no longer valid after it.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[4096];
  const std::size_t n = source_.Read(chunk, sizeof(chunk));
  if (n == 0) {
    end_ = true;
    return false;
  }
  buffer_.append(chunk, n);
  return true;
}

int ConsoleInput::Peek() {
  if (pos_ >= buffer_.size() && !Fill()) return -1;
  // The unsigned cast keeps bytes above 127 apart from the -1 that means end of input.
  return static_cast<unsigned char>(buffer_[pos_]);
}

bool ConsoleInput::ReadLine(std::string& line) {
  for (;;) {
    // Searched again from pos_ on each pass, since Fill may have moved the unread bytes.
    const std::size_t nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      line.assign(buffer_, pos_, nl - pos_);
      pos_ = nl + 1;
      break;
    }
    if (!Fill()) {
      if (pos_ >= buffer_.size()) return false;
      line.assign(buffer_, pos_, std::string::npos);  // a last line without its line end
      pos_ = buffer_.size();
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void ConsoleInput::SkipWhitespace() {
  for (int c = Peek(); c >= 0 && IsBlank(static_cast<char>(c)); c = Peek()) ++pos_;
}

std::string ConsoleInput::CollectNumber(bool real) {
  // Take characters while they can still continue a number, as a stream extraction does.
  std::string text;
  for (int c = Peek(); c >= 0; c = Peek()) {
    std::string candidate = text + static_cast<char>(c);
    bool continues;
    if (real) {
      const char ch = static_cast<char>(c);
      // A sign may open the number or follow the exponent letter, a point may come once and only
      // before the exponent, and the exponent letter needs a complete real before it. From
      // "1.5e-3x" this takes "1.5e-3" and leaves the "x" unread.
      continues = IsDigit(ch) ||
                  ((ch == '+' || ch == '-') &&
                   (text.empty() || text.back() == 'e' || text.back() == 'E')) ||
                  (ch == '.' && text.find_first_of(".eE") == std::string::npos) ||
                  ((ch == 'e' || ch == 'E') && RealLength(text) == text.size() && !text.empty() &&
                   text.find_first_of("eE") == std::string::npos);
    } else {
      continues = IsDigit(static_cast<char>(c)) || (text.empty() && (c == '+' || c == '-'));
    }
    if (!continues) break;
    text = std::move(candidate);
    ++pos_;
  }
  return text;
}

ConsoleInput::Token ConsoleInput::ReadIntToken(std::int32_t& value) {
  SkipWhitespace();
  // Valid only after SkipWhitespace, whose last Peek tries to read more and thereby sets end_ when
  // the input is over.
  if (AtEnd()) return Token::kEnd;
  const std::optional<std::int32_t> v = ParseInt(CollectNumber(false));
  if (!v) return Token::kNotNumber;
  value = *v;
  if (Peek() >= 0) ++pos_;  // the character after the number, normally the line end
  return Token::kNumber;
}

ConsoleInput::Token ConsoleInput::ReadDoubleToken(double& value) {
  SkipWhitespace();
  if (AtEnd()) return Token::kEnd;
  const std::string text = CollectNumber(true);
  const std::optional<double> v = ParseDouble(text);
  // A dangling exponent such as "1e" parses as 1 but is refused, because only one of its two
  // characters belongs to the real.
  if (!v || RealLength(text) != text.size()) return Token::kNotNumber;
  value = *v;
  if (Peek() >= 0) ++pos_;
  return Token::kNumber;
}

void ConsoleInput::DiscardLine() {
  std::string ignored;
  ReadLine(ignored);
}

int ConsoleInput::PollKey() {
  if (pos_ < buffer_.size()) return static_cast<unsigned char>(buffer_[pos_++]);
  if (end_) return kEndKey;
  // Ready keeps Fill from blocking. It is also true at end of input, where Fill then fails and the
  // end key is returned.
  if (!source_.Ready()) return kNoKey;
  if (!Fill()) return kEndKey;
  return static_cast<unsigned char>(buffer_[pos_++]);
}

int ConsoleInput::KeyPress() {
  if (source_.Interactive()) return PollKey();
  for (;;) {
    const std::size_t nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      const int key = static_cast<unsigned char>(buffer_[pos_]);
      pos_ = nl + 1;
      return key;
    }
    if (end_) {
      if (pos_ >= buffer_.size()) return kEndKey;
      const int key = static_cast<unsigned char>(buffer_[pos_]);  // a last line without its end
      pos_ = buffer_.size();
      return key;
    }
    if (!source_.Ready()) return kNoKey;
    // The result can be ignored: at end of input Fill sets end_, which the next pass handles.
    Fill();
  }
}

void ConsoleInput::WaitForKey(int timeout_ms) {
  // Off a terminal a partly received line is not yet a key, so only a buffered line end avoids the
  // wait.
  const bool key_buffered =
      source_.Interactive() ? pos_ < buffer_.size() : buffer_.find('\n', pos_) != std::string::npos;
  if (key_buffered || end_) return;
  source_.WaitReady(timeout_ms);
}

void ConsoleInput::WaitForCharacter() {
  if (Peek() >= 0) ++pos_;
}

void ConsoleInput::Flush() {
  if (source_.Interactive()) {
    // Type-ahead may sit both in the device and in buffer_, so both are emptied.
    source_.DiscardTypeAhead();
    buffer_.clear();
    pos_ = 0;
  }
  DiscardLine();
}

}  // namespace jx::console
