// The port layer: every line operation goes to the driver chosen at start-up.
#include "comm/port.h"

#include "comm/fossil.h"
#include "comm/uart.h"
#include "comm/uart_port.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/serial_pc.h"

namespace talok {

namespace {

// Constant initialisation makes both drivers ready before any static constructor runs, so a
// PortLayerState can take their address at any time.
constinit InternalUartPort internal_uart_port;
constinit FossilPort fossil_port;

// Both fields change together, since driver must stay the object that port_driver names.
void choose(PortDriver chosen) {
  PortLayerState& state = port_layer();
  state.port_driver = chosen;
  state.driver = &port_driver_for(chosen);
}

}  // namespace

Port& port_driver_for(PortDriver driver) {
  if (driver == PortDriver::fossil)
    return fossil_port;
  return internal_uart_port;
}

void port_select_fossil() {
  choose(PortDriver::fossil);
}
void port_select_internal() {
  choose(PortDriver::internal_uart);
}

void port_default_addresses(std::array<uint16_t, port_count + 1>& bases,
                            std::array<uint8_t, port_count + 1>& irqs) {
  // The arrays are indexed by port number from 1, and slot 0 is left as the caller had it.
  for (int port = 1; port <= port_count; ++port) {
    bases[port] = com_bases[port];
    irqs[port] = com_irqs[port];
  }
}

void port_set_addresses(const std::array<uint16_t, port_count + 1>& bases,
                        const std::array<uint8_t, port_count + 1>& irqs) {
  uart_set_addresses(bases, irqs);
  // The serial cards of this PC sit where the door was told they are.
  serial_hardware_install(bases, irqs);
}

std::string port_open_problem(uint8_t port) {
  const std::string name = "COM" + std::to_string(port);
  // The range comes first, so the driver and the line lookup below are asked only about ports 1 to
  // 4; port 5 is refused here.
  if (port < 1 || port > port_count)
    return name + " cannot carry the call: only COM1 to COM4 are ports";
  if (std::string problem = port_layer().driver->open_problem(port); !problem.empty())
    return problem;
  if (host_line(port) == nullptr) {
    if (std::string problem = host_line_problem(port); !problem.empty())
      return problem;
    return name + " cannot carry the call: its line (TALOK_COM" + std::to_string(port) +
           ") cannot be opened";
  }
  return {};
}

// The port is recorded even when the driver refuses it; the outcome is not returned but kept in
// port_open_ok.
void port_open(uint8_t port) {
  PortLayerState& state = port_layer();
  state.current_port = port;
  state.port_open_ok = state.driver->open(port);
}

}  // namespace talok
