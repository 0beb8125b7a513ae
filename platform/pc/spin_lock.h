// The short lock of a device model: its sections are a few instructions and
// never wait, so a thread that finds it taken spins briefly, then yields.
#pragma once

#include <atomic>
#include <thread>

namespace talok {

class SpinLock {
 public:
  void lock() noexcept {
    while (m_taken.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; m_taken.load(std::memory_order_relaxed); ++spins) {
        if (spins >= spins_before_yield)
          std::this_thread::yield();
      }
    }
  }
  void unlock() noexcept { m_taken.store(false, std::memory_order_release); }

 private:
  static constexpr int spins_before_yield = 64;
  std::atomic<bool> m_taken{false};
};

}  // namespace talok
