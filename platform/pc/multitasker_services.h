// Software interrupts as the door calls them (intr), and the release of the
// processor that stands behind DOS's idle call, the multiplex release and the
// DESQview pause.
#pragma once

#include <array>
#include <functional>

#include "platform/pc/registers.h"

namespace talok {

using SoftwareInterrupt = void (*)(Registers&);

// Calls the handler installed for the vector; an interrupt without one
// returns the registers unchanged.
void intr(uint8_t vector_number, Registers& regs);
// Installs a handler (the FOSSIL on 14h, the DOS and BIOS services).
void set_software_interrupt(uint8_t vector_number, SoftwareInterrupt handler);

enum class ReleaseKind { dos_idle, multiplex, desqview };

// The key wait's sleep limits (release_set_sleep_limit below).
inline constexpr int release_until_input = -1;
inline constexpr int release_longest_sleep_ms = 60000;

// The handlers of the software interrupts and the release's own state. The
// machine owns one; the functions below act on the current machine's.
struct SoftwareServices {
  std::array<SoftwareInterrupt, 256> handlers{};
  std::function<void()> release_hook;
  int releases_in_row = 0;
  long releases = 0;
  bool limit_set = false;
  int limit_ms = release_until_input;
  bool ticking = false;
  bool heap_released = false;
};

// Gives the processor back. Passes the waiting point (where the terminal
// view and the caller's line are flushed) and, on every tenth
// release in a row, sleeps until input arrives (a key, a hang-up, a signal:
// whatever wakes the main flow) or the sleep's limit; the other nine return
// at once. The limit is the one the key wait set for this release, else the
// next tick; while a sysop's view is shown, the sleep ends at the next tick
// at the latest. A tick comes once a second, at an offset within the second
// that is this process's own, so that the doors of a machine do not all wake
// in the same millisecond.
void release_processor(ReleaseKind kind);
// The key wait's limit for the next release's sleep: in milliseconds from
// now, or release_until_input for none (the door has no deadline before a
// key comes). Taken by that release only; at most a minute, so that a jump
// of the time of day the door counts by is seen within one.
void release_set_sleep_limit(int milliseconds);
// The waiting point of a key wait as it begins: what the door wrote before
// it asks for a key (a prompt, the echo of the last key) reaches the caller
// and the view now, not at the wait's first release a hundred passes on. The
// caller's line stays with the main flow, as in a release.
void key_wait_waiting_point();
// A sysop's view is shown (the status row must count every second) or not.
void release_set_ticking(bool ticking);
// Input arrived (a key was taken): the next release starts a new row.
void release_note_activity();

// Tests replace the release with their own step (a scripted PC advances its
// clock or types the next key here). Empty: the host release.
void set_release_hook(std::function<void()> hook);
// Count of releases so far, for tests and benchmarks.
long releases_made();

}  // namespace talok
