/*
 * Checks that building an AppCall puts start values behind the door, app, config, port, UART, ANSI
 * and multitasker accessors, and that destroying it brings the earlier values back. use_the_call
 * spoils the state first, an inner scope then holds the fresh call, and the same spoiling is
 * repeated inside it to show that changes do not leak out.
 */
#include <gtest/gtest.h>

#include "app/app_call.h"
#include "app/app_state.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "config/control_file.h"
#include "display/ansi_local.h"
#include "door/multitasker.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/machine.h"
#include "record/door_state.h"

namespace talok {
namespace {

// What a test's call is left holding: every part changed from its start.
void use_the_call() {
  door().node_number = 9;
  door().command_stack = "left;over";
  app().accepted = true;
  config_state().node_given = true;
  port_layer().port_driver = PortDriver::fossil;
  port_layer().rx_buffer_size = 16;
  uart_driver().ports[2].base = 0x123;
  ansi_local_state().bold = true;
  multitasker_state().multitasker = multitasker_kind::windows;
}

TEST(CallObject, AFreshCallHoldsTheStartValuesAndTheCallBeforeComesBackAfterIt) {
  use_the_call();
  {
    AppCall fresh(machine());
    EXPECT_EQ(door().node_number, 1);
    EXPECT_TRUE(door().command_stack.empty());
    EXPECT_EQ(door().inactivity_seconds, default_inactivity_seconds);
    EXPECT_EQ(door().port_base, com_bases);
    EXPECT_FALSE(app().accepted);
    EXPECT_FALSE(config_state().node_given);
    EXPECT_TRUE(config_state().use_drop_file);
    EXPECT_EQ(port_layer().port_driver, PortDriver::internal_uart);
    EXPECT_EQ(port_layer().rx_buffer_size, 2048);
    // Ports are numbered from 1, and com_bases and com_irqs are indexed by that same number.
    for (uint8_t port = 1; port <= port_count; ++port) {
      SCOPED_TRACE(int(port));
      EXPECT_EQ(uart_driver().ports[port].base, com_bases[port]);
      EXPECT_EQ(uart_driver().ports[port].irq, com_irqs[port]);
      EXPECT_FALSE(uart_driver().ports[port].is_open);
    }
    EXPECT_FALSE(ansi_local_state().bold);
    EXPECT_EQ(multitasker_state().multitasker, multitasker_kind::none);
    // door() must return the member of the newest call itself, not a copy of it.
    EXPECT_EQ(&door(), &fresh.door);
    // What this call changes stays in it.
    use_the_call();
    // use_the_call leaves 9 in both calls, so this 4 is what tells the restored outer door from
    // the inner one.
    door().node_number = 4;
  }
  EXPECT_EQ(door().node_number, 9);
  EXPECT_EQ(door().command_stack.str(), "left;over");
  EXPECT_TRUE(app().accepted);
  EXPECT_EQ(port_layer().rx_buffer_size, 16);
  EXPECT_EQ(uart_driver().ports[2].base, 0x123);
}

}  // namespace
}  // namespace talok
