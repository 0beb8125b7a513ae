/*
 * Joins a UART to its host line on one side and to the bus and interrupt controllers on the other.
 * Until the first access takes the cable, port_handler answers empty; afterwards it hands out the
 * UART's own handlers. Its answer hangs on m_cabled, so a change of that flag is followed by
 * port_handlers_changed.
 */
#include "platform/pc/serial_pc.h"

#include "platform/lines/line_dispatcher.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic_8259.h"

namespace talok {

SerialCard::SerialCard(LineDispatcher& loop, const DeviceClock& clock) : m_uart(loop, clock) {
  m_uart.set_pins(this);
}

void SerialCard::dtr(bool raised) {
  if (const std::shared_ptr<HostLine> cable = m_line)
    cable->set_dtr(raised);
}

void SerialCard::rts(bool raised) {
  if (const std::shared_ptr<HostLine> cable = m_line)
    cable->set_rts(raised);
}

// INTR reaches the bus while OUT2 is set.
void SerialCard::wire_interrupt(InterruptControllers* controllers, int irq) {
  m_uart.wire_intr(IrqLine(controllers, irq), true);
}

void SerialCard::set_line_source(LineSource source) {
  m_line_source = std::move(source);
}

PortHandler SerialCard::port_handler(uint16_t offset) {
  return m_cabled ? m_uart.port_handler(offset) : PortHandler{};
}

void SerialCard::take_cable() {
  if (m_cabled)
    return;
  // With no source, or a null line from it, the card still counts as cabled, so the source isn't
  // asked again before power_on.
  m_line = m_line_source ? m_line_source() : nullptr;
  m_uart.connect_line(m_line);
  m_cabled = true;
  port_handlers_changed();
}

uint8_t SerialCard::first_read(uint8_t offset) {
  take_cable();
  return m_uart.read(offset);
}

void SerialCard::first_write(uint8_t offset, uint8_t value) {
  take_cable();
  m_uart.write(offset, value);
}

void SerialCard::connect_line(std::shared_ptr<HostLine> line) {
  m_line = line;
  m_uart.connect_line(std::move(line));
  m_cabled = true;
  port_handlers_changed();
}

void SerialCard::power_on() {
  m_uart.disconnect_line();
  m_line.reset();
  m_cabled = false;
  port_handlers_changed();
  m_uart.power_on_reset();
  // Goes to the UART directly, as the card's own write would take the cable; m_line is already
  // empty, so no host line sees these pins rise.
  m_uart.write(static_cast<uint8_t>(UartRegister::mcr), mcr::dtr | mcr::rts);
}

void serial_hardware_install(const std::array<uint16_t, port_count + 1>& bases,
                             const std::array<uint8_t, port_count + 1>& irqs) {
  Machine& pc = machine();
  // All cards leave the bus before the first is mapped, so one given another's old base doesn't
  // meet that stale mapping.
  for (int port = 1; port <= port_count; ++port) pc.bus().unmap(&pc.serial_card(port));
  for (int port = 1; port <= port_count; ++port) {
    SerialCard& card = pc.serial_card(port);
    card.wire_interrupt(&pc.interrupts().controllers(), irqs[port]);
    pc.bus().map(bases[port], uart_register_count, &card);
  }
}

Uart8250* serial_uart(int port) {
  if (port < 1 || port > port_count)
    return nullptr;
  return &machine().serial_card(port).uart();
}

}  // namespace talok
