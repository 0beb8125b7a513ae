// The PC's serial side as the door finds it: a UART card per COM port, each
// at the address and interrupt line the door was told and cabled to its host
// line, and a FOSSIL driver resident on software interrupt 14h (unless
// TALOK_FOSSIL=off). At power-on the cards sit at the standard addresses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/lines/host_line.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/device_clock.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/uart_8250.h"

namespace talok {

class InterruptControllers;

// A serial card: a UART whose INTR reaches an interrupt line of the 8259s
// while OUT2 is set, and whose DTR and RTS reach the host line it is cabled
// to. The cable is taken from the line source when the driver first touches
// the card (so a line the door never touches is never opened), before the
// access reaches the UART.
class SerialCard : public IoDevice, private UartPins {
 public:
  using LineSource = std::function<std::shared_ptr<HostLine>()>;

  SerialCard(LineDispatcher& loop, const DeviceClock& clock);
  SerialCard(const SerialCard&) = delete;
  SerialCard& operator=(const SerialCard&) = delete;

  // The first touch takes the cable on a way of its own, so that every
  // later access goes straight on to the UART.
  uint8_t read(uint8_t offset) override {
    if (!m_cabled) [[unlikely]]
      return first_read(offset);
    return m_uart.read(offset);
  }
  void write(uint8_t offset, uint8_t value) override {
    if (!m_cabled) [[unlikely]] {
      first_write(offset, value);
      return;
    }
    m_uart.write(offset, value);
  }
  // Once cabled, the UART's registers are reached straight.
  PortHandler port_handler(uint16_t offset) override;

  // Where INTR goes: an interrupt line 0 to 15 of the controllers; any other
  // number leaves it unconnected.
  void wire_interrupt(InterruptControllers* controllers, int irq);
  void set_line_source(LineSource source);
  // The cable attached now.
  void connect_line(std::shared_ptr<HostLine> line);
  // Power applied afresh: the cable let go (taken again at the next touch),
  // the UART powered on, and DTR and RTS raised, as the board leaves a live
  // line when it starts a door.
  void power_on();

  Uart8250& uart() { return m_uart; }

 private:
  // The UART's pins.
  void dtr(bool raised) override;
  void rts(bool raised) override;

  [[gnu::noinline]] uint8_t first_read(uint8_t offset);
  [[gnu::noinline]] void first_write(uint8_t offset, uint8_t value);
  void take_cable();

  Uart8250 m_uart;
  // The cable.
  bool m_cabled = false;
  LineSource m_line_source;
  std::shared_ptr<HostLine> m_line;
};

// Places COM1 to COM4 (elements 1 to 4) at their bases and lines. Two cards
// set to overlapping addresses: the lower COM number answers. A line above 15
// leaves the card's interrupt unconnected.
void serial_hardware_install(const std::array<uint16_t, port_count + 1>& bases,
                             const std::array<uint8_t, port_count + 1>& irqs);

// COM1 to COM4's device model; null for any other number.
Uart8250* serial_uart(int port);

}  // namespace talok
