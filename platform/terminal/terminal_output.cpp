/*
 * Writes to a terminal without blocking and keeps in m_waiting what it has not yet taken. send
 * appends and calls push, which writes until the terminal refuses more; drain alternates push with
 * polling for room. m_last_taken, the time of the last progress, is what stalled and drain measure
 * against stall_limit. A failed write sets m_failed for good: the queue is dropped and send
 * ignores further bytes.
 */
#include "platform/terminal/terminal_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace talok {

namespace {

const HostDeviceClock host_clock;

// The terminal on fd opened once more, for writing that never waits; -1 when
// it cannot be (no terminal, no name for it, no right to open it).
int reopen_without_waiting(int fd) {
  char path[PATH_MAX];
  if (isatty(fd) != 1 || ttyname_r(fd, path, sizeof path) != 0)
    return -1;
  // A fresh open has file status flags of its own, so O_NONBLOCK does not reach others sharing fd;
  // a dup would share them. O_NOCTTY keeps the terminal from becoming the controlling one.
  const int own = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0)
    return -1;
  struct stat found {};
  struct stat opened {};
  if (fstat(fd, &found) != 0 || fstat(own, &opened) != 0 || found.st_rdev != opened.st_rdev) {
    close(own);  // the name leads elsewhere (another /dev/pts mounted here)
    return -1;
  }
  return own;
}

}  // namespace

TerminalOutput::TerminalOutput(int fd, const DeviceClock* clock)
    : m_clock(clock != nullptr ? clock : &host_clock) {
  m_fd = reopen_without_waiting(fd);
  if (m_fd >= 0) {
    m_owns_fd = true;
    return;
  }
  m_fd = fd;
  const int flags = fcntl(fd, F_GETFL);
  // The flags are remembered only if they were changed here, so an fd found non-blocking is left
  // that way.
  if (flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0)
    m_flags_found = flags;
}

TerminalOutput::~TerminalOutput() {
  if (m_owns_fd)
    close(m_fd);
  else if (m_flags_found >= 0)
    fcntl(m_fd, F_SETFL, m_flags_found);
}

void TerminalOutput::send(std::string_view bytes) {
  if (bytes.empty() || m_failed)
    return;
  // Restarted only when nothing waited: otherwise each send to a stuck terminal would put off the
  // stall.
  if (m_waiting.empty())
    m_last_taken = m_clock->now();
  m_waiting.append(bytes);
  push();
}

void TerminalOutput::push() {
  std::size_t done = 0;
  while (done < m_waiting.size() && !m_failed) {
    const ssize_t wrote = write(m_fd, m_waiting.data() + done, m_waiting.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      m_failed = true;
    }
  }
  if (done > 0) {
    m_waiting.erase(0, done);
    m_last_taken = m_clock->now();
  }
  if (m_failed)
    m_waiting.clear();
}

void TerminalOutput::drain(int limit_ms) {
  push();
  const auto start = m_clock->now();
  while (!idle() && !m_failed && !stalled()) {
    // The nearer limit wins: 500 ms after the last byte taken, 1500 remain, but a limit_ms of 1000
    // with 200 spent cuts the wait to 800.
    int wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       stall_limit - (m_clock->now() - m_last_taken))
                                       .count());
    if (limit_ms >= 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - start);
      if (spent.count() >= limit_ms)
        return;
      wait_ms = std::min(wait_ms, limit_ms - static_cast<int>(spent.count()));
    }
    pollfd room{m_fd, POLLOUT, 0};
    // At least 1 ms, because a remainder below a millisecond truncates to 0 and the loop would
    // spin.
    if (poll(&room, 1, std::max(wait_ms, 1)) < 0 && errno != EINTR)
      return;
    push();
  }
}

void TerminalOutput::discard() {
  m_waiting.clear();
  if (isatty(m_fd) == 1)
    tcflush(m_fd, TCOFLUSH);
}

bool TerminalOutput::stalled() const {
  return !m_waiting.empty() && m_clock->now() - m_last_taken >= stall_limit;
}

}  // namespace talok
