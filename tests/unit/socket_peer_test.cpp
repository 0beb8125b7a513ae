#include "platform/lines/socket_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace talok {
namespace {

TEST(SocketPeer, AddressesReadAsTheKernelPrintsThem) {
  sockaddr_in four{};
  four.sin_family = AF_INET;
  four.sin_port = htons(8080);
  inet_pton(AF_INET, "127.0.0.1", &four.sin_addr);
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  six.sin6_port = htons(23);
  inet_pton(AF_INET6, "::1", &six.sin6_addr);
  if (htonl(1) != 1) {  // the table prints words in the host's order
    EXPECT_EQ(proc_net_address(&four, sizeof four), "0100007F:1F90");
    EXPECT_EQ(proc_net_address(&six, sizeof six), "00000000000000000000000001000000:0017");
  }
  sockaddr unknown{};
  unknown.sa_family = AF_UNIX;
  EXPECT_EQ(proc_net_address(&unknown, sizeof unknown), "");
  EXPECT_EQ(proc_net_address(&four, 2), "");
}

struct Connection {
  int near = -1;  // the door's end
  int far = -1;
};

Connection loopback_connection() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  Connection made;
  made.far = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(connect(made.far, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  made.near = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  return made;
}

// The answer a child process gets for its end of the connection, as a door
// started by this process would.
bool answer_in_child(int fd) {
  const pid_t child = fork();
  if (child == 0)
    _exit(tcp_peer_held_by_ancestor(fd) ? 1 : 0);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(SocketPeer, AFarEndTheParentHoldsIsTheBoardsOwn) {
  const Connection relay = loopback_connection();
  ASSERT_GE(relay.near, 0);
  EXPECT_TRUE(answer_in_child(relay.near));
  // The same connection once the parent has let go of its end, as when it
  // passed the end on to a caller's process.
  const Connection handed_on = loopback_connection();
  const pid_t caller = fork();
  if (caller == 0) {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = read(handed_on.far, &byte, 1);
    _exit(0);
  }
  close(handed_on.far);
  EXPECT_FALSE(answer_in_child(handed_on.near));
  [[maybe_unused]] const ssize_t sent = write(handed_on.near, "x", 1);
  waitpid(caller, nullptr, 0);
  close(relay.near);
  close(relay.far);
  close(handed_on.near);
}

TEST(SocketPeer, WhatIsNoTcpSocketHasNoSuchFarEnd) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(answer_in_child(pair[0]));
  EXPECT_FALSE(tcp_peer_held_by_ancestor(-1));
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace talok
