// The FOSSIL driver resident on software interrupt 14h: functions 00h to 0Ah
// over the host lines of COM1 to COM4 (DX = 0 to 3). With none loaded
// (TALOK_FOSSIL=off) the interrupt answers as the BIOS serial services do:
// function 04h returns without the signature, AX as it went in; 00h to 03h
// serve the line; the FOSSIL's own functions do nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/fossil_calls.h"
#include "platform/pc/registers.h"

namespace talok {

enum class FossilPresence : uint8_t { loaded, none };

class LineRegistry;

// The resident driver's state: whether it is loaded and its four ports, on
// the lines of a registry, attached to a loop. The machine owns one; the
// functions below act on the current machine's. It is reached on every
// call, so it lies in the machine itself.
class SoftwareFossil {
 public:
  SoftwareFossil(LineDispatcher& loop, LineRegistry& lines) : m_state(loop, lines) {}
  SoftwareFossil(const SoftwareFossil&) = delete;
  SoftwareFossil& operator=(const SoftwareFossil&) = delete;

  void set_presence(FossilPresence presence) { m_state.set_presence(presence); }
  // Every port closed and its line let go (software_fossil_reset on this
  // one).
  void reset();

  // The FOSSIL keeps no buffers of its own: the host line's are its
  // buffers, and the dispatcher keeps them filled and emptied.
  class PortLine : public LineClient {
   public:
    void line_event() override {}
    std::shared_ptr<HostLine> line;
    bool attached = false;
    bool initialised = false;
  };

  struct State {
    State(LineDispatcher& its_loop, LineRegistry& its_lines) : loop(its_loop), lines(its_lines) {}
    LineDispatcher& loop;
    LineRegistry& lines;
    void set_presence(FossilPresence its_presence) {
      presence = its_presence;
      always_set = presence == FossilPresence::loaded ? fossil_status::always_set : 0;
    }
    FossilPresence presence = FossilPresence::loaded;
    // The modem status bit a FOSSIL always sets and the BIOS does not, kept
    // with the presence for the status of every byte.
    uint8_t always_set = fossil_status::always_set;
    std::array<PortLine, port_count> ports;
    // Calls since the FOSSIL last gave the loop a look.
    uint8_t calls_since_look = 0;
  };
  State& state() { return m_state; }

 private:
  State m_state;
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
