/*
 * Supplies the time of day, the millisecond delay and the running time, each from the host or from
 * a replacement that a test installs. Time of day and delay go through the current clock, looked
 * up at each call, while the running time has a pointer of its own. Replacing one leaves the other
 * in place, though the host's delay measures its deadline on the running time. Installed clocks
 * are borrowed and must outlive their installation.
 */
#include "platform/dos/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include "platform/process/wake.h"

namespace talok {

namespace {

constexpr int64_t ms_per_day = 24LL * 3600 * 1000;

Clock* test_clock = nullptr;
// The program reads it on its one thread; a test's helper threads may read
// it beside, so it is atomic, relaxed as it changes only between tests.
std::atomic<const RunningClock*> running_clock{nullptr};

// The host's clock holds nothing of its own: one serves the program.
HostClock& host_clock() {
  static HostClock clock;
  return clock;
}

Clock& current_clock() {
  return test_clock != nullptr ? *test_clock : host_clock();
}

}  // namespace

TimeOfDay HostClock::now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms % 1000) / 10};
}

void HostClock::delay(int milliseconds) {
  const auto deadline = running_now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    service_waiting_point();
    // Recomputed from the fixed deadline on each pass, so a wait that returns early is continued.
    // The cast cuts fractions: 0.7 ms left counts as 0 and ends the delay.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - running_now()).count();
    if (left <= 0)
      return;
    loop_wait(static_cast<int>(left));
  }
}

void FixedClock::set(int hour, int minute, int second, int hundredths) {
  m_ms_of_day = ((hour * 60LL + minute) * 60 + second) * 1000 + hundredths * 10LL;
}

void FixedClock::advance_ms(int64_t milliseconds) {
  // The second remainder brings a step backwards into the day: from 1000 ms, a step of -2000 gives
  // -1000, then 86399000, which is 23:59:59.
  m_ms_of_day = ((m_ms_of_day + milliseconds) % ms_per_day + ms_per_day) % ms_per_day;
}

TimeOfDay FixedClock::now() {
  const int64_t ms = m_ms_of_day;
  return TimeOfDay{static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                   static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000 / 10)};
}

void FixedClock::delay(int milliseconds) {
  m_delayed_ms += milliseconds;
  advance_ms(milliseconds);
}

TimeOfDay time_of_day() {
  return current_clock().now();
}
void delay_ms(int milliseconds) {
  current_clock().delay(milliseconds);
}
void set_clock(Clock* clock) {
  test_clock = clock;
}

RunningTime running_now() {
  const RunningClock* clock = running_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock->now() : std::chrono::steady_clock::now();
}
void set_running_clock(const RunningClock* clock) {
  running_clock.store(clock, std::memory_order_relaxed);
}

ScopedRunningClock::ScopedRunningClock(const RunningClock& clock)
    : m_before(running_clock.load(std::memory_order_relaxed)) {
  set_running_clock(&clock);
}
ScopedRunningClock::~ScopedRunningClock() {
  // Nested scopes must end in reverse order, or an inner one puts back a clock whose scope is
  // over.
  set_running_clock(m_before);
}

}  // namespace talok
