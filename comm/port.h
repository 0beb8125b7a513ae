// The port layer: the door core's only way to the caller's line. Each call goes
// to the internal UART driver or to the FOSSIL, chosen once at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/pc/com_ports.h"
#include "record/call_part.h"

namespace talok {

enum class PortDriver : uint8_t { fossil = 0, internal_uart = 1 };

// One driver of the caller's line. The two drivers keep no state of their
// own: what they need of the call (the port open, the FOSSIL's port number,
// the ring sizes) is the port layer's part of the call object.
class Port {
 public:
  constexpr Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Why this driver cannot carry a call on a port of COM1 to COM4, or empty.
  virtual std::string open_problem(uint8_t port) const = 0;
  // True when the driver took the port.
  virtual bool open(uint8_t port) = 0;
  virtual void set_speed(int32_t speed) = 0;
  virtual void send_char(uint8_t ch) = 0;
  virtual void receive_char(uint8_t& ch) = 0;
  virtual bool char_ready() = 0;
  virtual bool carrier() = 0;
  virtual void flush_output() = 0;
  virtual void purge_output() = 0;
  virtual void close(uint8_t port) = 0;

 protected:
  ~Port() = default;
};

// The driver behind each choice; both live as long as the program.
Port& port_driver_for(PortDriver driver);

struct PortLayerState {
  PortDriver port_driver = PortDriver::internal_uart;
  // The driver every operation goes to, the one port_driver names.
  Port* driver = &port_driver_for(PortDriver::internal_uart);
  uint8_t current_port = 1;
  bool port_open_ok = false;
  bool fossil_already_active = false;
  uint16_t rx_buffer_size = 2048;
  uint16_t tx_buffer_size = 2048;
  uint16_t fossil_port = 0;
};

// The call's port layer: at the start, the internal driver, port 1, rings of
// 2048 bytes.
inline PortLayerState& port_layer() {
  return CallPart<PortLayerState>::get();
}

void port_select_fossil();
void port_select_internal();
void port_default_addresses(std::array<uint16_t, port_count + 1>& bases,
                            std::array<uint8_t, port_count + 1>& irqs);
void port_set_addresses(const std::array<uint16_t, port_count + 1>& bases,
                        const std::array<uint8_t, port_count + 1>& irqs);

// Why the port cannot carry a call through the driver chosen, or empty when
// it can: a port other than COM1 to COM4, an interrupt line above 15 for the
// internal driver, or no line behind it. A call on such a port would see a
// carrier and never pass a byte.
std::string port_open_problem(uint8_t port);
void port_open(uint8_t port);

// The rest go straight to the driver chosen; here, so that a byte sent costs
// the driver's call alone.
inline void port_set_speed(int32_t speed) {
  port_layer().driver->set_speed(speed);
}
inline void port_send_char(uint8_t ch) {
  port_layer().driver->send_char(ch);
}
inline void port_receive_char(uint8_t& ch) {
  port_layer().driver->receive_char(ch);
}
inline bool port_char_ready() {
  return port_layer().driver->char_ready();
}
inline bool port_carrier() {
  return port_layer().driver->carrier();
}
inline void port_flush_output() {
  port_layer().driver->flush_output();
}
inline void port_purge_output() {
  port_layer().driver->purge_output();
}
inline void port_close(uint8_t port) {
  port_layer().driver->close(port);
}

}  // namespace talok
