// A remote call on the scripted PC whose caller's line goes through the
// UART model and the internal driver: the line's faults as a door meets them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/port.h"
#include "door/door_output.h"
#include "door/line_editor.h"
#include "door/multitasker.h"
#include "door/startup.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/serial_pc.h"
#include "platform/pc/uart_registers.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

class RemoteLine : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.write_file("TALOK.CFG", "BBSTYPE RBBS\r\n" + extra_control);
    pc.write_file("DORINFO1.DEF", dorinfo_text(DorinfoCall{}));
    pc.set_command_line({"/P" + pc.drop_path(), "/N1"});
    detect_multitasker();
    // The drivers' waits run the script, as the door's releases do.
    set_line_wait_hook([this] { pc.on_release(); });
  }
  void TearDown() override { set_line_wait_hook({}); }

  int run(const std::function<void()>& body) {
    return pc.run_door([&] {
      door_startup("TALOK.CFG");
      pc.take_received();
      body();
    });
  }

  std::string extra_control;
  ScriptedPc pc;
};

TEST_F(RemoteLine, CtsHeldLowThenTheCarrierDroppedEndsTheDoorThroughItsExit) {
  pc.then_idle(3).then_drop_carrier();
  EXPECT_EQ(run([&] {
              pc.line().set_clear_to_send(false);
              door_write("never sent");
            }),
            0);
  EXPECT_EQ(pc.received().find("never sent"), std::string::npos);
  EXPECT_EQ(pc.steps_left(), 0u) << "the door waited for CTS until the carrier went";
  EXPECT_FALSE(door().port_opened) << "the exit procedure closed the port";
  EXPECT_EQ(pc.board_log().find("Carrier Dropped"), std::string::npos)
      << "the send wait ends the door without the message";
  EXPECT_TRUE(serial_uart(1)->dtr()) << "DTR stays raised for the board";
  EXPECT_TRUE(pc.line_dtr_changes().empty()) << "the modem never saw DTR change";
}

// The board left DTR raised on a live line; the driver raises it again at
// open and leaves it at close, so a door that ends as it should never hangs
// up the caller's modem.
TEST_F(RemoteLine, ANormalEndLeavesDtrAsTheBoardLeftIt) {
  pc.then_caller_types("\r");
  EXPECT_EQ(run([&] {
              door_write("hello");
              halt(0);
            }),
            0);
  EXPECT_FALSE(door().port_opened) << "the exit procedure closed the port";
  EXPECT_NE(pc.received().find("hello"), std::string::npos);
  EXPECT_TRUE(serial_uart(1)->dtr());
  EXPECT_TRUE(pc.line_dtr_changes().empty()) << "the modem never saw DTR change";
}

// A driver that drops DTR hangs up the modem: the drop reaches the line.
TEST_F(RemoteLine, ADriverThatDropsDtrReachesTheCallersLine) {
  EXPECT_EQ(run([&] {
              cli();
              const uint16_t mcr_port = uart_port(com_bases[1], UartRegister::mcr);
              port_out(mcr_port, static_cast<uint8_t>(port_in(mcr_port) & ~mcr::dtr));
              sti();
              halt(0);
            }),
            0);
  EXPECT_FALSE(serial_uart(1)->dtr());
  EXPECT_EQ(pc.line_dtr_changes(), std::vector<bool>{false});
}

TEST_F(RemoteLine, OutputGoesOnOnceClearToSendRisesAgain) {
  pc.then_idle(2).then([this] { pc.line().set_clear_to_send(true); });
  EXPECT_EQ(run([&] {
              pc.line().set_clear_to_send(false);
              door_write("held back");
            }),
            ScriptedPc::door_returned);
  EXPECT_NE(pc.received().find("held back"), std::string::npos);
}

TEST_F(RemoteLine, ALostTransmitterInterruptIsRecoveredWhenTheCallerTypes) {
  ShortStr<255> answer;
  std::string before_the_keys;
  EXPECT_EQ(run([&] {
              serial_uart(1)->drop_next_transmitter_interrupt();
              door_write("Name? ");
              before_the_keys = pc.take_received();
              pc.then_caller_types("hi\r");
              door_prompt(answer, 20);
            }),
            ScriptedPc::door_returned);
  EXPECT_EQ(before_the_keys.find("Name?"), std::string::npos) << "the prompt waits in the ring";
  EXPECT_EQ(answer.str(), "hi");
  EXPECT_NE(pc.received().find("Name? hi"), std::string::npos) << pc.received();
}

TEST_F(RemoteLine, APortWithALineAboveFifteenEndsTheDoorAtStartUpSayingWhy) {
  extra_control = "PORT1 3F8 16\r\n";
  pc.write_file("TALOK.CFG", "BBSTYPE RBBS\r\n" + extra_control);
  const InterruptHandler before = get_interrupt_vector(vector_of_irq(4));
  EXPECT_EQ(run([&] { door_write("to nobody"); }), 1) << "the call never begins";
  EXPECT_FALSE(port_layer().port_open_ok);
  EXPECT_EQ(get_interrupt_vector(vector_of_irq(4)), before) << "no line was hooked";
  EXPECT_EQ(pc.received().find("to nobody"), std::string::npos);
  EXPECT_EQ(pc.board_log(), "ERROR: COM1 cannot carry the call: its IRQ 16 is above 15\n");
}

}  // namespace
}  // namespace talok
