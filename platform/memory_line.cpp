/*
 * Joins a door and its caller through two strings, one for each direction, under a single mutex.
 * Typed input, a lost carrier and a change of clear to send also run the notifier and then
 * wake_notify, so that a waiting flow looks at the line again.
 */
#include "platform/host_line.h"
#include "platform/wake.h"

namespace talok {

std::size_t MemoryLine::read_some(uint8_t* buffer, std::size_t size) {
  std::lock_guard lock(m_mutex);
  // Takes what is there, up to size, and returns 0 at once when nothing is queued.
  const std::size_t count = std::min(size, m_to_door.size());
  for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(m_to_door[i]);
  m_to_door.erase(0, count);
  return count;
}

void MemoryLine::write_bytes(const uint8_t* data, std::size_t size) {
  std::lock_guard lock(m_mutex);
  // Output written without a carrier is discarded silently.
  if (!m_carrier) return;
  m_to_caller.append(reinterpret_cast<const char*>(data), size);
}

bool MemoryLine::carrier() const {
  std::lock_guard lock(m_mutex);
  return m_carrier;
}

bool MemoryLine::clear_to_send() const {
  std::lock_guard lock(m_mutex);
  return m_cts;
}

void MemoryLine::set_input_notifier(void (*notifier)()) {
  std::lock_guard lock(m_mutex);
  m_notifier = notifier;
}

void MemoryLine::caller_types(std::string_view bytes) {
  void (*notifier)() = nullptr;
  {
    std::lock_guard lock(m_mutex);
    m_to_door.append(bytes);
    // Copied under the lock but called after it is released, so the notifier can call the line's
    // methods without meeting a lock its own thread holds.
    notifier = m_notifier;
  }
  if (notifier != nullptr) notifier();
  wake_notify();
}

std::string MemoryLine::received() const {
  std::lock_guard lock(m_mutex);
  return m_to_caller;
}

std::string MemoryLine::take_received() {
  std::lock_guard lock(m_mutex);
  std::string taken;
  // The swap empties the line's text in the same hold, so no byte is returned twice or lost
  // between two calls.
  taken.swap(m_to_caller);
  return taken;
}

void MemoryLine::drop_carrier() {
  void (*notifier)() = nullptr;
  {
    std::lock_guard lock(m_mutex);
    m_carrier = false;
    notifier = m_notifier;
  }
  if (notifier != nullptr) notifier();
  wake_notify();
}

void MemoryLine::raise_carrier() {
  std::lock_guard lock(m_mutex);
  // Unlike drop_carrier, this notifies no one; the new state is seen at the next call to
  // carrier().
  m_carrier = true;
}

void MemoryLine::set_clear_to_send(bool asserted) {
  void (*notifier)() = nullptr;
  {
    std::lock_guard lock(m_mutex);
    m_cts = asserted;
    notifier = m_notifier;
  }
  if (notifier != nullptr) notifier();
  wake_notify();
}

std::size_t MemoryLine::unread_input() const {
  std::lock_guard lock(m_mutex);
  return m_to_door.size();
}

}  // namespace talok
