// The processor's interrupt flag and vector table, and the delivery of the
// hardware interrupts that the 8259s raise.
//
// The flag is a lock. `cli` takes it unless the flow already holds it, `sti`
// gives it back, so sections do not nest, as on the PC. A handler runs only
// on a flow that holds the flag, and it holds it throughout; the dispatcher
// thread waits for the flag before it runs one. An interrupt that the main
// flow's own access raised is delivered on the main flow right after that
// access, or after the `sti` that frees the flag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/pc/pic_8259.h"
#include "platform/process/short_lock.h"

namespace talok {

using InterruptHandler = void (*)();

// The flag's lock: one atomic operation each way while no other flow wants
// it, as on nearly every byte a driver sends.
using FlagLock = ShortLock;

// The processor's flag and vector table, and the pair of controllers whose
// requests it takes. The machine owns one; the functions below act on the
// current machine's.
class InterruptSystem {
 public:
  InterruptSystem();
  InterruptSystem(const InterruptSystem&) = delete;
  InterruptSystem& operator=(const InterruptSystem&) = delete;

  // As out of the BIOS: the flag free (given back if the calling flow holds
  // it), default handlers in the table, the controllers reset.
  void reset();

  InterruptControllers& controllers() { return m_controllers; }
  FlagLock& flag() { return m_flag; }
  std::atomic<InterruptHandler>& vector(uint8_t number) { return m_vectors[number]; }

 private:
  void install_bios_vectors();

  FlagLock m_flag;
  std::array<std::atomic<InterruptHandler>, 256> m_vectors{};
  InterruptControllers m_controllers;
};

void cli();
void sti();
// The calling flow holds the flag (interrupts disabled for it).
bool interrupts_disabled();

// Vector table entries 0 to 255. The hardware lines start out with the
// BIOS's handler, which only ends the interrupt at the controllers.
InterruptHandler get_interrupt_vector(uint8_t number);
void set_interrupt_vector(uint8_t number, InterruptHandler handler);
// The vector of hardware line 0 to 15.
uint8_t vector_of_irq(int irq);

// Runs the handlers of the requests waiting at the controllers, when the
// calling flow may take the flag. Cheap when nothing waits.
void deliver_pending_interrupts();

// The controllers whose requests are delivered.
InterruptControllers& interrupt_controllers();

}  // namespace talok
