// The port layer's way through the door's own UART driver.
#pragma once

#include "comm/port.h"

namespace talok {

class InternalUartPort final : public Port {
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
