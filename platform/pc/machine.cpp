#include "platform/pc/machine.h"

#include <cstdlib>
#include <string_view>

#include "platform/lines/host_line.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/pc_services.h"
#include "platform/pc/pic_8259.h"
#include "platform/pc/registers.h"
#include "platform/pc/uart_registers.h"
#include "platform/process/signals.h"
#include "platform/process/wake.h"

namespace talok {

MachineSetup machine_setup_from_environment() {
  MachineSetup setup;
  setup.fossil = fossil_presence_from_environment();
  return setup;
}

Machine::Machine(MachineSetup setup) : m_setup(setup), m_fossil(m_dispatcher, m_registry) {
  for (auto& card : m_cards) card = std::make_unique<SerialCard>(m_dispatcher, m_device_clock);
  m_bus.map(pic_port::master_command, 2, &m_interrupts.controllers().master());
  m_bus.map(pic_port::slave_command, 2, &m_interrupts.controllers().slave());
  power_on();
}

Machine::~Machine() {
  // The devices hold this machine's loop, whichever is installed.
  m_dispatcher.reset();
  m_fossil.reset();
  for (auto& card : m_cards) card->uart().disconnect_line();
  if (machine_detail::current == this)
    install_machine(nullptr);
}

// Everything a board finds in the PC before it starts a door; it acts on the
// machine's own parts, so that a machine powers on before it is installed.
void Machine::power_on() {
  signals_ignore_broken_pipe();
  m_dispatcher.set_hooks({deliver_pending_interrupts});
  for (int port = 1; port <= port_count; ++port) {
    SerialCard& card = serial_card(port);
    m_bus.unmap(&card);
    card.set_line_source([this, port] { return m_registry.line(port); });
    card.power_on();
  }
  for (int port = 1; port <= port_count; ++port) {
    SerialCard& card = serial_card(port);
    card.wire_interrupt(&m_interrupts.controllers(), com_irqs[port]);
    m_bus.map(com_bases[port], uart_register_count, &card);
  }
  m_fossil.set_presence(m_setup.fossil);
  // The BIOS, DOS and the resident FOSSIL answer their interrupts.
  install_pc_services(m_services);
  m_services.handlers[vector::serial_fossil] = &software_fossil_interrupt;
}

void Machine::reset() {
  m_dispatcher.reset();
  m_dispatcher.set_step_mode(false);
  m_dispatcher.set_line_wait_hook({});
  m_fossil.reset();
  m_registry.reset();
  m_interrupts.reset();
  m_services = SoftwareServices{};
  m_screen.reset();
  m_keyboard = nullptr;
  set_clock(nullptr);
  power_on();
}

namespace {

// A delay of the DOS room sleeps in the loop of the machine the door runs on.
bool machine_loop_wait(int timeout_ms) {
  return machine().dispatcher().main_wait(timeout_ms);
}

}  // namespace

void install_machine(Machine* machine) {
  machine_detail::current = machine;
  set_loop_wait(machine != nullptr ? &machine_loop_wait : nullptr);
}

bool machine_installed() {
  return machine_detail::current != nullptr;
}

void machine_reset() {
  machine_detail::current->reset();
}

}  // namespace talok
