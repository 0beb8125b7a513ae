/*
 * Plays a host line wholly in memory: one string carries bytes toward the door, and the door's
 * output goes to a second string, or to a held one while the caller is not reading. Each method
 * that changes the input, the held output or the modem states ends its change with publish_locked,
 * which copies the result into the line's signals. Typing and changes of carrier, clear to send or
 * reading then call notify, after publishing, so that whoever it wakes finds the new state.
 */
#include <algorithm>

#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/process/wake.h"

namespace talok {

std::size_t MemoryLine::read_some(uint8_t* buffer, std::size_t size) {
  const std::size_t count = std::min(size, m_to_door.size());
  for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(m_to_door[i]);
  m_to_door.erase(0, count);
  publish_locked();
  return count;
}

ReceivedBytes MemoryLine::received_in_place() {
  // Points into the string itself, so a later consume_input or more typing may move the bytes. The
  // mask of all ones changes no index: the bytes are one straight run.
  return ReceivedBytes{.base = reinterpret_cast<uint8_t*>(m_to_door.data()),
                       .count = m_to_door.size(),
                       .mask = ~std::size_t{0}};
}

void MemoryLine::consume_input(std::size_t count) {
  m_to_door.erase(0, std::min(count, m_to_door.size()));
  publish_locked();
}

bool MemoryLine::input_waiting() const {
  return !m_to_door.empty();
}

void MemoryLine::discard_input() {
  m_to_door.clear();
  publish_locked();
}

void MemoryLine::write_bytes(const uint8_t* data, std::size_t size) {
  if (!m_carrier)
    return;
  (m_caller_reading ? m_to_caller : m_held).append(reinterpret_cast<const char*>(data), size);
  publish_locked();
}

bool MemoryLine::output_room() const {
  // Without carrier there is room too, since write_bytes then drops what it gets. The capacity is
  // a threshold: one byte below it, a write of 100 bytes is still held whole.
  return !m_carrier || m_caller_reading || m_held.size() < held_capacity;
}

void MemoryLine::publish_locked() {
  LineSignals& signals = own_signals();
  signals.set_carrier(m_carrier);
  signals.set_clear_to_send(m_cts);
  // The same condition as output_room(); the two must change together.
  signals.set_output_room(!m_carrier || m_caller_reading || m_held.size() < held_capacity);
  signals.set_output_idle(m_held.empty());
  signals.set_input_waiting(!m_to_door.empty());
}

void MemoryLine::discard_output() {
  m_held.clear();
  publish_locked();
}

std::size_t MemoryLine::pending_output() const {
  return m_held.size();
}

bool MemoryLine::carrier() const {
  return m_carrier;
}

bool MemoryLine::clear_to_send() const {
  return m_cts;
}

void MemoryLine::set_speed(int32_t bits_per_second) {
  m_speed = bits_per_second;
}

int32_t MemoryLine::speed() const {
  return m_speed;
}

void MemoryLine::set_input_notifier(LineDispatcher* loop) {
  m_loop = loop;
}

// The loop's clients read the line: told once the change is complete.
void MemoryLine::notify() {
  if (m_loop != nullptr)
    m_loop->host_event();
  wake_notify();
}

void MemoryLine::caller_types(std::string_view bytes) {
  {
    m_to_door.append(bytes);
    publish_locked();
  }
  notify();
}

std::string MemoryLine::received() const {
  return m_to_caller;
}

std::string MemoryLine::take_received() {
  std::string taken;
  // The swap empties m_to_caller, so a byte is taken once; received() leaves it there.
  taken.swap(m_to_caller);
  return taken;
}

void MemoryLine::drop_carrier() {
  {
    m_carrier = false;
    // Held output is lost with the call, while input already typed stays readable.
    m_held.clear();
    publish_locked();
  }
  notify();
}

void MemoryLine::raise_carrier() {
  {
    m_carrier = true;
    publish_locked();
  }
  notify();
}

void MemoryLine::set_clear_to_send(bool asserted) {
  {
    m_cts = asserted;
    publish_locked();
  }
  notify();
}

std::size_t MemoryLine::unread_input() const {
  return m_to_door.size();
}

void MemoryLine::set_caller_reading(bool reading) {
  {
    m_caller_reading = reading;
    if (reading) {
      // Held bytes go behind those already delivered and ahead of later writes: "AB" delivered and
      // "CD" held become "ABCD".
      m_to_caller += m_held;
      m_held.clear();
    }
    publish_locked();
  }
  notify();
}

}  // namespace talok
