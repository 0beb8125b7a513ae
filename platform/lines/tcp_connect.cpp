#include "platform/lines/tcp_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/dos/clock.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/process/signals.h"

namespace talok {

namespace {

constexpr const char* no_port = "no port given (HOST:PORT)";

TcpAddressParse refused(std::string problem) {
  return {std::nullopt, std::move(problem)};
}

bool is_blank_or_control(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  return byte <= ' ' || byte == 0x7F;
}

// A connection under way, as the loop's source: writable, or failed, once
// it is settled.
class Connecting : public LoopSource {
 public:
  explicit Connecting(int fd) : m_fd(fd) {}
  int loop_fd() const override { return m_fd; }
  bool loop_wants_output() const override { return true; }
  void loop_event(bool ready) override { m_settled = m_settled || ready; }
  bool settled() const { return m_settled; }

 private:
  int m_fd;
  bool m_settled = false;
};

// Waits for a connection under way until the deadline: 0, or the error that
// ended it. A signal that ends the door ends it from here; any other goes on
// waiting.
int finish_connect(LineDispatcher& loop, int fd, std::chrono::steady_clock::time_point deadline) {
  Connecting connecting(fd);
  for (;;) {
    const RunEnd end = loop.run_until([&] { return connecting.settled(); }, deadline, &connecting);
    if (end == RunEnd::interrupted && errno == EINTR) {
      signal_service();
      continue;
    }
    if (end == RunEnd::interrupted)
      return errno;
    if (end == RunEnd::deadline)
      return ETIMEDOUT;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
      return errno;
    return error;
  }
}

int connect_one(LineDispatcher& loop, int fd, const addrinfo& entry,
                std::chrono::steady_clock::time_point deadline) {
  if (connect(fd, entry.ai_addr, entry.ai_addrlen) == 0)
    return 0;
  // Interrupted, a non-blocking connect goes on as if it were under way.
  if (errno != EINPROGRESS && errno != EINTR)
    return errno;
  return finish_connect(loop, fd, deadline);
}

}  // namespace

TcpAddressParse parse_tcp_address(std::string_view text) {
  if (text.empty())
    return refused("no address given (HOST:PORT)");
  std::string_view host;
  std::string_view port_text;
  const bool bracketed = text.front() == '[';
  if (bracketed) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      return refused("the [ of an IPv6 address has no ] ([::1]:PORT)");
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty())
      return refused(no_port);
    if (rest.front() != ':')
      return refused("a colon and the port follow the ] ([::1]:PORT)");
    port_text = rest.substr(1);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
      return refused(no_port);
    host = text.substr(0, colon);
    // "::1:23" could be the address ::1 and port 23 or the address ::1:23
    // and no port at all.
    if (host.find(':') != std::string_view::npos)
      return refused("an IPv6 address is written in brackets ([::1]:PORT)");
    port_text = text.substr(colon + 1);
  }
  if (host.empty())
    return refused("no host given (HOST:PORT)");
  if (std::any_of(host.begin(), host.end(), is_blank_or_control))
    return refused("the host holds a blank or a control character");
  if (port_text.empty())
    return refused(no_port);
  unsigned port = 0;
  const char* first = port_text.data();
  const char* last = first + port_text.size();
  const auto [end, error] = std::from_chars(first, last, port);
  // from_chars takes no sign; a port is digits only.
  if (error != std::errc() || end != last || port == 0 || port > 65535)
    return refused("the port is not a number from 1 to 65535");
  TcpAddress address;
  address.host = std::string(host);
  address.port = static_cast<uint16_t>(port);
  address.bracketed = bracketed;
  return {address, {}};
}

TcpConnection tcp_connect(LineDispatcher& loop, const TcpAddress& address,
                          std::chrono::milliseconds limit) {
  const auto deadline = running_now() + limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (address.bracketed ? AI_NUMERICHOST : 0);
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  const int looked_up = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
  if (looked_up != 0) {
    return {-1, looked_up == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(looked_up)};
  }
  // Each of the host's addresses in the system's order; the reason given is
  // the last one's.
  std::string problem = std::strerror(ETIMEDOUT);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (running_now() >= deadline) {
      problem = std::strerror(ETIMEDOUT);
      break;
    }
    const int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          entry->ai_protocol);
    if (fd < 0) {
      problem = std::strerror(errno);
      continue;
    }
    const int error = connect_one(loop, fd, *entry, deadline);
    if (error == 0) {
      freeaddrinfo(found);
      // The line buffers what the door writes and hands it on at its
      // waiting points: each piece is meant to leave at once.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return {fd, {}};
    }
    close(fd);
    problem = std::strerror(error);
  }
  freeaddrinfo(found);
  return {-1, problem};
}

std::string tcp_connect_error(std::string_view address_text, std::string_view problem) {
  return "Can't connect to " + std::string(address_text) + ": " + std::string(problem);
}

}  // namespace talok
