/*
 * Carries key codes from a terminal descriptor to their consumer through one reader thread. run
 * polls the terminal and the stop event together, feeds the decoder and passes finished codes to
 * deliver, which queues them under m_mutex and wakes the consumer. take_key removes them under the
 * same lock. m_waiting mirrors the queue's size, so key_waiting needs no lock.
 */
#include "platform/terminal/terminal_keyboard.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/process/wake.h"

namespace talok {

TerminalKeyboard::TerminalKeyboard(int fd, std::vector<KeyDecoder::Binding> terminal_keys)
    : m_fd(fd), m_decoder(std::move(terminal_keys)) {}

TerminalKeyboard::~TerminalKeyboard() {
  stop();
}

bool TerminalKeyboard::start() {
  // A thread that ended by itself stays joinable, so nothing restarts until stop has joined it.
  if (m_thread.joinable())
    return true;
  m_stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_stop_fd < 0)
    return false;
  m_thread = std::thread([this] { run(); });
  return true;
}

void TerminalKeyboard::stop() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_stop_fd, &one, sizeof one);
    // Joined before the close below, since run still polls m_stop_fd until it returns.
    m_thread.join();
  }
  if (m_stop_fd >= 0) {
    close(m_stop_fd);
    m_stop_fd = -1;
  }
}

uint8_t TerminalKeyboard::take_key() {
  std::lock_guard lock(m_mutex);
  // This 0 looks like the first code of an extended key; key_waiting tells them apart.
  if (m_queue.empty())
    return 0;
  const uint8_t code = m_queue.front();
  m_queue.pop_front();
  m_waiting.store(m_queue.size(), std::memory_order_release);
  return code;
}

void TerminalKeyboard::deliver(const std::vector<uint8_t>& codes) {
  if (codes.empty())
    return;
  {
    std::lock_guard lock(m_mutex);
    // An extended key's two codes go in together or not at all.
    for (std::size_t i = 0; i < codes.size(); ++i) {
      // With 1023 codes queued, {0, 59, 65} loses the pair (1025 is over 1024) but still queues
      // 65.
      const std::size_t length = codes[i] == 0 && i + 1 < codes.size() ? 2 : 1;
      if (m_queue.size() + length <= queue_limit) {
        m_queue.insert(m_queue.end(), codes.begin() + static_cast<std::ptrdiff_t>(i),
                       codes.begin() + static_cast<std::ptrdiff_t>(i + length));
      }
      i += length - 1;
    }
    m_waiting.store(m_queue.size(), std::memory_order_release);
  }
  wake_notify();
}

void TerminalKeyboard::run() {
  // Signals are the main flow's business.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);

  std::vector<uint8_t> codes;
  uint8_t buffer[256];
  for (;;) {
    pollfd waits[2] = {{m_fd, POLLIN, 0}, {m_stop_fd, POLLIN, 0}};
    // Blocks without a limit, except while a key's bytes are half in.
    const int timeout = m_decoder.holding() ? KeyDecoder::escape_timeout_ms : -1;
    const int ready = poll(waits, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    // Returns without setting m_gone: a requested stop is not the terminal's end.
    if ((waits[1].revents & POLLIN) != 0)
      return;
    codes.clear();
    if (ready == 0) {
      m_decoder.time_out(codes);
      deliver(codes);
      continue;
    }
    // A hang-up without data must reach read too, or poll would report it again at once,
    // endlessly.
    if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
      continue;
    const ssize_t got = read(m_fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (got <= 0)
      break;  // end of file, or the terminal is gone
    for (ssize_t i = 0; i < got; ++i) m_decoder.feed(buffer[i], codes);
    deliver(codes);
  }
  codes.clear();
  m_decoder.time_out(codes);
  deliver(codes);
  // Set after the last codes are queued, so whoever sees gone can also see them.
  m_gone.store(true, std::memory_order_release);
  wake_notify();
}

}  // namespace talok
