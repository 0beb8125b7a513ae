#include "comm/uart_port.h"

#include "comm/uart.h"
#include "platform/pc/machine_lines.h"
#include "platform/process/exit_chain.h"

namespace talok {

namespace {

constexpr uint8_t data_bits = 8;
constexpr char parity_none = 'N';
constexpr uint8_t stop_bits = 1;

uint8_t current_port() {
  return port_layer().current_port;
}

bool may_send(uint8_t port) {
  return !uart_cts_low(port) && !uart_thr_busy(port);
}

// Out of the send, which runs for every byte: the send stays small enough to
// cost no more than the driver's own calls.
[[gnu::noinline]] void wait_to_send(uint8_t port) {
  do {
    if (!uart_carrier(port))
      halt(0);
    line_wait();
  } while (!may_send(port));
}

}  // namespace

std::string InternalUartPort::open_problem(uint8_t port) const {
  if (uart_port_irq(port) >= uart_irq_lines) {
    return "COM" + std::to_string(port) + " cannot carry the call: its IRQ " +
           std::to_string(uart_port_irq(port)) + " is above 15";
  }
  return {};
}

bool InternalUartPort::open(uint8_t port) {
  uart_close_all();
  const PortLayerState& state = port_layer();
  return uart_open(port, state.rx_buffer_size, state.tx_buffer_size);
}

void InternalUartPort::set_speed(int32_t speed) {
  uart_set_line(current_port(), speed, data_bits, parity_none, stop_bits);
}

[[gnu::flatten]] void InternalUartPort::send_char(uint8_t ch) {
  // Output is paced by the UART: a byte is queued only once CTS is up and
  // the holding register has taken the last one. A carrier lost meanwhile
  // ends the door.
  const uint8_t port = current_port();
  if (!may_send(port)) [[unlikely]]
    wait_to_send(port);
  uart_write_char(port, ch);
}

void InternalUartPort::receive_char(uint8_t& ch) {
  ch = uart_read_char(current_port());
}

bool InternalUartPort::char_ready() {
  return uart_rx_waiting(current_port());
}

bool InternalUartPort::carrier() {
  return uart_carrier(current_port());
}

void InternalUartPort::flush_output() {
  uart_drain(current_port());
}

void InternalUartPort::purge_output() {
  uart_purge(current_port(), 'O');
}

void InternalUartPort::close(uint8_t port) {
  uart_close(port);
}

}  // namespace talok
