#include "platform/lines/fd_line.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/lines/line_dispatcher.h"
#include "platform/process/signals.h"

namespace talok {

namespace {
constexpr int modem_look_ms = 1000;
// While CTS is low the modem lines are looked at often, so that output goes
// on soon after the modem is ready again.
constexpr int modem_look_cts_low_ms = 20;
constexpr int final_flush_look_ms = 100;
}  // namespace

FdLine::FdLine(const FdLineSetup& setup) : m_setup(setup) {
  m_in.reserve(buffer_size);
  m_out.reserve(buffer_size);
  if (m_setup.hangup_signal)
    own_signals().set_hung_up_elsewhere(&hangup_signal_flag());
  if (m_setup.modem_lines)
    refresh_modem_lines();
}

FdLine::~FdLine() {
  finish();
}

bool FdLine::hung_up() const {
  return m_hung.load(std::memory_order_acquire) || (m_setup.hangup_signal && hangup_signal_seen());
}

void FdLine::hang_up_locked() {
  m_hung.store(true, std::memory_order_release);
  m_out.clear();
  m_out_pos = 0;
  m_output_blocked = false;
  publish_locked();
}

void FdLine::publish_locked() {
  LineSignals& signals = own_signals();
  const std::size_t pending = m_out.size() - m_out_pos;
  const bool gone = hung_up() || m_finished;
  signals.set_carrier(!m_hung.load(std::memory_order_relaxed) &&
                      m_dcd.load(std::memory_order_relaxed));
  signals.set_clear_to_send(m_cts.load(std::memory_order_relaxed));
  signals.set_output_room(gone || pending < buffer_size);
  signals.set_output_idle(pending == 0);
  signals.set_input_waiting(m_in_pos < m_in.size());
}

std::size_t FdLine::read_some(uint8_t* buffer, std::size_t size) {
  // The devices ask again after every byte they take; with the buffer empty
  // the answer needs no lock.
  if (!signals().input_waiting())
    return 0;
  bool resume = false;
  std::size_t count = 0;
  {
    std::lock_guard lock(m_lock);
    count = std::min(size, m_in.size() - m_in_pos);
    std::memcpy(buffer, m_in.data() + m_in_pos, count);
    m_in_pos += count;
    if (m_in_pos == m_in.size()) {
      m_in.clear();
      m_in_pos = 0;
    }
    if (m_input_paused && m_in.size() - m_in_pos < buffer_size) {
      m_input_paused = false;
      resume = true;
    }
    publish_locked();
  }
  if (resume)
    line_dispatcher_repoll();
  return count;
}

bool FdLine::input_waiting() const {
  return signals().input_waiting();
}

void FdLine::discard_input() {
  {
    std::lock_guard lock(m_lock);
    m_in.clear();
    m_in_pos = 0;
    m_input_paused = false;
    publish_locked();
  }
  line_dispatcher_repoll();
}

void FdLine::write_bytes(const uint8_t* data, std::size_t size) {
  bool repoll = false;
  {
    std::lock_guard lock(m_lock);
    if (hung_up() || m_finished)
      return;
    const bool was_idle = m_out_pos == m_out.size();
    if (size == 1) {
      m_out.push_back(*data);  // the UART's way: one byte at a time
    } else {
      m_out.insert(m_out.end(), data, data + size);
    }
    if (m_out.size() - m_out_pos >= buffer_size) {
      repoll = flush_locked();
      publish_locked();
    } else if (was_idle) {
      // Output waits now. Short of a full buffer nothing else a write
      // changes is shown: the room there was is still there.
      publish_locked();
    }
  }
  if (repoll)
    line_dispatcher_repoll();
}

bool FdLine::output_room() const {
  return signals().output_room();
}

bool FdLine::offer_byte(uint8_t byte) {
  bool repoll = false;
  {
    std::lock_guard lock(m_lock);
    if (hung_up() || m_finished)
      return true;  // taken, to be discarded
    if (m_out.size() - m_out_pos >= buffer_size)
      return false;
    const bool was_idle = m_out_pos == m_out.size();
    m_out.push_back(byte);
    if (m_out.size() - m_out_pos >= buffer_size) {
      repoll = flush_locked();
      publish_locked();
    } else if (was_idle) {
      publish_locked();  // as in write_bytes
    }
  }
  if (repoll)
    line_dispatcher_repoll();
  return true;
}

void FdLine::discard_output() {
  std::lock_guard lock(m_lock);
  m_out.clear();
  m_out_pos = 0;
  publish_locked();
}

void FdLine::flush() {
  // Asked at every waiting point, mostly with nothing written since the last.
  if (signals().output_idle())
    return;
  bool repoll = false;
  {
    std::lock_guard lock(m_lock);
    if (m_out_pos < m_out.size() && !m_output_blocked) {
      repoll = flush_locked();
      publish_locked();
    }
  }
  if (repoll)
    line_dispatcher_repoll();
}

std::size_t FdLine::pending_output() const {
  if (signals().output_idle())
    return 0;
  std::lock_guard lock(m_lock);
  return m_out.size() - m_out_pos;
}

bool FdLine::carrier() const {
  return !hung_up() && m_dcd.load(std::memory_order_acquire);
}

bool FdLine::clear_to_send() const {
  return m_cts.load(std::memory_order_acquire);
}

void FdLine::set_speed(int32_t bits_per_second) {
  m_terminal.set_speed(bits_per_second);
}

void FdLine::set_dtr(bool raised) {
  set_modem_output(TIOCM_DTR, raised);
}

void FdLine::set_rts(bool raised) {
  set_modem_output(TIOCM_RTS, raised);
}

void FdLine::set_modem_output(int bit, bool raised) {
  if (!m_setup.modem_lines)
    return;
  ioctl(m_setup.out_fd, raised ? TIOCMBIS : TIOCMBIC, &bit);
}

bool FdLine::flush_locked() {
  while (m_out_pos < m_out.size()) {
    const ssize_t written =
        ::write(m_setup.out_fd, m_out.data() + m_out_pos, m_out.size() - m_out_pos);
    if (written > 0) {
      m_out_pos += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const bool newly = !m_output_blocked;
      m_output_blocked = true;
      if (m_out_pos > buffer_size) {
        m_out.erase(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(m_out_pos));
        m_out_pos = 0;
      }
      return newly;
    }
    hang_up_locked();  // EPIPE, EIO: the far end is gone
    return true;
  }
  m_out.clear();
  m_out_pos = 0;
  m_output_blocked = false;
  return false;
}

bool FdLine::read_input_locked() {
  uint8_t chunk[buffer_size];
  while (m_in.size() - m_in_pos < buffer_size) {
    const std::size_t room = buffer_size - (m_in.size() - m_in_pos);
    const ssize_t got = ::read(m_setup.in_fd, chunk, room);
    if (got > 0) {
      if (m_in_pos > 0 && m_in_pos == m_in.size()) {
        m_in.clear();
        m_in_pos = 0;
      }
      m_in.insert(m_in.end(), chunk, chunk + got);
      // Less than asked for: the descriptor had no more. The next wait,
      // level-triggered, finds whatever comes meanwhile; a read only to hear
      // EAGAIN would stand between a typed key and its echo.
      if (static_cast<std::size_t>(got) < room)
        return false;
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;
    hang_up_locked();  // end of file, EIO: the far end is gone
    return true;
  }
  m_input_paused = true;
  return false;
}

int FdLine::wait_request(DescriptorWait* entries, int capacity) {
  std::lock_guard lock(m_lock);
  const bool gone = hung_up() || m_finished;
  const bool want_input = !gone && m_in.size() - m_in_pos < buffer_size;
  const bool want_output = !gone && m_out_pos < m_out.size();
  if (capacity < 2)
    return 0;
  if (m_setup.in_fd == m_setup.out_fd) {
    const bool any = want_input || want_output;
    entries[0] =
        DescriptorWait{.fd = any ? m_setup.in_fd : -1, .input = want_input, .output = want_output};
    return 1;
  }
  entries[0] = DescriptorWait{.fd = want_input ? m_setup.in_fd : -1, .input = want_input};
  entries[1] = DescriptorWait{.fd = want_output ? m_setup.out_fd : -1, .output = want_output};
  return 2;
}

void FdLine::wait_result(const DescriptorWait* entries, int count) {
  bool repoll = false;
  {
    std::lock_guard lock(m_lock);
    if (hung_up() || m_finished)
      return;
    const DescriptorWait& in = entries[0];
    const DescriptorWait& out = entries[count > 1 ? 1 : 0];
    const bool in_gone = in.hung_up || in.failed;
    if (in.fd >= 0 && (in.readable || in_gone)) {
      const std::size_t before = m_in.size() - m_in_pos;
      repoll = read_input_locked() || repoll;
      // A hang-up reported with nothing left to read.
      if (in_gone && m_in.size() - m_in_pos == before && !m_hung)
        hang_up_locked();
    }
    if (!m_hung && out.fd >= 0 && out.writable) {
      m_output_blocked = false;
      repoll = flush_locked() || repoll;
    }
    if (!m_hung && count > 1 && out.fd >= 0 && out.failed)
      hang_up_locked();
    publish_locked();
  }
  if (repoll)
    line_dispatcher_repoll();
}

int FdLine::modem_poll_interval_ms() const {
  if (!m_setup.modem_lines || hung_up())
    return -1;
  return m_cts.load() ? modem_look_ms : modem_look_cts_low_ms;
}

void FdLine::refresh_modem_lines() {
  if (!m_setup.modem_lines)
    return;
  int bits = 0;
  if (ioctl(m_setup.in_fd, TIOCMGET, &bits) != 0)
    return;
  std::lock_guard lock(m_lock);
  m_dcd.store((bits & TIOCM_CAR) != 0, std::memory_order_release);
  m_cts.store((bits & TIOCM_CTS) != 0, std::memory_order_release);
  publish_locked();
}

void FdLine::finish() {
  {
    std::lock_guard lock(m_lock);
    if (m_finished)
      return;
    StallWatch watch;
    while (!hung_up() && m_out_pos < m_out.size()) {
      m_output_blocked = false;
      flush_locked();
      if (m_out_pos >= m_out.size() || hung_up())
        break;
      if (watch.stalled(m_out.size() - m_out_pos))
        break;
      pollfd entry{m_setup.out_fd, POLLOUT, 0};
      poll(&entry, 1, StallWatch::look_ms(final_flush_look_ms));
    }
    m_finished = true;
    publish_locked();
  }
  m_terminal.give_back();
  m_in_flags.give_back();
  m_out_flags.give_back();
  if (m_setup.owns_fds) {
    close(m_setup.in_fd);
    if (m_setup.out_fd != m_setup.in_fd)
      close(m_setup.out_fd);
  }
}

}  // namespace talok
