#include "platform/pc/interrupts.h"

#include "platform/pc/io_bus.h"
#include "platform/pc/machine.h"

namespace talok {

namespace {

InterruptSystem& state() {
  return machine().interrupts();
}

void bios_master_handler() {
  port_out(pic_port::master_command, ocw2::non_specific_eoi);
}
void bios_slave_handler() {
  port_out(pic_port::slave_command, ocw2::non_specific_eoi);
  port_out(pic_port::master_command, ocw2::non_specific_eoi);
}

// A handler runs with interrupts disabled; they are enabled again however
// it ends.
class RunningHandler {
 public:
  explicit RunningHandler(bool& disabled) : m_disabled(disabled) { m_disabled = true; }
  ~RunningHandler() { m_disabled = false; }
  RunningHandler(const RunningHandler&) = delete;
  RunningHandler& operator=(const RunningHandler&) = delete;

 private:
  bool& m_disabled;
};

// The acknowledge cycle and the handler of the vector it answers, with
// interrupts disabled.
void take_request(InterruptSystem& interrupts) {
  const int vector = interrupts.controllers().acknowledge_vector();
  if (vector < 0)
    return;
  if (InterruptHandler handler = interrupts.vector(static_cast<uint8_t>(vector)))
    handler();
}

}  // namespace

InterruptSystem::InterruptSystem() {
  install_bios_vectors();
}

void InterruptSystem::install_bios_vectors() {
  for (int irq = 0; irq < 16; ++irq) {
    m_vectors[vector_of_irq(irq)] = irq < 8 ? bios_master_handler : bios_slave_handler;
  }
}

void InterruptSystem::reset() {
  disabled() = false;
  m_vectors.fill(nullptr);
  install_bios_vectors();
  m_controllers.reset();
}

void cli() {
  state().disabled() = true;
}

void sti() {
  InterruptSystem& interrupts = state();
  InterruptControllers& controllers = interrupts.controllers();
  // Nearly every sti finds nothing waiting: one look then.
  if (controllers.interrupt_idle_while_disabled()) [[likely]] {
    interrupts.disabled() = false;
    return;
  }
  if (!interrupts.disabled())
    return;
  // A request raised while interrupts were disabled is taken at once, still
  // disabled, as the instruction after sti runs first on the PC.
  while (controllers.interrupt_pending()) take_request(interrupts);
  interrupts.disabled() = false;
}

bool interrupts_disabled() {
  return state().disabled();
}

InterruptHandler get_interrupt_vector(uint8_t number) {
  return state().vector(number);
}

void set_interrupt_vector(uint8_t number, InterruptHandler handler) {
  state().vector(number) = handler;
}

uint8_t vector_of_irq(int irq) {
  return static_cast<uint8_t>(irq < 8 ? master_vector_base + irq : slave_vector_base + irq - 8);
}

[[gnu::noinline]] void deliver_pending_interrupts() {
  InterruptSystem& interrupts = state();
  while (interrupts.controllers().interrupt_deliverable()) {
    RunningHandler running(interrupts.disabled());
    take_request(interrupts);
  }
}

InterruptControllers& interrupt_controllers() {
  return state().controllers();
}

}  // namespace talok
