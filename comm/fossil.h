// The FOSSIL interface: each call is one or two software interrupts 14h with
// the function in AH and the port (the port layer's fossil_port) in DX.
#pragma once

#include <cstdint>

#include "comm/port.h"

namespace talok {

// Function 00h's AL: 8 data bits, no parity, 1 stop bit, and the rate code
// in bits 7 to 5; a speed not in the list goes out as 19200's code.
uint8_t fossil_speed_code(int32_t speed);

void fossil_set_speed(int32_t speed);
void fossil_send(uint8_t ch);
bool fossil_receive(uint8_t& ch);
bool fossil_char_ready();
bool fossil_carrier();
bool fossil_init();
void fossil_deinit();
void fossil_flush_output();
void fossil_purge_output();
void fossil_purge_input();

// The port layer's way through the FOSSIL. With the FOSSIL left running by
// the board (fossil_already_active), the port is taken as it is: its buffers
// emptied, its speed never set.
class FossilPort final : public Port {
 public:
  std::string open_problem(uint8_t port) const override;
  bool open(uint8_t port) override;
  void set_speed(int32_t speed) override;
  void send_char(uint8_t ch) override;
  void receive_char(uint8_t& ch) override;
  bool char_ready() override;
  bool carrier() override;
  void flush_output() override;
  void purge_output() override;
  void close(uint8_t port) override;
};

}  // namespace talok
