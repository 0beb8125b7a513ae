/*
 * Resets the machine and the exit chain on both sides of each test and makes a halt throw in
 * between, with a new memory line behind each port.
 */
#include "tests/support/serial_fixture.h"

#include "comm/port.h"
#include "comm/uart.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_pc.h"
#include "platform/process/exit_chain.h"
#include "platform/process/wake.h"

namespace talok {

void SerialFixture::SetUp() {
  machine_reset();
  exit_chain_reset();
  set_halt_throws(true);
  clear_waiting_point_hooks();
  for (int port = 1; port <= 4; ++port) {
    // Indexed by port number, so slot 0 stays empty.
    m_lines[static_cast<std::size_t>(port)] = std::make_shared<MemoryLine>();
    set_host_line(port, m_lines[static_cast<std::size_t>(port)]);
  }
}

void SerialFixture::TearDown() {
  clear_waiting_point_hooks();
  uart_close_all();
  machine_reset();
  exit_chain_reset();
  set_halt_throws(false);
}

}  // namespace talok
