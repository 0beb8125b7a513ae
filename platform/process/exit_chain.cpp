#include "platform/process/exit_chain.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/signals.h"

// A sanitized build checks for leaks at a halt too: _Exit skips the check
// LeakSanitizer otherwise makes when the process exits.
#if defined(__SANITIZE_ADDRESS__)
#define TALOK_LEAK_CHECK_AT_HALT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALOK_LEAK_CHECK_AT_HALT 1
#endif
#endif
#ifdef TALOK_LEAK_CHECK_AT_HALT
#include <sanitizer/lsan_interface.h>
#endif

namespace talok {

namespace {

// Set once by the platform's start; constant-initialised.
ErrorReporter run_error_reporter = nullptr;

struct ExitChainState {
  ExitProc procedure = nullptr;
  std::vector<std::function<void()>> shutdown_steps;
  bool halt_throws = false;
  int exit_code = 0;
};

ExitChainState& state() {
  static ExitChainState chain;
  return chain;
}

void run_chain() {
  // A procedure that halts again while the chain runs goes on with the rest
  // of the chain instead of starting it over.
  while (ExitProc procedure = state().procedure) {
    state().procedure = nullptr;
    procedure();
  }
}

}  // namespace

ExitProc exit_proc() {
  return state().procedure;
}
void set_exit_proc(ExitProc procedure) {
  state().procedure = procedure;
}

void add_shutdown_step(std::function<void()> step) {
  state().shutdown_steps.push_back(std::move(step));
}

void run_shutdown_steps() {
  auto& steps = state().shutdown_steps;
  while (!steps.empty()) {
    auto step = std::move(steps.back());
    steps.pop_back();
    step();
  }
}

void halt(int exit_code) {
  state().exit_code = exit_code;
  signals_halting();
  // A halt from inside the chain or a shutdown step (a carrier lost while the
  // port drains, say) goes on with what is left of both: every procedure and
  // step is taken off before it runs, so none runs twice and none is skipped.
  run_chain();
  run_shutdown_steps();
  if (state().halt_throws)
    throw Halted{exit_code};
  std::fflush(nullptr);
#ifdef TALOK_LEAK_CHECK_AT_HALT
  // What main's frame and the statics hold is still reachable here; a leak
  // found ends the process with LeakSanitizer's own exit code.
  __lsan_do_leak_check();
#endif
  std::_Exit(exit_code);
}

int halt_exit_code() {
  return state().exit_code;
}

void set_run_error_reporter(ErrorReporter reporter) {
  run_error_reporter = reporter;
}

void run_error(int code, std::string_view detail) {
  const std::string report = "Runtime error " + std::to_string(code) + ".";
  if (run_error_reporter != nullptr) {
    run_error_reporter(report);
    if (!detail.empty())
      run_error_reporter(detail);
  }
  halt(code);
}

void set_halt_throws(bool throws) {
  state().halt_throws = throws;
}

void exit_chain_reset() {
  state().procedure = nullptr;
  state().shutdown_steps.clear();
}

}  // namespace talok
