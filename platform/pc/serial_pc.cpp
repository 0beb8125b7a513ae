#include "platform/pc/serial_pc.h"

#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic_8259.h"
#include "platform/pc/software_fossil.h"

namespace talok {

namespace {

struct SerialHardware {
  std::array<Uart8250, port_count + 1> uarts;
};

// The machine outlives every static of the program.
SerialHardware& hardware() {
  static SerialHardware& serial = *new SerialHardware;
  return serial;
}

void cable_all() {
  for (int port = 1; port <= port_count; ++port) {
    hardware().uarts[port].connect_line_on_first_use([port] { return host_line_shared(port); });
  }
}

void power_on() {
  line_dispatcher_set_hooks({deliver_pending_interrupts, [] {
                               if (interrupts_disabled())
                                 sti();
                             }});
  serial_hardware_install(com_bases, com_irqs);
  cable_all();
  software_fossil_install(fossil_presence_from_environment());
}

// Before the program runs, as the machine and its resident FOSSIL were there
// before the door.
[[maybe_unused]] const bool powered_on = (power_on(), true);

}  // namespace

void serial_hardware_install(const std::array<uint16_t, port_count + 1>& bases,
                             const std::array<uint8_t, port_count + 1>& irqs) {
  for (int port = 1; port <= port_count; ++port) io_bus().unmap(&hardware().uarts[port]);
  for (int port = 1; port <= port_count; ++port) {
    Uart8250& uart = hardware().uarts[port];
    uart.wire_interrupt(&interrupt_controllers(), irqs[port]);
    io_bus().map(bases[port], uart_register_count, &uart);
  }
}

Uart8250* serial_uart(int port) {
  if (port < 1 || port > port_count)
    return nullptr;
  return &hardware().uarts[port];
}

void serial_hardware_reset() {
  line_dispatcher_reset();
  for (int port = 1; port <= port_count; ++port) {
    hardware().uarts[port].disconnect_line();
    hardware().uarts[port].power_on_reset();
  }
  interrupts_reset();
  software_fossil_reset();
  power_on();
}

}  // namespace talok
