// The FOSSIL driver resident on software interrupt 14h: functions 00h to 0Ah
// over the host lines of COM1 to COM4 (DX = 0 to 3). With none loaded
// (TALOK_FOSSIL=off) the interrupt answers as the BIOS serial services do:
// function 04h returns without the signature, AX as it went in; 00h to 03h
// serve the line; the FOSSIL's own functions do nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pc/fossil_calls.h"
#include "platform/pc/registers.h"

namespace talok {

enum class FossilPresence : uint8_t { loaded, none };

class LineDispatcher;
class LineRegistry;

// The resident driver's state: whether it is loaded and its four ports, on
// the lines of a registry, attached to a loop. The machine owns one; the
// functions below act on the current machine's.
class SoftwareFossil {
 public:
  SoftwareFossil(LineDispatcher& loop, LineRegistry& lines);
  ~SoftwareFossil();
  SoftwareFossil(const SoftwareFossil&) = delete;
  SoftwareFossil& operator=(const SoftwareFossil&) = delete;

  void set_presence(FossilPresence presence);
  // Every port closed and its line let go (software_fossil_reset on this
  // one).
  void reset();

  struct State;
  State& state() { return *m_state; }

 private:
  std::unique_ptr<State> m_state;
};

// TALOK_FOSSIL: "off" means none is loaded; anything else, or unset, loaded.
FossilPresence fossil_presence_from_environment();
// Puts the handler on vector 14h.
void software_fossil_install(FossilPresence presence);
// The interrupt's entry.
void software_fossil_interrupt(Registers& regs);
// Every port closed and its line let go.
void software_fossil_reset();

}  // namespace talok
