// POSIX serial ports for the RS485 bus. Kept apart from platform_posix.cpp: the kernel's
// termios2 record (bit rates beyond the B* constants) cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"

namespace jx::console::platform {

namespace {

SerialError Classify(int e) {
  switch (e) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
      return SerialError::kNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return SerialError::kInUse;
    case EBADF:
      return SerialError::kInvalidHandle;
    case EINTR:
      return SerialError::kPending;
    default:
      return SerialError::kOther;
  }
}

SerialResult Failure(int e) {
  return {0, Classify(e), e};
}

}  // namespace

std::string SerialDevicePath(const std::string& port_name) {
  if (!port_name.empty() && port_name.front() == '/') return port_name;
  if (port_name.size() < 4 || port_name.compare(0, 3, "COM") != 0) return {};
  char* end = nullptr;
  const long n = std::strtol(port_name.c_str() + 3, &end, 10);
  if (*end != '\0' || n < 1 || n > 256) return {};
  return "/dev/ttyS" + std::to_string(n - 1);
}

SerialHandle OpenSerialPort(const std::string& port_name, SerialResult& result) {
  result = {};
  const std::string path = SerialDevicePath(port_name);
  if (path.empty()) {
    result = Failure(ENOENT);
    return kNoSerial;
  }
  // Non-blocking only for the open itself (a modem line without carrier would wait).
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result = Failure(errno);
    return kNoSerial;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result = Failure(errno == EWOULDBLOCK ? EBUSY : errno);
    close(fd);
    return kNoSerial;
  }
  if (!isatty(fd)) {
    result = Failure(ENOTTY);
    close(fd);
    return kNoSerial;
  }
  ioctl(fd, TIOCEXCL);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

SerialConfigStep ConfigureSerialPort(SerialHandle port, std::uint32_t baud) {
  const int fd = static_cast<int>(port);
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return SerialConfigStep::kGetState;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD);
  t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  t.c_cc[VMIN] = 0;  // a read returns at once with what has arrived
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return SerialConfigStep::kSetState;
  // DTR and RTS on; a line without modem signals (a pseudo-terminal) refuses, which is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
  termios2 check{};
  if (ioctl(fd, TCGETS2, &check) != 0 || check.c_cc[VMIN] != 0 || check.c_cc[VTIME] != 0) {
    return SerialConfigStep::kTimeouts;
  }
  ioctl(fd, TCFLSH, TCIOFLUSH);
  return SerialConfigStep::kDone;
}

SerialResult WriteSerial(SerialHandle port, const std::uint8_t* data, std::size_t n,
                         int timeout_ms) {
  if (port == kNoSerial) return Failure(EBADF);
  const int fd = static_cast<int>(port);
  pollfd p{fd, POLLOUT, 0};
  const int ready = poll(&p, 1, timeout_ms);
  if (ready < 0) return Failure(errno);
  if (ready == 0) return {0, SerialError::kTimeout, ETIMEDOUT};
  if ((p.revents & POLLNVAL) != 0) return Failure(EBADF);
  const ssize_t w = write(fd, data, n);
  if (w < 0)
    return errno == EAGAIN ? SerialResult{0, SerialError::kPending, EAGAIN} : Failure(errno);
  return {static_cast<std::size_t>(w), SerialError::kNone, 0};
}

SerialResult ReadSerial(SerialHandle port, std::uint8_t* buffer, std::size_t capacity) {
  if (port == kNoSerial) return Failure(EBADF);
  const ssize_t r = read(static_cast<int>(port), buffer, capacity);
  if (r >= 0) return {static_cast<std::size_t>(r), SerialError::kNone, 0};
  // Nothing there on a descriptor that does not block counts as nothing read.
  if (errno == EAGAIN) return {0, SerialError::kNone, 0};
  return Failure(errno);
}

bool WaitSerialReadable(SerialHandle port, int timeout_ms) {
  if (port == kNoSerial) return false;
  pollfd p{static_cast<int>(port), POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

void CloseSerialPort(SerialHandle port) {
  if (port == kNoSerial) return;
  const int fd = static_cast<int>(port);
  ioctl(fd, TCFLSH, TCOFLUSH);
  // Exclusive use ends with this console: the next open of the line must not find it taken.
  ioctl(fd, TIOCNXCL);
  close(fd);
}

}  // namespace jx::console::platform
