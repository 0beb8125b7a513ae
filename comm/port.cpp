// The port layer: every line operation goes to the driver chosen at start-up.
#include "comm/port.h"

#include "comm/fossil.h"
#include "comm/uart.h"
#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/pc/serial_pc.h"
#include "platform/process/exit_chain.h"
#include "record/call_part.h"

namespace talok {

namespace {

constexpr uint8_t data_bits = 8;
constexpr char parity_none = 'N';
constexpr uint8_t stop_bits = 1;

PortLayerState& layer() {
  return CallPart<PortLayerState>::get();
}

bool on_fossil() {
  return layer().port_driver == PortDriver::fossil;
}

}  // namespace

PortLayerState& port_layer() {
  return layer();
}

void port_select_fossil() {
  layer().port_driver = PortDriver::fossil;
}
void port_select_internal() {
  layer().port_driver = PortDriver::internal_uart;
}

void port_default_addresses(std::array<uint16_t, port_count + 1>& bases,
                            std::array<uint8_t, port_count + 1>& irqs) {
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
  if (port < 1 || port > port_count)
    return name + " cannot carry the call: only COM1 to COM4 are ports";
  if (!on_fossil() && uart_port_irq(port) >= uart_irq_lines) {
    return name + " cannot carry the call: its IRQ " + std::to_string(uart_port_irq(port)) +
           " is above 15";
  }
  if (host_line(port) == nullptr) {
    if (std::string problem = host_line_problem(port); !problem.empty())
      return problem;
    return name + " cannot carry the call: its line (TALOK_COM" + std::to_string(port) +
           ") cannot be opened";
  }
  return {};
}

void port_open(uint8_t port) {
  PortLayerState& state = layer();
  state.current_port = port;
  if (!on_fossil()) {
    uart_close_all();
    state.port_open_ok = uart_open(port, state.rx_buffer_size, state.tx_buffer_size);
    return;
  }
  state.fossil_port = static_cast<uint16_t>(port - 1);
  if (state.fossil_already_active) {
    fossil_purge_output();
    fossil_purge_input();
    state.port_open_ok = true;
  } else {
    fossil_deinit();
    state.port_open_ok = fossil_init();
  }
}

void port_set_speed(int32_t speed) {
  if (!on_fossil()) {
    uart_set_line(layer().current_port, speed, data_bits, parity_none, stop_bits);
  } else if (!layer().fossil_already_active) {
    fossil_set_speed(speed);
  }
}

void port_send_char(uint8_t ch) {
  if (on_fossil()) {
    fossil_send(ch);
    return;
  }
  // Output is paced by the UART: a byte is queued only once CTS is up and
  // the holding register has taken the last one. A carrier lost meanwhile
  // ends the door.
  const uint8_t port = layer().current_port;
  while (uart_cts_low(port) || uart_thr_busy(port)) {
    if (!port_carrier())
      halt(0);
    line_wait();
  }
  uart_write_char(port, ch);
}

void port_receive_char(uint8_t& ch) {
  if (on_fossil()) {
    fossil_receive(ch);
  } else {
    ch = uart_read_char(layer().current_port);
  }
}

bool port_char_ready() {
  return on_fossil() ? fossil_char_ready() : uart_rx_count(layer().current_port) > 0;
}

bool port_carrier() {
  return on_fossil() ? fossil_carrier() : uart_carrier(layer().current_port);
}

void port_flush_output() {
  if (on_fossil()) {
    fossil_flush_output();
  } else {
    uart_drain(layer().current_port);
  }
}

void port_purge_output() {
  if (on_fossil()) {
    fossil_purge_output();
  } else {
    uart_purge(layer().current_port, 'O');
  }
}

void port_close(uint8_t port) {
  if (on_fossil()) {
    fossil_deinit();
  } else {
    uart_close(port);
  }
}

}  // namespace talok
