#include "platform/process/signals.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/process/exit_chain.h"
#include "platform/process/terminal_modes.h"
#include "platform/process/wake.h"

namespace talok {

namespace {

constexpr std::array<int, 3> ending_signals = {SIGTERM, SIGINT, SIGHUP};
constexpr std::array<int, 1> ignored_signals = {SIGTSTP};
constexpr std::array<int, 6> crash_signals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT};

struct SignalState {
  std::atomic<bool> installed{false};
  std::atomic<bool> end_requested{false};
  std::atomic<bool> hangup_noted{false};
  std::atomic<bool> sighup_is_caller_hangup{false};
  std::atomic<bool> caller_hangup_seen{false};
  std::atomic<bool> caller_hangup_taken{false};
  std::atomic<bool> resized{false};
  std::atomic<bool> broken_pipe_ignored{false};
  // When the signal that ends the door came (monotonic nanoseconds; 0: none
  // did), and when the last SIGHUP that may end it came.
  std::atomic<int64_t> ending_signal_ns{0};
  std::atomic<int64_t> hangup_noted_ns{0};
  bool halting = false;
  bool (*console_hangup_check)() = nullptr;
  // The thread that runs the door, where the ending signals are delivered.
  pthread_t main_thread{};
  // Dispositions found at install, of the signals replaced: a few, kept
  // together rather than one slot for every signal number, which an idle
  // door would carry in pages of their own.
  struct Replaced {
    int number = 0;
    struct sigaction previous {};
  };
  // (The 1: SIGWINCH.)
  std::array<Replaced, ending_signals.size() + 1 + ignored_signals.size() + crash_signals.size()>
      replaced{};
  std::size_t replaced_count = 0;

  // The disposition found for number; nullptr when it was not replaced.
  // Async-signal-safe.
  const struct sigaction* previous(int number) const {
    for (std::size_t i = 0; i < replaced_count; ++i) {
      if (replaced[i].number == number)
        return &replaced[i].previous;
    }
    return nullptr;
  }
};

SignalState& state() {
  static SignalState signals;
  return signals;
}

// Async-signal-safe, as a handler needs it.
int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The first signal that ends the door sets the time the drains have.
void note_ending_signal_at(SignalState& s, int64_t at) {
  int64_t none = 0;
  s.ending_signal_ns.compare_exchange_strong(none, at);
}

void note_signal(int number) {
  SignalState& s = state();
  // A signal that another thread took is handed on to the main flow, so
  // that a system call blocking there returns at once (EINTR) and the
  // waiting point after it acts.
  if (s.installed.load() && !pthread_equal(pthread_self(), s.main_thread)) {
    const int saved_errno = errno;
    pthread_kill(s.main_thread, number);
    errno = saved_errno;
    return;
  }
  if (number == SIGHUP) {
    if (s.sighup_is_caller_hangup.load()) {
      s.caller_hangup_seen.store(true);
    } else {
      s.hangup_noted_ns.store(monotonic_ns());
      s.hangup_noted.store(true);
    }
  } else if (number == SIGWINCH) {
    s.resized.store(true);
  } else {
    note_ending_signal_at(s, monotonic_ns());
    s.end_requested.store(true);
  }
  wake_notify();
}

void on_crash(int number, siginfo_t* info, void* /*context*/) {
  restore_terminal_modes_after_crash();
  // Give the signal back to whoever had it before (the default action, or a
  // sanitizer's report). A fault returns and faults again; a signal that was
  // sent is sent once more and arrives when this handler returns.
  if (const struct sigaction* previous = state().previous(number); previous != nullptr)
    sigaction(number, previous, nullptr);
  if (info == nullptr || info->si_code <= 0)
    raise(number);
}

struct sigaction noting_action(int flags) {
  struct sigaction noting {};
  noting.sa_handler = note_signal;
  sigemptyset(&noting.sa_mask);
  noting.sa_flags = flags;
  return noting;
}

void install(int number, const struct sigaction& action) {
  SignalState& s = state();
  struct sigaction found {};
  sigaction(number, &action, &found);
  if (s.previous(number) == nullptr && s.replaced_count < s.replaced.size())
    s.replaced[s.replaced_count++] = {number, found};
}

}  // namespace

