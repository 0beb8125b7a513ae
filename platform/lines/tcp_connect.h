// A caller's line that the door connects to itself: a board that listens on
// a port of its own and relays the caller's bytes once the door has
// connected. The address is written HOST:PORT, with an IPv6 literal in
// brackets ([::1]:23256) and a host name resolved by the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talok {

class LineDispatcher;

struct TcpAddress {
  std::string host;  // without the brackets of an IPv6 literal
  uint16_t port = 0;
  bool bracketed = false;  // an IPv6 literal: never looked up as a name
};

// The address, or why the text is none (in words that follow "Can't connect
// to <text>: ").
struct TcpAddressParse {
  std::optional<TcpAddress> address;
  std::string problem;
};
TcpAddressParse parse_tcp_address(std::string_view text);

// How long the door waits for a board to take its connection. A board that
// expects the door to connect listens before it starts the door: a
// connection that is not taken in this time is not going to be.
inline constexpr std::chrono::milliseconds tcp_connect_wait{5000};

// A connected, non-blocking, close-on-exec stream socket, or -1 and the
// system's reason in words.
struct TcpConnection {
  int fd = -1;
  std::string problem;
};
// The wait for a connection under way is loop's.
TcpConnection tcp_connect(LineDispatcher& loop, const TcpAddress& address,
                          std::chrono::milliseconds limit = tcp_connect_wait);

// The line for the fatal-error pattern: "Can't connect to 127.0.0.1:23256:
// Connection refused".
std::string tcp_connect_error(std::string_view address_text, std::string_view problem);

}  // namespace talok
