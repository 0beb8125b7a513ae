// A host line on a socket pair: the line's end non-blocking, as the
// registry makes every line's, and the caller's end for the test to type on.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "platform/lines/fd_line.h"

namespace talok {

struct SocketLine {
  SocketLine() {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      near = ends[0];
      far = ends[1];
      fcntl(near, F_SETFL, fcntl(near, F_GETFL) | O_NONBLOCK);
    }
    line = std::make_shared<FdLine>(FdLineSetup{.in_fd = near, .out_fd = near});
  }
  ~SocketLine() {
    line.reset();
    close(near);
    close(far);
  }
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;
  void caller_sends(std::string_view bytes) const {
    ASSERT_EQ(write(far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int near = -1;
  int far = -1;
  std::shared_ptr<FdLine> line;
};

}  // namespace talok
