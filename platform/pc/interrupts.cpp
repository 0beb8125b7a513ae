#include "platform/pc/interrupts.h"

#include "platform/pc/io_bus.h"
#include "platform/pc/machine.h"

namespace talok {

namespace {

// Whether this flow holds the flag. The main flow and the dispatcher each
// keep their own.
thread_local bool holds_flag = false;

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

// A handler runs holding the flag; the flag is given back however it ends.
class RunningHandler {
 public:
  explicit RunningHandler(FlagLock& flag) : m_lock(flag) { holds_flag = true; }
  ~RunningHandler() { holds_flag = false; }
  RunningHandler(const RunningHandler&) = delete;
  RunningHandler& operator=(const RunningHandler&) = delete;

 private:
  std::lock_guard<FlagLock> m_lock;
};

// The acknowledge cycle and the handler of the vector it answers, with the
// flag held.
void take_request(InterruptSystem& interrupts) {
  if (const auto vector = interrupts.controllers().acknowledge()) {
    if (InterruptHandler handler = interrupts.vector(*vector).load(std::memory_order_acquire))
      handler();
  }
}

}  // namespace

InterruptSystem::InterruptSystem() {
  install_bios_vectors();
}

void InterruptSystem::install_bios_vectors() {
  for (int irq = 0; irq < 16; ++irq) {
    m_vectors[vector_of_irq(irq)].store(irq < 8 ? bios_master_handler : bios_slave_handler);
  }
}

void InterruptSystem::reset() {
  if (holds_flag) {
    holds_flag = false;
    m_flag.unlock();
  }
  for (auto& entry : m_vectors) entry.store(nullptr);
  install_bios_vectors();
  m_controllers.reset();
}

void cli() {
  if (holds_flag)
    return;
  state().flag().lock();
  holds_flag = true;
}

void sti() {
  if (!holds_flag)
    return;
  // A request raised while the flag was held is taken at once, before the
  // flag is given back: the handler runs in the hold this flow has.
  InterruptSystem& interrupts = state();
  while (interrupts.controllers().interrupt_pending()) take_request(interrupts);
  holds_flag = false;
  interrupts.flag().unlock();
  // One that another flow raised since.
  deliver_pending_interrupts();
}

bool interrupts_disabled() {
  return holds_flag;
}

InterruptHandler get_interrupt_vector(uint8_t number) {
  return state().vector(number).load(std::memory_order_acquire);
}

void set_interrupt_vector(uint8_t number, InterruptHandler handler) {
  state().vector(number).store(handler, std::memory_order_release);
}

uint8_t vector_of_irq(int irq) {
  return static_cast<uint8_t>(irq < 8 ? master_vector_base + irq : slave_vector_base + irq - 8);
}

void deliver_pending_interrupts() {
  InterruptSystem& interrupts = state();
  while (!holds_flag && interrupts.controllers().interrupt_pending()) {
    RunningHandler running(interrupts.flag());
    take_request(interrupts);
  }
}

InterruptControllers& interrupt_controllers() {
  return state().controllers();
}

}  // namespace talok
