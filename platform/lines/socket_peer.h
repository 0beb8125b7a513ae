// Who is at the far end of a TCP socket the door was handed. A caller's
// telnet client is somewhere else; a board that keeps the caller's telnet
// connection itself and relays raw bytes to its door over a loopback
// connection of its own holds the far end in its own process, which started
// the door.
#pragma once

#include <string>

namespace talok {

// The far end of the TCP socket fd is a socket on this host that the door's
// parent, or one of the parent's ancestors, holds open. False when it is
// not, when fd is no TCP socket, or when the host does not let us look.
bool tcp_peer_held_by_ancestor(int fd);

// What tcp_peer_held_by_ancestor looks for in the host's tables, exposed for
// tests: the kernel's text of an address and port in /proc/net/tcp or tcp6
// ("0100007F:1F90" for 127.0.0.1:8080), from a sockaddr of either family.
std::string proc_net_address(const void* sockaddr, unsigned length);

}  // namespace talok
