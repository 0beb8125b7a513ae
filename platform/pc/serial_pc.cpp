#include "platform/pc/serial_pc.h"

#include "platform/lines/line_dispatcher.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic_8259.h"

namespace talok {

SerialCard::SerialCard(LineDispatcher& loop, const DeviceClock& clock) : m_uart(loop, clock) {
  m_uart.set_pins(this);
}

void SerialCard::intr(bool level) {
  m_intr = level;
  update_irq();
}

void SerialCard::out2(bool level) {
  m_out2 = level;
  update_irq();
}

void SerialCard::dtr(bool raised) {
  if (const std::shared_ptr<HostLine> cable = m_line)
    cable->set_dtr(raised);
}

void SerialCard::rts(bool raised) {
  if (const std::shared_ptr<HostLine> cable = m_line)
    cable->set_rts(raised);
}

void SerialCard::update_irq() {
  const bool level = m_intr && m_out2;
  if (level == m_level)
    return;
  m_level = level;
  if (m_controllers != nullptr)
    m_controllers->set_irq_level(m_irq, level);
}

void SerialCard::wire_interrupt(InterruptControllers* controllers, int irq) {
  if (m_level && m_controllers != nullptr)
    m_controllers->set_irq_level(m_irq, false);
  m_level = false;
  const bool wired = controllers != nullptr && irq >= 0 && irq <= 15;
  m_controllers = wired ? controllers : nullptr;
  m_irq = wired ? irq : -1;
  update_irq();
}

void SerialCard::set_line_source(LineSource source) {
  m_line_source = std::move(source);
}

void SerialCard::take_cable() {
  if (m_cabled)
    return;
  m_line = m_line_source ? m_line_source() : nullptr;
  m_uart.connect_line(m_line);
  m_cabled = true;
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
}

void SerialCard::power_on() {
  m_uart.disconnect_line();
  m_line.reset();
  m_cabled = false;
  m_uart.power_on_reset();
  m_uart.write(static_cast<uint8_t>(UartRegister::mcr), mcr::dtr | mcr::rts);
}

void serial_hardware_install(const std::array<uint16_t, port_count + 1>& bases,
                             const std::array<uint8_t, port_count + 1>& irqs) {
  Machine& pc = machine();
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
