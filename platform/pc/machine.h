// The PC as one object: its I/O bus, the processor's interrupts and the
// 8259s, the four serial cards, the resident FOSSIL, the software interrupts,
// the text screen, the keyboard and the device clock, and the host's lines
// and their dispatcher below them. Each device is built with the parts it
// works with (the loop, the registry, the device clock) and keeps them, so a
// machine that is not installed still runs on its own. The program builds
// one in main from the environment and installs it; tests, fuzz targets and
// benchmarks build their own. The free functions of the PC's headers (the
// door's port accesses and software interrupts, io_bus(), text_screen(),
// serial_uart(n), host_line(n), line_wait(), ...) reach the installed one
// through machine(), the one pointer installed for the PC and its lines.
#pragma once

#include <array>
#include <memory>

#include "platform/dos/clock.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/lines/line_registry.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/device_clock.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/serial_pc.h"
#include "platform/pc/software_fossil.h"
#include "platform/pc/text_screen.h"

namespace talok {

// What the machine reads from the environment at power-on: TALOK_FOSSIL
// ("off": no FOSSIL is resident; anything else, or unset: one is).
struct MachineSetup {
  FossilPresence fossil = FossilPresence::loaded;
};
MachineSetup machine_setup_from_environment();

class Machine {
 public:
  explicit Machine(MachineSetup setup = {});
  // Lets every line go; no longer the
  // current machine.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Back to power-on: every device as the board leaves it before it starts
  // a door, the lines forgotten (looked up again at first use), the
  // dispatcher stopped, no test's clock, keyboard or release step.
  // Only on the current machine.
  void reset();

  IoBus& bus() { return m_bus; }
  InterruptSystem& interrupts() { return m_interrupts; }
  // COM1 to COM4.
  SerialCard& serial_card(int port) { return *m_cards[static_cast<std::size_t>(port - 1)]; }
  SoftwareFossil& fossil() { return m_fossil; }
  SoftwareServices& services() { return m_services; }
  TextScreen& screen() { return m_screen; }
  KeySource* keyboard() const { return m_keyboard; }
  void set_keyboard(KeySource* source) { m_keyboard = source; }
  const DeviceClock& device_clock() const { return m_device_clock; }
  LineDispatcher& dispatcher() { return m_dispatcher; }
  LineRegistry& registry() { return m_registry; }

 private:
  void power_on();

  MachineSetup m_setup;
  HostDeviceClock m_device_clock;
  LineDispatcher m_dispatcher;
  // Its lines' output is pushed at the waiting points of the machine the
  // door runs on.
  LineRegistry m_registry{m_dispatcher, &host_lines_flush};
  IoBus m_bus;
  InterruptSystem m_interrupts;
  SoftwareServices m_services;
  std::array<std::unique_ptr<SerialCard>, port_count> m_cards;
  SoftwareFossil m_fossil;
  TextScreen m_screen;
  KeySource* m_keyboard = nullptr;
};

// The machine the free functions reach; null: none (a program without a
// machine has no PC to reach). Reached on every port access, so inline.
void install_machine(Machine* machine);
namespace machine_detail {
inline Machine* current = nullptr;
}  // namespace machine_detail
inline Machine& machine() {
  return *machine_detail::current;
}
bool machine_installed();
// The current machine back to power-on.
void machine_reset();

}  // namespace talok
