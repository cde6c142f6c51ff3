// The one reader of the console's standard input. Lines, number tokens, single-key polls and
// the discarding of type-ahead all go through this one buffer, so bytes taken by one kind of
// read are never invisible to another. The end of input is sticky: once seen, every read
// reports it at once, so no dialogue can loop on a closed input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jx::console {

// Number rules of the console's line input: leading white space is skipped, one sign is
// accepted, conversion stops at the first character that cannot continue the number and the
// rest of the line is ignored ("12abc" gives 12). No digits, or a value outside the type's
// range, gives nothing.
std::optional<std::int32_t> ParseInt(std::string_view text);
// Device indexes and channels: as ParseInt, but a minus sign is not a number here.
std::optional<std::uint32_t> ParseUnsigned(std::string_view text);
// Decimal reals only (digits, a point, an exponent): "nan", "inf" and hexadecimal floats are
// not numbers, and neither is a value beyond the range of double (overflow or underflow).
std::optional<double> ParseDouble(std::string_view text);

// Where the reader's bytes come from; the console's own source is standard input.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Blocks until bytes are there; 0 at end of input.
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
  // True when a Read would not block (data or end of input is there).
  virtual bool Ready() = 0;
  // As Ready, waiting up to `timeout_ms` for it.
  virtual bool WaitReady(int /*timeout_ms*/) { return Ready(); }
  // Drops what an interactive device holds as type-ahead (nothing for pipes and files).
  virtual void DiscardTypeAhead() {}
  virtual bool Interactive() { return false; }
};

class ConsoleInput {
 public:
  explicit ConsoleInput(ByteSource& source) : source_(source) {}

  // The reader of the process's standard input.
  static ConsoleInput& Standard();

  // One line without its line end (and without a carriage return before it). A last line that
  // ends without a line end still counts. False at end of input.
  bool ReadLine(std::string& line);

  enum class Token { kNumber, kNotNumber, kEnd };
  // Stream-style number tokens: white space and line ends before the number are skipped, and
  // the one character after it is consumed. On kNotNumber nothing but the skipped blanks (and a
  // lone sign) has been taken; the caller discards the rest of the line.
  Token ReadIntToken(std::int32_t& value);
  Token ReadDoubleToken(double& value);

  // Drops input up to and including the next line end (or to the end of input).
  void DiscardLine();

  // Non-blocking single key: the next byte, kNoKey when nothing is there, kEndKey at the end.
  static constexpr int kNoKey = -1;
  static constexpr int kEndKey = -2;
  int PollKey();

  // One key press of the timed loops, never blocking. On a terminal it is the next byte. Off a
  // terminal a whole line stands for one key: its first character ('\n' for an empty line),
  // the line taken up to and including its line end, so a script's next line stays whole.
  // kNoKey when no key is there yet, kEndKey at the end of input.
  int KeyPress();
  // Waits up to `timeout_ms` for a key press (or the end of input) to be there.
  void WaitForKey(int timeout_ms);

  // Waits until one character can be read and takes it; returns at once at end of input.
  void WaitForCharacter();

  // Discards the type-ahead of an interactive input, then drops through the next line end.
  // On a pipe or a file nothing buffered is thrown away beyond that one line, so a script
  // keeps its later lines.
  void Flush();

  bool AtEnd() const { return end_ && pos_ >= buffer_.size(); }
  // True when the input is an interactive terminal.
  bool Interactive() { return source_.Interactive(); }

 private:
  bool Fill();            // blocking; false at end of input
  int Peek();             // next byte without taking it, or -1 at end
  void SkipWhitespace();  // through line ends, blocking for more
  std::string CollectNumber(bool real);

  ByteSource& source_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool end_ = false;
};

}  // namespace jx::console
