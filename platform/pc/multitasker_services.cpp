#include "platform/pc/multitasker_services.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/lines/line_dispatcher.h"
#include "platform/pc/machine.h"
#include "platform/process/free_memory.h"
#include "platform/process/wake.h"

namespace talok {

namespace {

SoftwareServices& state() {
  return machine().services();
}

constexpr int ms_per_second = 1000;

// Where in the second this process's ticks fall: spread over the second by
// the process number, 2 ms past the second for the first.
int tick_offset_ms() {
  return static_cast<int>((static_cast<long>(getpid()) * 397 + 2) % ms_per_second);
}

// Until the next tick: the status row, drawn after such a sleep, counts
// every second.
int ms_to_next_tick() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  const int into_tick = static_cast<int>((ms - tick_offset_ms()) % ms_per_second);
  return ms_per_second - (into_tick + ms_per_second) % ms_per_second;
}

// The limit the key wait set for a release (limit_set false: none).
struct SleepLimit {
  bool limit_set = false;
  int limit_ms = release_until_input;
};

// When a sleeping release ends, in milliseconds from now: at the key wait's
// limit, at the next tick, or at whichever is first (-1: not at that one).
struct SleepEnds {
  int limit_ms = -1;
  int tick_ms = -1;
  int first_ms() const {
    return limit_ms < 0 ? tick_ms : tick_ms < 0 ? limit_ms : std::min(limit_ms, tick_ms);
  }
};

SleepEnds sleep_ends(SleepLimit wanted, bool ticking) {
  if (!wanted.limit_set)
    return {-1, ms_to_next_tick()};
  int limit = wanted.limit_ms == release_until_input ? release_longest_sleep_ms
                                                     : std::max(wanted.limit_ms, 0);
  limit = std::min(limit, release_longest_sleep_ms);
  return {limit, ticking ? ms_to_next_tick() : -1};
}

// A sleep's end as the loop's timer, from now; none for -1.
std::optional<WaitTimer> timer_in(int ms, RunningTime now) {
  if (ms < 0)
    return std::nullopt;
  return std::optional<WaitTimer>(std::in_place, &machine().dispatcher(),
                                  now + std::chrono::milliseconds(ms));
}

constexpr int releases_per_sleep = 10;
// Longer than a wait for output room: a sleep this long is a wait for the
// caller (or for a terminal's answer, which a prompt soon follows).
constexpr int settled_sleep_ms = 250;

// The main flow only goes round its key wait: the caller's line stays with
// it from one sleep to the next. Left however the release ends (a halt at its
// waiting point).
class InRelease {
 public:
  InRelease() { line_dispatcher_set_in_release(true); }
  ~InRelease() { line_dispatcher_set_in_release(false); }
  InRelease(const InRelease&) = delete;
  InRelease& operator=(const InRelease&) = delete;
};

}  // namespace

void intr(uint8_t vector_number, Registers& regs) {
  if (SoftwareInterrupt handler = state().handlers[vector_number])
    handler(regs);
}

void set_software_interrupt(uint8_t vector_number, SoftwareInterrupt handler) {
  state().handlers[vector_number] = handler;
}

void release_processor(ReleaseKind /*kind*/) {
  SoftwareServices& release = state();
  ++release.releases;
  if (release.release_hook) {
    release.release_hook();
    release.limit_set = false;
    return;
  }
  // Taken by this release whether it sleeps or not; the clock is read only
  // by the one that sleeps.
  const SleepLimit wanted{release.limit_set, release.limit_ms};
  release.limit_set = false;
  const InRelease in_release;
  service_waiting_point();
  if (++release.releases_in_row >= releases_per_sleep) {
    release.releases_in_row = 0;
    const SleepEnds ends = sleep_ends(wanted, release.ticking);
    // The first long sleep is the door settled at its first prompt: what
    // the start freed goes back to the system before it idles.
    if (ends.first_ms() >= settled_sleep_ms && !release.heap_released) {
      release.heap_released = true;
      release_free_heap_pages();
    }
    // The key wait's limit and the view's tick are the loop's timers for
    // the time of the sleep.
    const RunningTime now = running_now();
    const std::optional<WaitTimer> limit = timer_in(ends.limit_ms, now);
    const std::optional<WaitTimer> tick = timer_in(ends.tick_ms, now);
    line_dispatcher_sleep({limit ? &*limit : nullptr, tick ? &*tick : nullptr});
    service_waiting_point();
  }
}

void key_wait_waiting_point() {
  if (state().release_hook)
    return;  // a scripted PC's release stands for the host's
  const InRelease in_release;
  service_waiting_point();
}

void release_set_sleep_limit(int milliseconds) {
  state().limit_set = true;
  state().limit_ms = milliseconds;
}

void release_set_ticking(bool ticking) {
  state().ticking = ticking;
}

void release_note_activity() {
  state().releases_in_row = 0;
}

void set_release_hook(std::function<void()> hook) {
  state().release_hook = std::move(hook);
}

long releases_made() {
  return state().releases;
}

}  // namespace talok
