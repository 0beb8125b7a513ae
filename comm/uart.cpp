#include "comm/uart.h"

#include <initializer_list>
#include <new>

#include "platform/dos/short_str.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/pic_8259.h"
#include "platform/pc/uart_registers.h"
#include "platform/process/exit_chain.h"
#include "record/call_part.h"

namespace talok {

namespace {

namespace psb = port_status_bit;

// The transmitter-empty interrupt is left out because there is nothing to send yet;
// uart_write_char enables it when a byte is queued.
constexpr uint8_t ier_at_open =
    ier::received_data_available | ier::receiver_line_status | ier::modem_status;
// On a PC, OUT2 connects the UART's interrupt output to the interrupt controller, so without it
// the handler would not be called.
constexpr uint8_t mcr_at_open = mcr::dtr | mcr::rts | mcr::out2;
constexpr int32_t slowest_speed = 300;
constexpr int32_t fastest_speed = uart_base_rate;
constexpr int highest_master_irq = 7;

// The call's driver. The handler it hooks may still run while the program's
// statics are destroyed: the call object in main's frame outlives them, as a
// halt leaves that frame in place.
UartDriverState& driver() {
  return CallPart<UartDriverState>::get();
}

bool in_range(uint8_t port) {
  return port >= 1 && port <= port_count;
}

UartPort* open_port(uint8_t port) {
  if (!in_range(port))
    return nullptr;
  UartPort& p = driver().ports[port];
  return p.is_open ? &p : nullptr;
}

uint8_t in(const UartPort& p, UartRegister reg) {
  return port_in(uart_port(p.base, reg));
}
void out(const UartPort& p, UartRegister reg, uint8_t value) {
  port_out(uart_port(p.base, reg), value);
}

// The short pause a driver leaves between reading and writing a register of
// a slow UART; the device model needs none.
void io_pause() {}

// Every change of port_status is made with interrupts disabled, the
// handler's included, so that no handler runs in the middle of one.
void set_status(UartPort& p, uint8_t bits) {
  p.port_status |= bits;
}
void clear_status(UartPort& p, uint8_t bits) {
  p.port_status &= static_cast<uint8_t>(~bits);
}
bool has_status(const UartPort& p, uint8_t bits) {
  return (p.port_status & bits) != 0;
}

std::size_t tx_count(const UartPort& p) {
  const uint8_t status = p.port_status;
  if ((status & psb::tx_full) != 0)
    return p.tx_size;
  if ((status & psb::tx_empty) != 0)
    return 0;
  return (p.tx_head + p.tx_size - p.tx_tail) % p.tx_size;
}

// Both indices are advanced before the slot is used, so each names the last slot written or read.
// In a ring of 2048, index 2047 is followed by 0.
uint16_t advance(uint16_t index, uint16_t size) {
  ++index;
  return index >= size ? 0 : index;
}

// Another open port hooks the same line.
bool line_shared(uint8_t port) {
  const UartDriverState& d = driver();
  for (uint8_t other = 1; other <= port_count; ++other) {
    if (other != port && d.ports[other].is_open && d.ports[other].irq == d.ports[port].irq) {
      return true;
    }
  }
  return false;
}

void read_and_discard(const UartPort& p, std::initializer_list<UartRegister> regs) {
  for (UartRegister reg : regs) in(p, reg);
}

// The driver keeps the value it last wrote to IER, as the chip gives back
// what it was given: each byte sent switches the THRE interrupt on and off
// again, and a read of IER each time would double the accesses. A write that
// changes nothing is left out, as the chip would ignore it.
void set_ier_bits(UartPort& p, uint8_t bits, bool on) {
  const uint8_t value =
      on ? static_cast<uint8_t>(p.ier | bits) : static_cast<uint8_t>(p.ier & ~bits);
  if (value == p.ier)
    return;
  p.ier = value;
  out(p, UartRegister::ier, value);
}

void purge_receive(UartPort& p) {
  p.rx_head = 0;
  p.rx_tail = 0;
  set_status(p, psb::rx_empty);
  clear_status(p, psb::rx_full);
  read_and_discard(
      p, {UartRegister::msr, UartRegister::lsr, UartRegister::rbr_thr, UartRegister::iir_fcr});
}

void purge_transmit(UartPort& p) {
  p.tx_head = 0;
  p.tx_tail = 0;
  set_status(p, psb::tx_empty);
  clear_status(p, psb::tx_full);
  read_and_discard(p, {UartRegister::iir_fcr, UartRegister::msr, UartRegister::lsr});
}

// Takes 'I' for input, 'O' for output or 'B' for both, in either case; another letter does
// nothing. Callers disable interrupts first, as the handler uses the same indices and flags.
void purge(UartPort& p, char which) {
  const char letter = ascii_upper(which);
  if (letter == 'I' || letter == 'B')
    purge_receive(p);
  if (letter == 'O' || letter == 'B')
    purge_transmit(p);
}

// The open ports in order, and whether one's line is on the slave (which
// needs its own end of interrupt as well as the master's). Kept with every
// open, close and change of lines, as the handler asks at every interrupt.
void note_open_lines(UartDriverState& d) {
  d.open_port_on_slave = false;
  d.open_count = 0;
  for (uint8_t port = 1; port <= port_count; ++port) {
    if (!d.ports[port].is_open)
      continue;
    d.open_ports[d.open_count++] = &d.ports[port];
    if (d.ports[port].irq > highest_master_irq)
      d.open_port_on_slave = true;
  }
}

void end_of_interrupt(const UartDriverState& d) {
  port_out(pic_port::master_command, ocw2::non_specific_eoi);
  if (d.irq_on_slave || d.open_port_on_slave) {
    port_out(pic_port::slave_command, ocw2::non_specific_eoi);
  }
}

// Switching the THRE interrupt off and on again raises it anew when one was
// lost while bytes still wait in the ring.
void transmitter_kick(const UartPort& p) {
  const uint8_t value = in(p, UartRegister::ier);
  out(p, UartRegister::ier, static_cast<uint8_t>(value & ~ier::thr_empty));
  io_pause();
  out(p, UartRegister::ier, value);
}

// Reading MSR clears the modem status cause. The transmitter interrupt is then set to match the
// ring: on while bytes wait, off once it is empty. send_next_byte ends here for that second
// effect.
void modem_status_step(UartPort& p) {
  in(p, UartRegister::msr);
  set_ier_bits(p, ier::thr_empty, !has_status(p, psb::tx_empty));
}

void receive_byte(UartPort& p) {
  const uint8_t byte = in(p, UartRegister::rbr_thr);
  clear_status(p, psb::rx_empty);
  if (!has_status(p, psb::rx_full)) {
    const uint16_t head = advance(p.rx_head, p.rx_size);
    p.rx_ring[head] = byte;
    p.rx_head = head;
    if (head == p.rx_tail)
      set_status(p, psb::rx_full);
  }
  transmitter_kick(p);
}

// The transmitter is switched off before the ring's last byte goes into
// THR, so that the THR it empties raises no interrupt only to withdraw it;
// while bytes remain the interrupt stays on as it is. A modem status change
// is served as its own cause, in the same pass of the handler.
void send_next_byte(UartPort& p) {
  clear_status(p, psb::tx_full);
  if (has_status(p, psb::tx_empty)) {
    set_ier_bits(p, ier::thr_empty, false);
    return;
  }
  const uint16_t tail = advance(p.tx_tail, p.tx_size);
  const uint8_t byte = p.tx_ring[tail];
  p.tx_tail = tail;
  if (tail == p.tx_head) {
    set_status(p, psb::tx_empty);
    set_ier_bits(p, ier::thr_empty, false);
  }
  out(p, UartRegister::rbr_thr, byte);
}

// Serves one pending cause of one port; false when no open port has one.
bool serve_one(UartDriverState& d) {
  for (uint8_t index = 0; index < d.open_count; ++index) {
    UartPort& p = *d.open_ports[index];
    const uint8_t id = in(p, UartRegister::iir_fcr);
    if ((id & iir::no_interrupt_pending) != 0)
      continue;
    // Bits 3, 6 and 7 belong to a 16550's FIFOs (a character time-out
    // reads as received data); the two identification bits name every cause
    // this handler serves.
    switch (id & iir::id_mask) {
      case iir::receiver_line_status:
        in(p, UartRegister::lsr);
        transmitter_kick(p);
        break;
      case iir::received_data:
        receive_byte(p);
        break;
      case iir::thr_empty:
        send_next_byte(p);
        break;
      default:
        modem_status_step(p);
        break;
    }
    return true;
  }
  return false;
}

}  // namespace

UartDriverState& uart_driver() {
  return driver();
}

void uart_reset() {
  UartDriverState& d = driver();
  for (uint8_t port = 1; port <= port_count; ++port) {
    UartPort& p = d.ports[port];
    p.is_open = false;
    p.base = com_bases[port];
    p.irq = com_irqs[port];
    p.rx_ring.reset();
    p.tx_ring.reset();
    p.rx_head = 0;
    p.tx_head = 0;
    p.rx_tail = 0;
    p.tx_tail = 0;
    p.rx_size = 0;
    p.tx_size = 0;
    p.port_status = psb::rx_empty | psb::tx_empty;
  }
  d.saved_vectors.fill(nullptr);
  d.saved_ier = 0;
  d.irq_on_slave = false;
  note_open_lines(d);
}

void uart_set_addresses(const std::array<uint16_t, port_count + 1>& bases,
                        const std::array<uint8_t, port_count + 1>& irqs) {
  for (uint8_t port = 1; port <= port_count; ++port) {
    driver().ports[port].base = bases[port];
    driver().ports[port].irq = irqs[port];
  }
  note_open_lines(driver());
}

uint8_t uart_port_irq(uint8_t port) {
  return in_range(port) ? driver().ports[port].irq : 0;
}

bool uart_open(uint8_t port, uint16_t rx_size, uint16_t tx_size) {
  UartDriverState& d = driver();
  d.irq_on_slave = false;
  if (!in_range(port) || d.ports[port].is_open)
    return false;
  UartPort& p = d.ports[port];
  // A line above 15 has no vector to hook, and a ring of no bytes cannot
  // hold one: such a port is refused as an unknown one is.
  if (p.irq >= uart_irq_lines || rx_size == 0 || tx_size == 0)
    return false;

  cli();
  d.saved_ier = in(p, UartRegister::ier);
  out(p, UartRegister::ier, ier_at_open);
  p.ier = ier_at_open;
  read_and_discard(
      p, {UartRegister::msr, UartRegister::lsr, UartRegister::rbr_thr, UartRegister::iir_fcr});
  d.irq_on_slave = p.irq > highest_master_irq;
  if (!line_shared(port)) {
    const uint8_t vector = vector_of_irq(p.irq);
    d.saved_vectors[p.irq] = get_interrupt_vector(vector);
    set_interrupt_vector(vector, &uart_interrupt_handler);
    if (d.irq_on_slave) {
      const uint8_t master_mask = port_in(pic_port::master_data);
      port_out(pic_port::master_data, static_cast<uint8_t>(master_mask & ~(1u << cascade_line)));
      const uint8_t slave_mask = port_in(pic_port::slave_data);
      port_out(pic_port::slave_data, static_cast<uint8_t>(slave_mask & ~(1u << (p.irq - 8))));
    } else {
      const uint8_t master_mask = port_in(pic_port::master_data);
      port_out(pic_port::master_data, static_cast<uint8_t>(master_mask & ~(1u << p.irq)));
    }
  }
  out(p, UartRegister::mcr, mcr_at_open);
  p.rx_size = rx_size;
  p.tx_size = tx_size;
  p.rx_ring.reset(new (std::nothrow) uint8_t[rx_size]);
  p.tx_ring.reset(new (std::nothrow) uint8_t[tx_size]);
  if (!p.rx_ring || !p.tx_ring)
    run_error(runtime_error::heap_overflow);
  p.is_open = true;
  note_open_lines(d);
  sti();
  return true;
}

void uart_close(uint8_t port) {
  UartPort* p = open_port(port);
  if (p == nullptr)
    return;
  UartDriverState& d = driver();
  cli();
  out(*p, UartRegister::ier, d.saved_ier);
  p->is_open = false;
  note_open_lines(d);
  if (!line_shared(port)) {
    // The port's own line says which controller masks it.
    if (p->irq > highest_master_irq) {
      const uint8_t slave_mask = port_in(pic_port::slave_data);
      port_out(pic_port::slave_data, static_cast<uint8_t>(slave_mask | (1u << (p->irq - 8))));
    } else {
      const uint8_t master_mask = port_in(pic_port::master_data);
      port_out(pic_port::master_data, static_cast<uint8_t>(master_mask | (1u << p->irq)));
    }
    set_interrupt_vector(vector_of_irq(p->irq), d.saved_vectors[p->irq]);
  }
  read_and_discard(
      *p, {UartRegister::msr, UartRegister::lsr, UartRegister::rbr_thr, UartRegister::iir_fcr});
  p->rx_ring.reset();
  p->tx_ring.reset();
  sti();
}

void uart_close_all() {
  // uart_close ignores ports that are not open, so no check is needed here.
  for (uint8_t port = 1; port <= port_count; ++port) uart_close(port);
}

// The clamp also keeps zero and negative speeds out of the division. Adding speed to the doubled
// rate rounds to nearest: with a base rate of 115200, a speed of 9600 gives (230400 + 9600) /
// 19200 = 12.
uint16_t uart_divisor(int32_t speed) {
  if (speed < slowest_speed)
    speed = slowest_speed;
  if (speed > fastest_speed)
    speed = fastest_speed;
  // The nearest whole divisor, halves rounded up.
  return static_cast<uint16_t>((2 * uart_base_rate + speed) / (2 * speed));
}

// Unlisted values fall back: data bits other than 5, 6 or 7 mean 8, stop bits other than 2 mean
// one, and an unknown parity letter means none. Parity letters work in either case, so 7, 'e', 1
// gives seven bits with the enable and even bits set.
uint8_t uart_line_control(uint8_t data_bits, char parity, uint8_t stop_bits) {
  uint8_t value = lcr::word_length_8;
  switch (data_bits) {
    case 5:
      value = lcr::word_length_5;
      break;
    case 6:
      value = lcr::word_length_6;
      break;
    case 7:
      value = lcr::word_length_7;
      break;
    default:
      break;
  }
  if (stop_bits == 2)
    value |= lcr::two_stop_bits;
  const char letter = ascii_upper(parity);
  switch (letter) {
    case 'O':
      value |= lcr::parity_enable;
      break;
    case 'E':
      value |= lcr::parity_enable | lcr::even_parity;
      break;
    case 'M':
      value |= lcr::parity_enable | lcr::stick_parity;
      break;
    case 'S':
      value |= lcr::parity_enable | lcr::even_parity | lcr::stick_parity;
      break;
    default:
      break;
  }
  return value;
}

void uart_set_line(uint8_t port, int32_t speed, uint8_t data_bits, char parity, uint8_t stop_bits) {
  UartPort* p = open_port(port);
  if (p == nullptr)
    return;
  const uint16_t divisor = uart_divisor(speed);
  const uint8_t line_control = uart_line_control(data_bits, parity, stop_bits);
  cli();
  read_and_discard(*p, {UartRegister::lsr, UartRegister::rbr_thr});
  out(*p, UartRegister::lcr, line_control);
  // While DLAB is set, the data and interrupt enable addresses reach the divisor latch instead. A
  // divisor of 384 goes out as low byte 0x80 and high byte 0x01. Interrupts must stay disabled
  // until DLAB is cleared, or the handler would read the latch as data.
  out(*p, UartRegister::lcr, static_cast<uint8_t>(line_control | lcr::dlab));
  out(*p, UartRegister::rbr_thr, static_cast<uint8_t>(divisor & 0xFF));
  out(*p, UartRegister::ier, static_cast<uint8_t>(divisor >> 8));
  out(*p, UartRegister::lcr, line_control);
  read_and_discard(
      *p, {UartRegister::msr, UartRegister::lsr, UartRegister::rbr_thr, UartRegister::iir_fcr});
  out(*p, UartRegister::mcr, mcr_at_open);
  // Changing the line settings discards whatever still waits in either ring.
  purge(*p, 'B');
  port_out(pic_port::master_command, ocw2::non_specific_eoi);
  if (driver().irq_on_slave)
    port_out(pic_port::slave_command, ocw2::non_specific_eoi);
  sti();
}

void uart_purge(uint8_t port, char which) {
  UartPort* p = open_port(port);
  if (p == nullptr)
    return;
  cli();
  purge(*p, which);
  sti();
}

void uart_drain(uint8_t port) {
  UartPort* p = open_port(port);
  if (p == nullptr)
    return;
  StallWatch watch;
  for (;;) {
    // An empty ring is not enough: the transmitter interrupt must be off too, which the handler
    // does after passing on the last byte. While it is on, it adds one to the count given to the
    // watch, so that step also registers as progress. The watch ends the wait if the count stalls.
    const bool transmitter_off = (in(*p, UartRegister::ier) & ier::thr_empty) == 0;
    if (has_status(*p, psb::tx_empty) && transmitter_off)
      return;
    if (watch.stalled(tx_count(*p) + (transmitter_off ? 0 : 1)))
      return;
    line_wait();
  }
}

uint16_t uart_rx_count(uint8_t port) {
  const UartPort* p = open_port(port);
  if (p == nullptr)
    return 0;
  const uint8_t status = p->port_status;
  if ((status & psb::rx_full) != 0)
    return p->rx_size;
  if ((status & psb::rx_empty) != 0)
    return 0;
  const uint16_t head = p->rx_head;
  const uint16_t tail = p->rx_tail;
  return static_cast<uint16_t>((head + p->rx_size - tail) % p->rx_size);
}

// Asked before every byte a door sends: the flags alone tell it, as a ring
// that is not empty holds at least one byte.
bool uart_rx_waiting(uint8_t port) {
  const UartPort* p = open_port(port);
  return p != nullptr && !has_status(*p, psb::rx_empty);
}

uint8_t uart_read_char(uint8_t port) {
  UartPort* p = open_port(port);
  if (p == nullptr)
    return 0;
  cli();
  uint8_t byte = 0;
  if (!has_status(*p, psb::rx_empty)) {
    const uint16_t tail = advance(p->rx_tail, p->rx_size);
    byte = p->rx_ring[tail];
    p->rx_tail = tail;
    clear_status(*p, psb::rx_full);
    if (tail == p->rx_head)
      set_status(*p, psb::rx_empty);
  }
  sti();
  return byte;
}

namespace {

// Out of the way of the send, which runs for every byte; false: the port
// was closed meanwhile.
[[gnu::noinline]] bool wait_for_room(const UartPort& p) {
  while (has_status(p, psb::tx_full)) {
    line_wait();
    if (!p.is_open)
      return false;
  }
  return true;
}

}  // namespace

void uart_write_char(uint8_t port, uint8_t ch) {
  UartPort* p = open_port(port);
  if (p == nullptr)
    return;
  if (has_status(*p, psb::tx_full) && !wait_for_room(*p)) [[unlikely]]
    return;
  cli();
  const uint16_t head = advance(p->tx_head, p->tx_size);
  p->tx_ring[head] = ch;
  p->tx_head = head;
  if (head == p->tx_tail)
    set_status(*p, psb::tx_full);
  clear_status(*p, psb::tx_empty);
  set_ier_bits(*p, ier::thr_empty, true);
  sti();
}

// Reads the UART directly, whether or not the port is open. An unknown port reports neither low
// CTS nor a busy register, so port_send_char does not wait on it and uart_write_char drops the
// byte.
bool uart_cts_low(uint8_t port) {
  if (!in_range(port))
    return false;
  return (in(driver().ports[port], UartRegister::msr) & msr::cts) == 0;
}

bool uart_thr_busy(uint8_t port) {
  if (!in_range(port))
    return false;
  return (in(driver().ports[port], UartRegister::lsr) & lsr::thr_empty) == 0;
}

bool uart_carrier(uint8_t port) {
  if (!in_range(port))
    return false;
  return (in(driver().ports[port], UartRegister::msr) & msr::dcd) != 0;
}

[[gnu::flatten]] void uart_interrupt_handler() {
  UartDriverState& d = driver();
  while (serve_one(d)) {
  }
  end_of_interrupt(d);
}

}  // namespace talok
