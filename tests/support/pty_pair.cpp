/*
 * Opens a pseudo-terminal and works it from the master: type sends bytes as keystrokes, and
 * read_output gathers what was written to the slave. The master does not block, so waiting is left
 * to poll and its time limits. wait_until is separate from the pair and runs the program's own
 * loop while a test waits for a condition.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "platform/process/wake.h"

namespace talok::testing_support {

PtyPair::PtyPair(int rows, int columns) {
  char name[256] = {};
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (openpty(&m_master, &m_slave, name, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  m_slave_path = name;
  fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
  fcntl(m_master, F_SETFD, FD_CLOEXEC);
  fcntl(m_slave, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
  close_master();
  if (m_slave >= 0)
    close(m_slave);
}

std::string PtyPair::read_output(int quiet_ms, int max_ms) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  char buffer[4096];
  while (m_master >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{m_master, POLLIN, 0};
    // Each poll starts the quiet time afresh, so bursts 50 ms apart are gathered whole at the
    // default 100. The deadline is looked at only between polls, so the call can overrun max_ms by
    // about one quiet_ms.
    if (poll(&ready, 1, quiet_ms) <= 0)
      break;
    const ssize_t got = read(m_master, buffer, sizeof buffer);
    if (got <= 0)
      break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

void PtyPair::fill_until_full() {
  // A second open of the slave keeps O_NONBLOCK off m_slave, whose flags belong to its own open.
  const int fd = open(m_slave_path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot open " + m_slave_path);
  const std::string block(1024, 'f');
  // The pty moves what it holds on to the master's side a moment later,
  // which makes room again: full is when no room comes for a while.
  pollfd room{fd, POLLOUT, 0};
  do {
    while (write(fd, block.data(), block.size()) > 0) {
    }
  } while (poll(&room, 1, 100) == 1);
  close(fd);
}

void PtyPair::type(std::string_view bytes) {
  [[maybe_unused]] const ssize_t written = write(m_master, bytes.data(), bytes.size());
}

void PtyPair::resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(m_master, TIOCSWINSZ, &size);
}

void PtyPair::close_master() {
  if (m_master >= 0)
    close(m_master);
  // The -1 lets the destructor call this again without closing a reused descriptor, and makes
  // read_output return empty at once.
  m_master = -1;
}

bool wait_until(const std::function<bool()>& condition, int max_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    loop_wait(20);  // the main flow's loop, which reads the terminals and lines
  }
  return true;
}

}  // namespace talok::testing_support
