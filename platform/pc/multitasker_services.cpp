#include "platform/pc/multitasker_services.h"

#include <sched.h>

#include <chrono>

#include "platform/pc/machine.h"
#include "platform/process/wake.h"

namespace talok {

namespace {

SoftwareServices& state() {
  return machine().services();
}

// Sleeps until input or until just after the next second of the wall clock
// begins, so that the status row, drawn after such a sleep, counts every second.
int ms_to_next_second() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return static_cast<int>(1000 - ms % 1000) + 2;
}

constexpr int releases_per_sleep = 10;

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
    return;
  }
  service_waiting_point();
  if (++release.releases_in_row >= releases_per_sleep) {
    release.releases_in_row = 0;
    wake_wait(ms_to_next_second());
    service_waiting_point();
  } else {
    sched_yield();
  }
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
