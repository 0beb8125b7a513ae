#include "platform/lines/fd_line.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/clock.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/process/signals.h"

namespace talok {

namespace {
constexpr int modem_look_ms = 1000;
// While CTS is low the modem lines are looked at often, so that output goes
// on soon after the modem is ready again.
constexpr int modem_look_cts_low_ms = 20;
constexpr int final_flush_look_ms = 100;
// Input that used up its allowance is looked at again this often.
constexpr int rationed_look_ms = 20;
static_assert((FdLine::buffer_size & (FdLine::buffer_size - 1)) == 0,
              "the input ring wraps with a mask");
constexpr std::size_t ring_mask = FdLine::buffer_size - 1;
}  // namespace

[[gnu::noinline]] void OutputBytes::grow(std::size_t needed) {
  const std::size_t capacity = std::max(needed, 2 * m_capacity);
  std::unique_ptr<uint8_t[]> larger(new uint8_t[capacity]);
  if (m_size > 0)
    std::memcpy(larger.get(), m_data.get(), m_size);
  m_data = std::move(larger);
  m_capacity = capacity;
}

void OutputBytes::append(const uint8_t* bytes, std::size_t count) {
  if (m_capacity - m_size < count)
    grow(m_size + count);
  if (count > 0)
    std::memcpy(m_data.get() + m_size, bytes, count);
  m_size += count;
}

void OutputBytes::erase_front(std::size_t count) {
  std::memmove(m_data.get(), m_data.get() + count, m_size - count);
  m_size -= count;
}

FdLine::FdLine(const FdLineSetup& setup) : m_setup(setup) {
  m_out.reserve(buffer_size);
  if (m_setup.hangup_signal)
    own_signals().watch_hangup_signal();
  if (m_setup.modem_lines)
    refresh_modem_lines();
}

FdLine::~FdLine() {
  finish();
}

bool FdLine::hung_up() const {
  return m_hung || (m_setup.hangup_signal && hangup_signal_seen());
}

void FdLine::hang_up_locked() {
  m_hung = true;
  m_out.clear();
  m_out_pos = 0;
  m_output_blocked = false;
  m_input_held = false;
  publish_locked();
}

void FdLine::publish_locked() {
  LineSignals& signals = own_signals();
  const std::size_t pending = pending_locked();
  const bool gone = hung_up() || m_finished;
  signals.set_carrier(!m_hung && m_dcd);
  signals.set_clear_to_send(m_cts);
  signals.set_output_room(gone || pending < buffer_size);
  signals.set_output_idle(pending == 0);
  signals.set_input_waiting(m_in_count > 0);
}

std::size_t FdLine::read_some(uint8_t* buffer, std::size_t size) {
  // The devices ask again after every byte they take; with the buffer empty
  // the answer is one look at the signals.
  if (!signals().input_waiting())
    return 0;
  const std::size_t count = std::min(size, m_in_count);
  const std::size_t first = std::min(count, buffer_size - m_in_head);
  std::memcpy(buffer, m_in.data() + m_in_head, first);
  std::memcpy(buffer + first, m_in.data(), count - first);
  consume_input(count);
  return count;
}

ReceivedBytes FdLine::received_in_place() {
  return ReceivedBytes{
      .base = m_in.data(), .head = m_in_head, .count = m_in_count, .mask = ring_mask};
}

void FdLine::consume_input(std::size_t count) {
  count = std::min(count, m_in_count);
  m_in_count -= count;
  // Emptied, the ring starts over, so that the next read lands in one
  // piece.
  m_in_head = m_in_count == 0 ? 0 : (m_in_head + count) & ring_mask;
  if (m_input_paused && m_in_count < buffer_size) {
    m_input_paused = false;
  }
  publish_locked();
}

bool FdLine::input_waiting() const {
  return signals().input_waiting();
}

std::size_t FdLine::buffered_input() const {
  return m_in_count;
}

void FdLine::discard_input() {
  {
    m_in_head = 0;
    m_in_count = 0;
    m_input_paused = false;
    publish_locked();
  }
}

[[gnu::flatten]] void FdLine::write_bytes(const uint8_t* data, std::size_t size) {
  // The devices' way, one byte at a time, takes a store when the buffer has
  // room and stays short of full.
  const std::size_t pending = pending_locked();
  if (size == 1 && pending + 1 < buffer_size && m_out.has_room() && !m_finished && !hung_up()) {
    m_out.push_back_in_room(*data);
    if (pending == 0)
      publish_locked();  // output waits now
    return;
  }
  append_output(data, size);
}

[[gnu::noinline]] void FdLine::append_output(const uint8_t* data, std::size_t size) {
  if (hung_up() || m_finished)
    return;
  const std::size_t pending = pending_locked();
  // Only writes that never asked for room get this far; they go whole or
  // not at all, so that no telnet command arrives cut.
  if (pending + size > output_limit)
    return;
  m_out.append(data, size);
  if (pending + size >= buffer_size) {
    flush_locked();
    publish_locked();
  } else if (pending == 0) {
    // Output waits now. Short of a full buffer nothing else a write
    // changes is shown: the room there was is still there.
    publish_locked();
  }
}

bool FdLine::output_room() const {
  return signals().output_room();
}

bool FdLine::offer_byte(uint8_t byte) {
  {
    if (hung_up() || m_finished)
      return true;  // taken, to be discarded
    if (pending_locked() >= buffer_size)
      return false;
    const bool was_idle = m_out_pos == m_out.size();
    m_out.push_back(byte);
    if (pending_locked() >= buffer_size) {
      flush_locked();
      publish_locked();
    } else if (was_idle) {
      publish_locked();  // as in write_bytes
    }
  }
  return true;
}

void FdLine::discard_output() {
  {
    m_out.clear();
    m_out_pos = 0;
    m_output_blocked = false;
    room_again_locked();
    publish_locked();
  }
}

void FdLine::flush() {
  // Asked at every waiting point, mostly with nothing written since the last.
  if (signals().output_idle())
    return;
  {
    if (m_out_pos < m_out.size() && !m_output_blocked) {
      flush_locked();
      publish_locked();
    }
  }
}

std::size_t FdLine::pending_output() const {
  if (signals().output_idle())
    return 0;
  return pending_locked();
}

bool FdLine::carrier() const {
  return !hung_up() && m_dcd;
}

bool FdLine::clear_to_send() const {
  return m_cts;
}

void FdLine::set_speed(int32_t bits_per_second) {
  m_terminal.set_speed(bits_per_second);
  // Ten bits a byte: start, eight data, stop.
  m_byte_time = m_setup.modem_lines || bits_per_second <= 0
                    ? std::chrono::nanoseconds(0)
                    : std::chrono::nanoseconds(std::chrono::seconds(10)) / bits_per_second;
  m_input_rationed = false;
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

void FdLine::flush_locked() {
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
      m_output_blocked = true;
      if (m_out_pos > buffer_size) {
        m_out.erase_front(m_out_pos);
        m_out_pos = 0;
      }
      room_again_locked();
      return;
    }
    hang_up_locked();  // EPIPE, EIO: the far end is gone
    return;
  }
  m_out.clear();
  m_out_pos = 0;
  m_output_blocked = false;
  room_again_locked();
}

