// A lock for sections of a few instructions or one non-blocking system call
// that two threads may want at once: taken and given back with one atomic
// operation each while no other thread wants it, as on nearly every byte the
// door sends; a thread that finds it taken sleeps until it is given back.
#pragma once

#include <atomic>

namespace talok {

class ShortLock {
 public:
  void lock() noexcept {
    int expected = free;
    if (m_state.compare_exchange_strong(expected, taken, std::memory_order_acquire))
      return;
    while (m_state.exchange(contended, std::memory_order_acquire) != free)
      m_state.wait(contended, std::memory_order_relaxed);
  }
  void unlock() noexcept {
    if (m_state.exchange(free, std::memory_order_release) == contended)
      m_state.notify_one();
  }

 private:
  static constexpr int free = 0;
  static constexpr int taken = 1;
  static constexpr int contended = 2;  // taken, and another thread may sleep on it
  std::atomic<int> m_state{free};
};

}  // namespace talok
