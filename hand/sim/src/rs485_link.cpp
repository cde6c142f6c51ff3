/*
 * Carries the simulated hand's traffic over a serial descriptor: incoming bytes are cut into
 * checksummed frames and submitted to the hand, and the replies its sink receives are encoded in
 * the same format and written back. One thread does the reading, while a write runs on whichever
 * thread delivers the reply, so a mutex keeps frames whole. The deframer lives on the reader
 * thread, and only its rejection count is published to others.
 */
#include "jxsim/rs485_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace jx::sim {

namespace {
constexpr std::uint8_t kStart = 0xA5;
constexpr std::size_t kMaxData = 64;
}  // namespace

// Start byte, ID low, ID high, length, data, then the low byte of the sum of all before it. ID
// 0x101 with the single byte A0 gives A5 01 01 01 A0, sum 0x148, so 48 ends the frame.
std::vector<std::uint8_t> EncodeSerialFrame(const Frame& frame) {
  const std::size_t n = frame.len < kMaxData ? frame.len : kMaxData;
  std::vector<std::uint8_t> out{kStart, static_cast<std::uint8_t>(frame.id & 0xFF),
                                static_cast<std::uint8_t>((frame.id >> 8) & 0xFF),
                                static_cast<std::uint8_t>(n)};
  out.insert(out.end(), frame.data, frame.data + n);
  unsigned sum = 0;
  for (std::uint8_t b : out) sum += b;
  out.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  return out;
}

std::vector<Frame> SerialDeframer::Feed(const std::uint8_t* bytes, std::size_t n) {
  buf_.insert(buf_.end(), bytes, bytes + n);
  std::vector<Frame> frames;
  std::size_t at = 0;
  for (;;) {
    while (at < buf_.size() && buf_[at] != kStart) ++at;  // noise between frames
    if (buf_.size() - at < 4) break;
    const std::size_t len = buf_[at + 3];
    if (len > kMaxData) {
      ++rejected_;
      ++at;
      continue;
    }
    // An incomplete frame stays in the buffer, and the next call looks at it again from its start
    // byte.
    if (buf_.size() - at < 5 + len) break;
    unsigned sum = 0;
    for (std::size_t i = 0; i < 4 + len; ++i) sum += buf_[at + i];
    if ((sum & 0xFF) != buf_[at + 4 + len]) {
      ++rejected_;
      // Moving on by one byte, not by the supposed frame, lets a real start byte inside it be
      // found.
      ++at;
      continue;
    }
    Frame f;
    f.id = buf_[at + 1] | (static_cast<std::uint32_t>(buf_[at + 2]) << 8);
    f.len = static_cast<std::uint8_t>(len);
    std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(at + 4), len, f.data);
    frames.push_back(f);
    at += 5 + len;
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at));
  return frames;
}

SerialLink::SerialLink(int master_fd, SimHand& hand) : fd_(master_fd), hand_(hand) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  hand_.SetSink([this](const Frame& f) { Write(f); });
  reader_ = std::thread([this] { ReadLoop(); });
}

SerialLink::~SerialLink() {
  // The reader is joined first so that it submits nothing more; clearing the sink then ends the
  // writes, and only after that can the descriptor be closed.
  stop_.store(true);
  reader_.join();
  hand_.SetSink({});  // waits out a reply being written
  close(fd_);
}

void SerialLink::ReadLoop() {
  SerialDeframer deframer;
  std::uint8_t buf[256];
  while (!stop_.load()) {
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, 20);
    if (r <= 0) continue;
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      // No one holds the other side (EIO) or a spurious wake-up: wait a little.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    for (const Frame& f : deframer.Feed(buf, static_cast<std::size_t>(n))) hand_.Submit(f);
    rejected_.store(deframer.Rejected());
  }
}

void SerialLink::Write(const Frame& frame) {
  const std::vector<std::uint8_t> bytes = EncodeSerialFrame(frame);
  std::lock_guard lock(write_mu_);
  std::size_t done = 0;
  // A console that stops reading fills the line; after 50 ms the rest of the frame is dropped,
  // as a serial line drops what no one takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 5);
    }
  }
}

}  // namespace jx::sim
