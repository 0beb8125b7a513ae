// The processor's interrupt flag and vector table, and the delivery of the
// hardware interrupts that the 8259s raise.
//
// Everything runs on the main flow, as on a PC with one processor. `cli`
// clears the flag's "enabled" state unless it is clear already, `sti` sets
// it again, so sections do not nest. A handler runs only while interrupts
// are enabled, and with them disabled throughout. An interrupt is delivered
// right after the bus access or event-loop round that raised it, or after
// the `sti` that enables interrupts again.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc/pic_8259.h"

namespace talok {

using InterruptHandler = void (*)();

// The processor's flag and vector table, and the pair of controllers whose
// requests it takes. The machine owns one; the functions below act on the
// current machine's.
class InterruptSystem {
 public:
  InterruptSystem();
  InterruptSystem(const InterruptSystem&) = delete;
  InterruptSystem& operator=(const InterruptSystem&) = delete;

  // As out of the BIOS: interrupts enabled, default handlers in the table,
  // the controllers reset.
  void reset();

  InterruptControllers& controllers() { return m_controllers; }
  // Interrupts are disabled (cli, or a handler running).
  bool& disabled() { return m_controllers.processor_disabled(); }
  InterruptHandler& vector(uint8_t number) { return m_vectors[number]; }

 private:
  void install_bios_vectors();

  std::array<InterruptHandler, 256> m_vectors{};
  InterruptControllers m_controllers;
};

void cli();
void sti();
// Interrupts are disabled.
bool interrupts_disabled();

// Vector table entries 0 to 255. The hardware lines start out with the
// BIOS's handler, which only ends the interrupt at the controllers.
InterruptHandler get_interrupt_vector(uint8_t number);
void set_interrupt_vector(uint8_t number, InterruptHandler handler);
// The vector of hardware line 0 to 15.
uint8_t vector_of_irq(int irq);

// Runs the handlers of the requests waiting at the controllers, when
// interrupts are enabled. Cheap when nothing waits.
void deliver_pending_interrupts();

// The controllers whose requests are delivered.
InterruptControllers& interrupt_controllers();

}  // namespace talok
