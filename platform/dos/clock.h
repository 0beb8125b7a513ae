// Time of day and the millisecond delay, as DOS and the CRT unit give them,
// and the program's one running time. Tests replace the clock with a
// FixedClock, the running time with one they step.
#pragma once

#include <chrono>
#include <cstdint>

namespace talok {

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay now() = 0;
  // Waits the given milliseconds; the host clock passes the program's waiting
  // point meanwhile, so a signal still ends the door.
  virtual void delay(int milliseconds) = 0;
};

// The host's wall clock; its delay sleeps.
class HostClock : public Clock {
 public:
  TimeOfDay now() override;
  void delay(int milliseconds) override;
};

// A clock that stands still until told; delay() advances it.
class FixedClock : public Clock {
 public:
  void set(int hour, int minute, int second, int hundredths = 0);
  void advance_ms(int64_t milliseconds);
  TimeOfDay now() override;
  void delay(int milliseconds) override;
  int64_t delayed_ms() const { return m_delayed_ms; }

 private:
  int64_t m_ms_of_day = 0;
  int64_t m_delayed_ms = 0;
};

TimeOfDay time_of_day();
void delay_ms(int milliseconds);
// The host's clock, unless a test installs one in its place (nullptr goes
// back to the host's).
void set_clock(Clock* clock);

// The running time that paces everything measured in the program: a UART's
// character times, a key's escape time-out, a drain's stall, a look's
// interval. Read here and nowhere else, so a test that steps it steps all
// of them together.
using RunningTime = std::chrono::steady_clock::time_point;

class RunningClock {
 public:
  using TimePoint = RunningTime;
  virtual ~RunningClock() = default;
  virtual TimePoint now() const = 0;
};

// The installed running clock's time, the host's steady clock without one.
// Safe from any thread.
RunningTime running_now();
// Installs a running clock in place of the host's; nullptr goes back to it.
void set_running_clock(const RunningClock* clock);

// Installs a running clock for a scope, and puts back the one before.
class ScopedRunningClock {
 public:
  explicit ScopedRunningClock(const RunningClock& clock);
  ~ScopedRunningClock();
  ScopedRunningClock(const ScopedRunningClock&) = delete;
  ScopedRunningClock& operator=(const ScopedRunningClock&) = delete;

 private:
  const RunningClock* m_before;
};

}  // namespace talok