void FdLine::room_again_locked() {
  // The input left unread for output's sake is waited for again.
  if (m_input_held && pending_locked() < buffer_size)
    m_input_held = false;
}

std::size_t FdLine::input_allowance_locked(std::chrono::steady_clock::time_point now) const {
  if (m_byte_time.count() == 0)
    return buffer_size;
  // A ring's worth may come at once, as from a serial line's buffers.
  const auto earliest = now - m_byte_time * static_cast<int64_t>(buffer_size);
  const auto from = std::max(m_input_carried, earliest);
  return static_cast<std::size_t>((now - from) / m_byte_time);
}

void FdLine::read_input_locked() {
  const auto now =
      m_byte_time.count() == 0 ? std::chrono::steady_clock::time_point{} : running_now();
  std::size_t allowance = input_allowance_locked(now);
  while (m_in_count < buffer_size) {
    if (allowance == 0) {
      m_input_rationed = true;
      return;
    }
    const std::size_t room = std::min(buffer_size - m_in_count, allowance);
    const std::size_t tail = (m_in_head + m_in_count) & ring_mask;
    const std::size_t first = std::min(room, buffer_size - tail);
    ssize_t got = 0;
    if (first == room) {
      got = ::read(m_setup.in_fd, m_in.data() + tail, room);
    } else {
      iovec pieces[2] = {{m_in.data() + tail, first}, {m_in.data(), room - first}};
      got = ::readv(m_setup.in_fd, pieces, 2);
    }
    if (got > 0) {
      m_in_count += static_cast<std::size_t>(got);
      if (m_byte_time.count() != 0) {
        allowance -= static_cast<std::size_t>(got);
        m_input_carried =
            std::max(m_input_carried, now - m_byte_time * static_cast<int64_t>(buffer_size)) +
            m_byte_time * static_cast<int64_t>(got);
      }
      // Less than asked for: the descriptor had no more. The next wait,
      // level-triggered, finds whatever comes meanwhile; a read only to hear
      // EAGAIN would stand between a typed key and its echo.
      if (static_cast<std::size_t>(got) < room)
        return;
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    hang_up_locked();  // end of file, EIO: the far end is gone
    return;
  }
  m_input_paused = true;
}

int FdLine::wait_request(DescriptorWait* entries, int capacity) {
  const bool gone = hung_up() || m_finished;
  // Output below a full buffer goes at the waiting points, in one write
  // each: only what the host had no room for is waited for here, so that a
  // look of the loop while the door computes sends nothing out of turn.
  const bool want_output = !gone && m_out_pos < m_out.size() && m_output_blocked;
  // While output has no room, what the caller sends stays with the kernel,
  // which holds the caller once its buffers are full. The descriptor is
  // still waited on for nothing: a hang-up shows all the same.
  m_input_held = want_output && pending_locked() >= buffer_size;
  // Rationed, input waits until a look's worth may come: read a byte at a
  // time as the allowance trickles in, a flood would cost a round a byte.
  if (m_input_rationed &&
      input_allowance_locked(running_now()) >=
          std::clamp<std::size_t>(std::chrono::milliseconds(rationed_look_ms) / m_byte_time, 1,
                                  buffer_size)) {
    m_input_rationed = false;
  }
  const bool rationed = m_input_rationed;
  const bool want_input = !gone && m_in_count < buffer_size && !m_input_held && !rationed;
  const bool watch_input = !gone && (want_input || m_input_held || rationed);
  if (capacity < 2)
    return 0;
  if (m_setup.in_fd == m_setup.out_fd) {
    const bool any = watch_input || want_output;
    entries[0] =
        DescriptorWait{.fd = any ? m_setup.in_fd : -1, .input = want_input, .output = want_output};
    return 1;
  }
  entries[0] = DescriptorWait{.fd = watch_input ? m_setup.in_fd : -1, .input = want_input};
  entries[1] = DescriptorWait{.fd = want_output ? m_setup.out_fd : -1, .output = want_output};
  return 2;
}

void FdLine::wait_result(const DescriptorWait* entries, int count) {
  {
    if (hung_up() || m_finished)
      return;
    const DescriptorWait& in = entries[0];
    const DescriptorWait& out = entries[count > 1 ? 1 : 0];
    const bool in_gone = in.hung_up || in.failed;
    if (in.fd >= 0 && (in.readable || in_gone)) {
      const std::size_t before = m_in_count;
      read_input_locked();
      // A hang-up reported with nothing left to read.
      if (in_gone && m_in_count == before && !m_hung)
        hang_up_locked();
    }
    if (!m_hung && out.fd >= 0 && out.writable) {
      m_output_blocked = false;
      flush_locked();
    }
    if (!m_hung && count > 1 && out.fd >= 0 && out.failed)
      hang_up_locked();
    publish_locked();
  }
}

int FdLine::modem_poll_interval_ms() const {
  if (hung_up())
    return -1;
  // No descriptor tells when the line's time has passed.
  if (m_input_rationed)
    return rationed_look_ms;
  if (!m_setup.modem_lines)
    return -1;
  return m_cts ? modem_look_ms : modem_look_cts_low_ms;
}

void FdLine::refresh_modem_lines() {
  if (!m_setup.modem_lines)
    return;
  int bits = 0;
  if (ioctl(m_setup.in_fd, TIOCMGET, &bits) != 0)
    return;
  m_dcd = (bits & TIOCM_CAR) != 0;
  m_cts = (bits & TIOCM_CTS) != 0;
  publish_locked();
}

void FdLine::finish() {
  {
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
