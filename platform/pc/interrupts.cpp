#include "platform/pc/interrupts.h"

#include <array>
#include <atomic>
#include <mutex>

#include "platform/pc/io_bus.h"
#include "platform/pc/pic_8259.h"

namespace talok {

namespace {

struct InterruptState {
  InterruptState() {
    io_bus().map(pic_port::master_command, 2, &controllers.master());
    io_bus().map(pic_port::slave_command, 2, &controllers.slave());
  }
  std::mutex flag;
  std::array<std::atomic<InterruptHandler>, 256> vectors{};
  InterruptControllers controllers;
};

// The machine outlives every static of the program.
InterruptState& state() {
  static InterruptState& interrupts = *new InterruptState;
  return interrupts;
}

// Whether this flow holds the flag. The main flow and the dispatcher each
// keep their own.
thread_local bool holds_flag = false;

void bios_master_handler() {
  port_out(pic_port::master_command, ocw2::non_specific_eoi);
}
void bios_slave_handler() {
  port_out(pic_port::slave_command, ocw2::non_specific_eoi);
  port_out(pic_port::master_command, ocw2::non_specific_eoi);
}

void install_bios_vectors() {
  for (int irq = 0; irq < 16; ++irq) {
    state().vectors[vector_of_irq(irq)].store(irq < 8 ? bios_master_handler : bios_slave_handler);
  }
}

// The PC as it comes out of the BIOS, before the program runs: controllers
// on the bus, default handlers in the table.
[[maybe_unused]] const bool bios_vectors_installed = (install_bios_vectors(), true);

// A handler runs holding the flag; the flag is given back however it ends.
class RunningHandler {
 public:
  explicit RunningHandler(std::mutex& flag) : m_lock(flag) { holds_flag = true; }
  ~RunningHandler() { holds_flag = false; }
  RunningHandler(const RunningHandler&) = delete;
  RunningHandler& operator=(const RunningHandler&) = delete;

 private:
  std::lock_guard<std::mutex> m_lock;
};

}  // namespace

void cli() {
  if (holds_flag)
    return;
  state().flag.lock();
  holds_flag = true;
}

void sti() {
  if (!holds_flag)
    return;
  holds_flag = false;
  state().flag.unlock();
  deliver_pending_interrupts();
}

bool interrupts_disabled() {
  return holds_flag;
}

InterruptHandler get_interrupt_vector(uint8_t number) {
  return state().vectors[number].load(std::memory_order_acquire);
}

void set_interrupt_vector(uint8_t number, InterruptHandler handler) {
  state().vectors[number].store(handler, std::memory_order_release);
}

uint8_t vector_of_irq(int irq) {
  return static_cast<uint8_t>(irq < 8 ? master_vector_base + irq : slave_vector_base + irq - 8);
}

void deliver_pending_interrupts() {
  InterruptState& interrupts = state();
  while (!holds_flag && interrupts.controllers.interrupt_pending()) {
    RunningHandler running(interrupts.flag);
    if (const auto vector = interrupts.controllers.acknowledge()) {
      if (InterruptHandler handler = get_interrupt_vector(*vector))
        handler();
    }
  }
}

InterruptControllers& interrupt_controllers() {
  return state().controllers;
}

void interrupts_reset() {
  if (holds_flag) {
    holds_flag = false;
    state().flag.unlock();
  }
  for (auto& vector : state().vectors) vector.store(nullptr);
  install_bios_vectors();
  state().controllers.reset();
}

}  // namespace talok
