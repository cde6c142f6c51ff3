// The TCP connection of one arm: a small object with the controller's address and a fixed
// table of operations. Connects are non-blocking with a deadline, sends never raise SIGPIPE
// and always complete or fail within their deadline.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "armclient.h"
#include "log.h"
#include "platform.h"
#include "util.h"

namespace {

int remaining_ms(ka::Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ka::Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Sends all len bytes, waiting for room until the deadline. 0, or -2.
int send_all(int fd, const char* data, int len, bool fail_if_full_at_once) {
  const auto deadline = ka::Clock::now() + std::chrono::milliseconds(KA_SEND_TIMEOUT_MS);
  int sent = 0;
  bool logged = false;
  while (sent < len) {
    const long n = ka::os::send_some(fd, data + sent, size_t(len - sent));
    if (n > 0) {
      sent += int(n);
      continue;
    }
    if (n == ka::os::kInterrupted) continue;
    if (n == ka::os::kWouldBlock) {
      if (fail_if_full_at_once && sent == 0) return -2;
      if (!logged) {
        ka_log_debug("Send would block, retrying later...\n");
        logged = true;
      }
      const int left = remaining_ms(deadline);
      if (left == 0) return -2;
      ka::os::wait_writable(fd, left);
      continue;
    }
    return -2;
  }
  return 0;
}

}  // namespace

extern "C" {

KA_API ka_socket_handle_t* ka_socket_handle_init(const char* ip, int port) {
  // The text must fit ip[] with its NUL; a dotted IPv4 address has at most 15 characters.
  if (!ip || port <= 0 || port > 65535 ||
      ka::bounded_len(ip, KA_IPV4_TEXT_MAX + 1) > KA_IPV4_TEXT_MAX)
    return nullptr;
  auto* s = static_cast<ka_socket_handle_t*>(std::calloc(1, sizeof(ka_socket_handle_t)));
  if (!s) return nullptr;
  s->fd = -1;
  ka::copy_text(s->ip, KA_IPV4_TEXT_MAX, ip);
  s->port = port;
  s->connect = socket_connect;
  s->send = socket_send;
  s->block_send = socket_block_send;
  s->receive = socket_receive;
  s->nonblocking_receive = socket_blocking_recive;
  s->close = socket_close;
  return s;
}

KA_API int ka_socket_handle_destroy(ka_socket_handle_t* s) {
  if (!s) return 0;
  if (s->fd > 0) s->close(s);
  std::free(s);
  return 0;
}

KA_API int socket_connect(ka_socket_handle_t* s) {
  if (!s) return -1;
  // Only a well-formed dotted address is dialled: inet_addr("") would give the broadcast
  // address, so nothing leaves this host for a malformed text.
  char ip[KA_SOCKET_IP_SIZE];
  ka::copy_text(ip, KA_IPV4_TEXT_MAX,
                std::string_view(s->ip, ka::bounded_len(s->ip, sizeof s->ip)));
  uint32_t address = 0;
  if (!ka::os::ipv4_from_text(ip, &address)) {
    s->fd = -1;
    return -3;
  }
  const int fd = ka::os::tcp_connect(address, s->port, KA_CONNECT_TIMEOUT_MS);
  if (fd == -2) ka_log_error("setsockopt error: %s\n", std::strerror(errno));
  if (fd < 0) {
    s->fd = -1;
    return fd;
  }
  s->fd = fd;
  return fd;
}

KA_API int socket_send(ka_socket_handle_t* s, const char* data, int len) {
  if (!s || !data || len <= 0) return -1;
  if (s->fd <= 0) return -2;
  return send_all(s->fd, data, len, true);
}

KA_API int socket_block_send(ka_socket_handle_t* s, const char* data, int len) {
  if (!s || !data || len <= 0) return -1;
  if (s->fd <= 0) return -2;
  return send_all(s->fd, data, len, false);
}

KA_API int socket_receive(ka_socket_handle_t* s, char* buf, int size) {
  if (!s || !buf || size <= 0) return -1;
  const long n = ka::os::recv_some(s->fd, buf, size_t(size), true);
  if (n < 0) return -2;
  if (ka::log_enabled(KA_LOG_DEBUG))
    ka_log_debug("buf:is %s\n", ka::mask_secrets(std::string_view(buf, size_t(n))).c_str());
  return int(n);
}

KA_API int socket_blocking_recive(ka_socket_handle_t* s, char* buf, int size) {
  if (!s || !buf || size <= 0) return -2;
  const long n = ka::os::recv_some(s->fd, buf, size_t(size), false);
  if (n > 0) return int(n);
  if (n == 0) return -1;
  return -2;
}

KA_API int socket_close(ka_socket_handle_t* s) {
  if (!s) return 0;
  // The descriptor is forgotten once closed, so a second close (from destroy) cannot hit a
  // number the process has meanwhile reused.
  if (s->fd > 0) ka::os::close_fd(s->fd);
  s->fd = -1;
  return 0;
}

KA_API int sleep_cp(int ms) {
  ka::os::sleep_ms(ms);
  return 0;
}

}  // extern "C"
