// Receive-side framing of the controller's stream: every complete CR LF line is handed on,
// the remainder is kept for the next read, and no line may exceed a stated maximum.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "armclient.h"

namespace ka {

class StreamFramer {
 public:
  explicit StreamFramer(size_t max_message = KA_MAX_MESSAGE_SIZE) : max_(max_message) {}

  // Appends bytes and calls sink(std::string_view line) for each complete message, without
  // its CR LF. A line longer than the maximum is dropped whole (up to its CR LF) and
  // reported through on_oversize(size_t bytes_dropped_so_far) once per such line.
  template <class Sink, class Oversize>
  void feed(std::string_view bytes, Sink&& sink, Oversize&& on_oversize);

  // A controller may end a message without CR LF; the pending bytes are taken as one message
  // only when they are exactly one complete JSON value (a prefix that happens to parse is
  // not enough). Returns true when it emitted.
  template <class Sink>
  bool flush_single_value(Sink&& sink);

  size_t pending() const { return buf_.size(); }
  bool discarding() const { return discarding_; }
  void clear() {
    buf_.clear();
    scan_ = 0;
    discarding_ = false;
  }

 private:
  std::string buf_;
  size_t scan_ = 0;  // where the search for the next CR LF resumes
  size_t max_;
  bool discarding_ = false;
};

// True when text is exactly one JSON value, white space around it allowed.
bool is_single_json_value(std::string_view text);

template <class Sink, class Oversize>
void StreamFramer::feed(std::string_view bytes, Sink&& sink, Oversize&& on_oversize) {
  buf_.append(bytes.data(), bytes.size());
  size_t start = 0;
  for (;;) {
    const size_t from = scan_ > start ? scan_ : start;
    const size_t crlf = buf_.find("\r\n", from);
    if (crlf == std::string::npos) break;
    const size_t len = crlf - start;
    if (discarding_) {
      discarding_ = false;
    } else if (len > max_) {
      on_oversize(len);
    } else {
      sink(std::string_view(buf_).substr(start, len));
    }
    start = crlf + 2;
    scan_ = start;
  }
  if (start > 0) {
    buf_.erase(0, start);
    scan_ -= start;
  }
  // Keep the last byte in view: it may be the CR of a CR LF split across reads.
  if (!buf_.empty()) scan_ = buf_.size() - 1;
  if (buf_.size() > max_ + 1) {
    if (!discarding_) on_oversize(buf_.size());
    discarding_ = true;
    // Only a trailing CR can still matter for finding the end of the oversize line.
    const bool cr = buf_.back() == '\r';
    buf_.assign(cr ? "\r" : "");
    scan_ = 0;
  }
}

template <class Sink>
bool StreamFramer::flush_single_value(Sink&& sink) {
  if (discarding_ || buf_.empty() || buf_.back() != '}') return false;
  if (!is_single_json_value(buf_)) return false;
  sink(std::string_view(buf_));
  clear();
  return true;
}

}  // namespace ka
