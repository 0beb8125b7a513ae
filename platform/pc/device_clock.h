// The running time of the machine's devices: a UART paces what it receives
// by it. The machine's is the program's running time; a test gives one that
// it steps, to a device alone or to the whole program.
#pragma once

#include <chrono>

#include "platform/dos/clock.h"

namespace talok {

using DeviceClock = RunningClock;

// The program's one running time, a stepped one when a test installed it.
class HostDeviceClock : public DeviceClock {
 public:
  TimePoint now() const override { return running_now(); }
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