void signals_install() {
  SignalState& s = state();
  if (s.installed.exchange(true))
    return;
  wake_notify();  // creates the wake-up event now, outside any handler
  wake_wait(0);
  signals_ignore_broken_pipe();

  s.main_thread = pthread_self();
  // An ending signal cuts a blocking system call short instead of letting it
  // start again, so that a read, a write or an open that blocks never
  // outlives it; a resize lets the call go on.
  for (int number : ending_signals) install(number, noting_action(0));
  install(SIGWINCH, noting_action(SA_RESTART));

  struct sigaction ignoring {};
  ignoring.sa_handler = SIG_IGN;
  sigemptyset(&ignoring.sa_mask);
  for (int number : ignored_signals) install(number, ignoring);

  struct sigaction crashing {};
  crashing.sa_sigaction = on_crash;
  sigemptyset(&crashing.sa_mask);
  crashing.sa_flags = SA_SIGINFO;
  for (int number : crash_signals) install(number, crashing);
}

void signals_reset() {
  SignalState& s = state();
  for (std::size_t i = 0; i < s.replaced_count; ++i)
    sigaction(s.replaced[i].number, &s.replaced[i].previous, nullptr);
  s.replaced_count = 0;
  s.installed.store(false);
  s.end_requested.store(false);
  s.hangup_noted.store(false);
  s.sighup_is_caller_hangup.store(false);
  s.caller_hangup_seen.store(false);
  s.caller_hangup_taken.store(false);
  s.resized.store(false);
  s.ending_signal_ns.store(0);
  s.hangup_noted_ns.store(0);
  s.halting = false;
  s.console_hangup_check = nullptr;
}

void signals_ignore_broken_pipe() {
  if (!state().broken_pipe_ignored.exchange(true))
    signal(SIGPIPE, SIG_IGN);
}

void signals_halting() {
  SignalState& s = state();
  if (!s.installed.load())
    return;
  // The exit chain restores terminals and drains the port: a second signal
  // must not cut those calls short. It is still noted, and changes nothing.
  const struct sigaction restarting = noting_action(SA_RESTART);
  for (int number : ending_signals) sigaction(number, &restarting, nullptr);
}

void signal_service() {
  SignalState& s = state();
  const bool end = s.end_requested.exchange(false);
  bool hangup = s.hangup_noted.exchange(false);
  if (hangup && !end && s.console_hangup_check != nullptr && s.console_hangup_check())
    hangup = false;
  if (hangup)
    note_ending_signal_at(s, s.hangup_noted_ns.load());
  // While the exit chain runs already, a second signal changes nothing.
  if (s.halting || (!end && !hangup))
    return;
  // Waiting points passed while the exit chain runs leave it alone. (Tests
  // catch the halt; the guard then lets the next signal halt again.)
  struct HaltingGuard {
    bool& flag;
    ~HaltingGuard() { flag = false; }
  } guard{s.halting};
  s.halting = true;
  halt(0);
}

void signals_set_sighup_is_caller_hangup(bool is_caller_hangup) {
  state().sighup_is_caller_hangup.store(is_caller_hangup);
}

void signals_set_console_hangup_check(bool (*check)()) {
  state().console_hangup_check = check;
}

bool hangup_signal_seen() {
  return state().caller_hangup_seen.load();
}

bool take_hangup_signal() {
  SignalState& s = state();
  return s.caller_hangup_seen.load() && !s.caller_hangup_taken.exchange(true);
}

bool ending_on_signal() {
  return state().ending_signal_ns.load() != 0;
}

int signal_end_drain_ms_left() {
  const int64_t since = state().ending_signal_ns.load();
  if (since == 0)
    return -1;
  constexpr int64_t ns_per_ms = 1'000'000;
  const int64_t left = since + signal_end_drain_limit.count() * ns_per_ms - monotonic_ns();
  // Rounded up, so that a sleep of it reaches the end of the time.
  return left <= 0 ? 0 : static_cast<int>((left + ns_per_ms - 1) / ns_per_ms);
}

bool take_resize_signal() {
  return state().resized.exchange(false);
}

}  // namespace talok
