/*
 * Runs a terminal's bytes through a KeyDecoder into a queue of PC key codes, driven by the event
 * loop. The loop learns from loop_fd and loop_timeout_ms what to wait for, then calls loop_event,
 * which reads and decodes or, on a time-out, settles a sequence still held. Once end has set
 * m_gone, neither a descriptor nor a time-out is offered, though queued keys can still be taken.
 */
#include "platform/terminal/terminal_keyboard.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/dos/clock.h"
#include "platform/process/wake.h"

namespace talok {

TerminalKeyboard::TerminalKeyboard(int fd, std::vector<KeyDecoder::Binding> terminal_keys)
    : m_fd(fd), m_decoder(std::move(terminal_keys)) {}

TerminalKeyboard::~TerminalKeyboard() {
  stop();
}

bool TerminalKeyboard::start() {
  if (!m_started) {
    m_started = true;
    loop_add_source(this);
  }
  return true;
}

void TerminalKeyboard::stop() {
  if (!m_started)
    return;
  m_started = false;
  loop_remove_source(this);
}

uint8_t TerminalKeyboard::take_key() {
  // 0 is also the first code of an extended key, so only key_waiting tells an empty queue from
  // such a key.
  if (m_queue.empty())
    return 0;
  const uint8_t code = m_queue.front();
  m_queue.pop_front();
  return code;
}

void TerminalKeyboard::deliver(const std::vector<uint8_t>& codes) {
  if (codes.empty())
    return;
  // An extended key's two codes go in together or not at all.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // With 1023 codes queued, an extended key (2 codes) is dropped whole, while a plain key after
    // it still fits.
    const std::size_t length = codes[i] == 0 && i + 1 < codes.size() ? 2 : 1;
    if (m_queue.size() + length <= queue_limit) {
      m_queue.insert(m_queue.end(), codes.begin() + static_cast<std::ptrdiff_t>(i),
                     codes.begin() + static_cast<std::ptrdiff_t>(i + length));
    }
    i += length - 1;
  }
  // A wait that did not run this round (a look's) finds the key at its next.
  wake_notify();
}

int TerminalKeyboard::loop_fd() const {
  return m_gone ? -1 : m_fd;
}

int TerminalKeyboard::loop_timeout_ms() const {
  if (m_gone || !m_decoder.holding())
    return -1;
  const auto due = m_last_bytes + std::chrono::milliseconds(KeyDecoder::escape_timeout_ms);
  // Rounded up so that the loop does not wake just before the time-out is due: 39.2 ms left gives
  // 40.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - running_now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

void TerminalKeyboard::loop_event(bool ready) {
  if (m_gone)
    return;
  m_codes.clear();
  if (!ready) {
    m_decoder.time_out(m_codes);
    deliver(m_codes);
    return;
  }
  uint8_t buffer[256];
  const ssize_t got = read(m_fd, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN))
    return;
  if (got <= 0) {
    end();  // end of file, or the terminal is gone
    return;
  }
  m_last_bytes = running_now();
  for (ssize_t i = 0; i < got; ++i) m_decoder.feed(buffer[i], m_codes);
  deliver(m_codes);
}

void TerminalKeyboard::end() {
  m_codes.clear();
  // No further byte can complete what is held, so it is decoded as it stands.
  m_decoder.time_out(m_codes);
  deliver(m_codes);
  m_gone = true;
  // deliver returns without a wake when there are no codes, so the end is announced here in any
  // case.
  wake_notify();
}

}  // namespace talok
