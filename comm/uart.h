// The internal UART driver: an interrupt-driven driver for 8250-family UARTs
// (8250, 16450, or a 16550 without its FIFOs) on COM1 to COM4, programmed
// through their I/O registers. Its interrupt handler moves bytes between each
// open UART and the port's two rings; the main flow touches only the rings
// and a few status registers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/pc/com_ports.h"
#include "platform/pc/interrupts.h"

namespace talok {

namespace port_status_bit {
inline constexpr uint8_t rx_empty = 1 << 0;
inline constexpr uint8_t rx_full = 1 << 1;
inline constexpr uint8_t tx_empty = 1 << 2;
inline constexpr uint8_t tx_full = 1 << 3;
}  // namespace port_status_bit

// One port. The handler moves rx_head and tx_tail, the main flow rx_tail and
// tx_head; everything runs on the one flow, the handler between two bus
// accesses, so they are plain fields.
struct UartPort {
  uint16_t base = 0;
  uint8_t irq = 0;
  std::unique_ptr<uint8_t[]> rx_ring;
  std::unique_ptr<uint8_t[]> tx_ring;
  uint16_t rx_head = 0;
  uint16_t tx_head = 0;
  uint16_t rx_tail = 0;
  uint16_t tx_tail = 0;
  uint16_t rx_size = 0;
  uint16_t tx_size = 0;
  uint8_t port_status = port_status_bit::rx_empty | port_status_bit::tx_empty;
  bool is_open = false;
  // What the driver last wrote to the chip's IER while the port is open.
  uint8_t ier = 0;
};

inline constexpr int uart_irq_lines = 16;

struct UartDriverState {
  // As the program loads it: every port closed, at its default base and line.
  UartDriverState() {
    for (uint8_t port = 1; port <= port_count; ++port) {
      ports[port].base = com_bases[port];
      ports[port].irq = com_irqs[port];
    }
  }
  UartDriverState(const UartDriverState&) = delete;
  UartDriverState& operator=(const UartDriverState&) = delete;

  // Indexed by port number: element 0 is unused, 1 is COM1.
  std::array<UartPort, port_count + 1> ports;
  std::array<InterruptHandler, uart_irq_lines> saved_vectors{};
  uint8_t saved_ier = 0;
  bool irq_on_slave = false;
  // The open ports, in order of their numbers, as the handler serves them:
  // pointers into ports, so the state stays where it was built.
  std::array<UartPort*, port_count> open_ports{};
  uint8_t open_count = 0;
  // An open port's line is on the slave controller.
  bool open_port_on_slave = false;
};

UartDriverState& uart_driver();
// The base and line of every port (elements 1 to 4); port_set_addresses.
void uart_set_addresses(const std::array<uint16_t, port_count + 1>& bases,
                        const std::array<uint8_t, port_count + 1>& irqs);

// The interrupt line set for a port (0 for a port outside 1 to 4).
uint8_t uart_port_irq(uint8_t port);
bool uart_open(uint8_t port, uint16_t rx_size, uint16_t tx_size);
void uart_close(uint8_t port);
void uart_close_all();
void uart_set_line(uint8_t port, int32_t speed, uint8_t data_bits, char parity, uint8_t stop_bits);
void uart_purge(uint8_t port, char which);
void uart_drain(uint8_t port);
uint16_t uart_rx_count(uint8_t port);
// The port is open and its receive ring holds a byte.
bool uart_rx_waiting(uint8_t port);
uint8_t uart_read_char(uint8_t port);
void uart_write_char(uint8_t port, uint8_t ch);
bool uart_cts_low(uint8_t port);
bool uart_thr_busy(uint8_t port);
bool uart_carrier(uint8_t port);
void uart_interrupt_handler();

// The line settings as uart_set_line programs them.
uint16_t uart_divisor(int32_t speed);
uint8_t uart_line_control(uint8_t data_bits, char parity, uint8_t stop_bits);

}  // namespace talok
