// Software interrupts as the door calls them (intr), and the release of the
// processor that stands behind DOS's idle call, the multiplex release and the
// DESQview pause.
#pragma once

#include <array>
#include <functional>

#include "platform/pc/registers.h"

namespace talok {

using SoftwareInterrupt = void (*)(Registers&);

// The handlers of the software interrupts and the release's own count. The
// machine owns one; the functions below act on the current machine's.
struct SoftwareServices {
  std::array<SoftwareInterrupt, 256> handlers{};
  std::function<void()> release_hook;
  int releases_in_row = 0;
  long releases = 0;
};

// Calls the handler installed for the vector; an interrupt without one
// returns the registers unchanged.
void intr(uint8_t vector_number, Registers& regs);
// Installs a handler (the FOSSIL on 14h, the DOS and BIOS services).
void set_software_interrupt(uint8_t vector_number, SoftwareInterrupt handler);

enum class ReleaseKind { dos_idle, multiplex, desqview };

// Gives the processor back. Flushes the terminal view and the caller's line,
// passes the waiting point, and either yields or, on every tenth release in a
// row, sleeps until input arrives or the next second of the clock begins.
void release_processor(ReleaseKind kind);
// Input arrived (a key was taken): the next release starts a new row.
void release_note_activity();

// Tests replace the release with their own step (a scripted PC advances its
// clock or types the next key here). Empty: the host release.
void set_release_hook(std::function<void()> hook);
// Count of releases so far, for tests and benchmarks.
long releases_made();

}  // namespace talok
