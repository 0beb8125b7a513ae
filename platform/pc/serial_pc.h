// The PC's serial side as the door finds it: a UART card per COM port, each
// at the address and interrupt line the door was told and cabled to its host
// line, and a FOSSIL driver resident on software interrupt 14h (unless
// TALOK_FOSSIL=off). At power-on the cards sit at the standard addresses.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc/com_ports.h"
#include "platform/pc/uart_8250.h"

namespace talok {

// Places COM1 to COM4 (elements 1 to 4) at their bases and lines. Two cards
// set to overlapping addresses: the lower COM number answers. A line above 15
// leaves the card's interrupt unconnected.
void serial_hardware_install(const std::array<uint16_t, port_count + 1>& bases,
                             const std::array<uint8_t, port_count + 1>& irqs);

// COM1 to COM4's device model; null for any other number.
Uart8250* serial_uart(int port);

// Tests: every card reset, at its standard address and line, its cable taken
// again from the host lines at first use; the interrupt state and the FOSSIL
// as at power-on.
void serial_hardware_reset();

}  // namespace talok
