// The running time of the machine's devices: a UART paces what it receives
// by it. The machine's is the host's steady clock; a test gives one that it
// steps.
#pragma once

#include <chrono>

namespace talok {

class DeviceClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~DeviceClock() = default;
  virtual TimePoint now() const = 0;
};

class HostDeviceClock : public DeviceClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

// Stands still until stepped.
class SteppedDeviceClock : public DeviceClock {
 public:
  TimePoint now() const override { return TimePoint(std::chrono::steady_clock::duration(m_ticks)); }
  void step(std::chrono::steady_clock::duration by) { m_ticks += by.count(); }

 private:
  std::chrono::steady_clock::rep m_ticks = 0;
};

}  // namespace talok
