/*
 * Exercises the port layer over its two ways to the line, the internal UART driver and a FOSSIL
 * reached by software interrupt. A test may select a driver, then opens a port, sets the speed and
 * sends or receives; it checks the text at the line's far end, the driver's state or the list of
 * FOSSIL functions called. Interrupt handlers and waiting hooks are plain functions, so what they
 * share with a test sits in namespace variables that must be set before the first call or wait.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/uart.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/serial_pc.h"
#include "platform/pc/software_fossil.h"
#include "platform/process/exit_chain.h"
#include "platform/process/wake.h"
#include "tests/support/fresh_call.h"
#include "tests/support/serial_fixture.h"

namespace talok {
namespace {

// Points into the fixture while a test records. recording_fossil writes through it unchecked, so
// record_fossil_calls() sets it before installing the handler.
std::vector<uint8_t>* recorded_functions = nullptr;
uint16_t recorded_port = 0;

// Notes the function in AH and the port in DX. Function 04h must answer 0x1954 in AX, the
// signature by which an open knows that a FOSSIL is there; functions other than 03h and 04h leave
// the registers as they came.
void recording_fossil(Registers& regs) {
  recorded_functions->push_back(regs.ah());
  recorded_port = regs.dx;
  if (regs.ah() == 0x04)
    regs.ax = 0x1954;
  if (regs.ah() == 0x03)
    regs.ax = 0;  // nothing waiting, no carrier
}

class PortLayerTest : public SerialFixture {
 protected:
  // Tests install another FOSSIL or none, so the one the environment asks for is put back. The
  // pointer is cleared because its target goes with the fixture.
  void TearDown() override {
    software_fossil_install(fossil_presence_from_environment());
    recorded_functions = nullptr;
    SerialFixture::TearDown();
  }
  void record_fossil_calls() {
    recorded_functions = &functions;
    set_software_interrupt(vector::serial_fossil, &recording_fossil);
  }
  void send(std::string_view text) {
    for (char c : text) port_send_char(static_cast<uint8_t>(c));
  }
  std::string receive_all() {
    std::string text;
    while (port_char_ready()) {
      uint8_t ch = 0;
      port_receive_char(ch);
      text.push_back(static_cast<char>(ch));
    }
    return text;
  }

  std::vector<uint8_t> functions;
};

// Each waiting point a test passes runs the step it set.
std::function<void(int)> on_wait;
int waits = 0;
void run_wait_step() {
  on_wait(++waits);
}
// The counter and the step are set before the hook is added, so the first waiting point runs the
// new step with count 1.
void on_each_wait(std::function<void(int)> step) {
  waits = 0;
  on_wait = std::move(step);
  add_waiting_point_hook(&run_wait_step);
}

bool exit_proc_ran = false;
void note_exit() {
  exit_proc_ran = true;
}

TEST_F(PortLayerTest, StartsWithTheInternalDriverOnPortOneAndRingsOf2048) {
  const PortLayerState& state = port_layer();
  EXPECT_EQ(state.port_driver, PortDriver::internal_uart);
  EXPECT_EQ(state.current_port, 1);
  EXPECT_EQ(state.rx_buffer_size, 2048);
  EXPECT_EQ(state.tx_buffer_size, 2048);
  EXPECT_FALSE(state.fossil_already_active);
  std::array<uint16_t, port_count + 1> bases{};
  std::array<uint8_t, port_count + 1> irqs{};
  port_default_addresses(bases, irqs);
  EXPECT_EQ(bases, (std::array<uint16_t, port_count + 1>{0, 0x3F8, 0x2F8, 0x3E8, 0x2E8}));
  EXPECT_EQ(irqs, (std::array<uint8_t, port_count + 1>{0, 4, 3, 4, 3}));
}

TEST_F(PortLayerTest, TheInternalDriverCarriesACall) {
  port_select_internal();
  port_open(2);
  port_set_speed(19200);
  EXPECT_TRUE(port_layer().port_open_ok);
  EXPECT_EQ(line(2).speed(), 19200);
  send("Welcome\r\n");
  EXPECT_EQ(line(2).received(), "Welcome\r\n");
  line(2).caller_types("yes");
  EXPECT_EQ(receive_all(), "yes");
  EXPECT_TRUE(port_carrier());
  line(2).drop_carrier();
  EXPECT_FALSE(port_carrier());
  port_flush_output();
  port_close(2);
  EXPECT_FALSE(uart_driver().ports[2].is_open);
}

TEST_F(PortLayerTest, OpeningClosesEveryPortTheInternalDriverHadOpen) {
  ASSERT_TRUE(uart_open(3, 64, 64));
  port_open(1);
  EXPECT_FALSE(uart_driver().ports[3].is_open);
  EXPECT_TRUE(uart_driver().ports[1].is_open);
}

TEST_F(PortLayerTest, APortOutsideOneToFourFailsAndLaterOperationsDoNothing) {
  for (uint8_t port : {uint8_t{0}, uint8_t{5}}) {
    SCOPED_TRACE(port);
    port_open(port);
    EXPECT_FALSE(port_layer().port_open_ok);
    port_set_speed(2400);
    send("gone");
    EXPECT_FALSE(port_char_ready());
    EXPECT_FALSE(port_carrier());
    uint8_t ch = 'x';
    port_receive_char(ch);
    EXPECT_EQ(ch, 0);
    port_flush_output();
    port_purge_output();
    port_close(port);
  }
  for (int port = 1; port <= 4; ++port) EXPECT_EQ(line(port).received(), "");
}

TEST_F(PortLayerTest, AFullRingCountsAsHoldingBytes) {
  // Eight bytes fill a ring of 8 exactly, the point where its two ends meet just as they do in an
  // empty ring. The size is set before port_open() so that the port is opened with it.
  port_layer().rx_buffer_size = 8;
  port_open(1);
  port_set_speed(9600);
  line().caller_types("12345678");
  EXPECT_TRUE(port_char_ready());
  EXPECT_EQ(uart_rx_count(1), 8);
  EXPECT_EQ(receive_all(), "12345678");
}

TEST_F(PortLayerTest, PurgeOutputDiscardsWhatHasNotGoneOut) {
  port_open(1);
  port_set_speed(9600);
  line().set_caller_reading(false);
  // Written straight to the driver, since port_send_char() would wait for the holding register
  // while the caller is not reading. Some bytes may go out before the line is full, hence a check
  // for fewer than 40 and not for none.
  for (int i = 0; i < 40; ++i) uart_write_char(1, 'p');
  port_purge_output();
  line().set_caller_reading(true);
  EXPECT_LT(line().received().size(), 40u);
  EXPECT_NE(uart_driver().ports[1].port_status & port_status_bit::tx_empty, 0);
}

TEST_F(PortLayerTest, SendWaitsWhileClearToSendIsLowAndGoesOnWhenItRises) {
  port_open(1);
  port_set_speed(9600);
  line().set_clear_to_send(false);
  // The check runs before the change, so on the third wait the line is still found empty; CTS then
  // rises and the send ends without a fourth wait.
  on_each_wait([this](int count) {
    EXPECT_EQ(line().received(), "") << "nothing goes out while CTS is low";
    if (count == 3)
      line().set_clear_to_send(true);
  });
  send("C");
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(line().received(), "C");
}

TEST_F(PortLayerTest, SendWaitsWhileTheHoldingRegisterIsBusy) {
  port_open(1);
  port_set_speed(9600);
  line().set_caller_reading(false);
  on_each_wait([this](int) { line().set_caller_reading(true); });
  // Four more than the line holds for a caller who is not reading, so at least one send has to
  // wait; the first wait lets the caller read again.
  const std::string text(MemoryLine::held_capacity + 4, 'h');
  send(text);
  EXPECT_GE(waits, 1);
  EXPECT_EQ(line().received(), text);
}

TEST_F(PortLayerTest, CtsHeldLowThenCarrierDroppedEndsTheDoorThroughTheExitChain) {
  port_open(1);
  port_set_speed(9600);
  exit_proc_ran = false;
  set_exit_proc(&note_exit);
  line().set_clear_to_send(false);
  // CTS stays low to the end, so only the loss of carrier can finish the wait: the second pass
  // drops it, and the send leaves by a Halted exception with code 0 instead of returning.
  on_each_wait([this](int count) {
    if (count == 2)
      line().drop_carrier();
  });
  try {
    send("X");
    FAIL() << "the send returned";
  } catch (const Halted& halted) {
    EXPECT_EQ(halted.exit_code, 0);
  }
  EXPECT_EQ(waits, 2);
  EXPECT_TRUE(exit_proc_ran);
  EXPECT_EQ(line().received(), "");
}

TEST_F(PortLayerTest, TheSendWaitPassesTheWaitingPointSoASignalCanEndIt) {
  port_open(1);
  port_set_speed(9600);
  line().set_clear_to_send(false);
  on_each_wait([](int count) {
    if (count == 5)
      halt(0);  // as the signal service does on SIGTERM
  });
  EXPECT_THROW(send("S"), Halted);
  EXPECT_EQ(waits, 5);
}

TEST_F(PortLayerTest, TheFossilGetsEveryOperationWhenSelected) {
  record_fossil_calls();
  port_select_fossil();
  port_open(3);
  EXPECT_TRUE(port_layer().port_open_ok);
  EXPECT_EQ(port_layer().fossil_port, 2);
  port_set_speed(38400);
  port_send_char('a');
  uint8_t ch = 0;
  port_receive_char(ch);
  port_char_ready();
  port_carrier();
  port_flush_output();
  port_purge_output();
  port_close(1);
  // Opening gives 05h and 04h, the speed 00h and the send 01h. Receiving asks for the status, 03h,
  // and as nothing is waiting no read follows; the ready and carrier checks add the other two 03h.
  // Flush is 08h, purge 09h and close 05h.
  EXPECT_EQ(functions,
            (std::vector<uint8_t>{0x05, 0x04, 0x00, 0x01, 0x03, 0x03, 0x03, 0x08, 0x09, 0x05}));
  EXPECT_EQ(recorded_port, 2) << "the close's own argument is not used";
  EXPECT_FALSE(uart_driver().ports[3].is_open);
}

TEST_F(PortLayerTest, TheLastSelectionCarriesEveryOperation) {
  struct Case {
    const char* name;
    std::vector<void (*)()> selections;
    bool on_fossil;
  };
  const Case cases[] = {
      {"none", {}, false},
      {"the FOSSIL", {&port_select_fossil}, true},
      {"the FOSSIL, then the UART", {&port_select_fossil, &port_select_internal}, false},
      {"the UART, then the FOSSIL", {&port_select_internal, &port_select_fossil}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::fresh_call();
    record_fossil_calls();
    functions.clear();
    for (auto select : c.selections) select();
    EXPECT_EQ(port_layer().port_driver,
              c.on_fossil ? PortDriver::fossil : PortDriver::internal_uart);
    port_open(1);
    port_set_speed(9600);
    send("to");
    port_carrier();
    EXPECT_EQ(!functions.empty(), c.on_fossil);
    EXPECT_EQ(uart_driver().ports[1].is_open, !c.on_fossil);
    EXPECT_EQ(line(1).received(), c.on_fossil ? "" : "to");
    port_close(1);
    line(1).take_received();
  }
}

TEST_F(PortLayerTest, AnIrqAboveFifteenStopsOnlyTheInternalDriver) {
  std::array<uint16_t, port_count + 1> bases{};
  std::array<uint8_t, port_count + 1> irqs{};
  port_default_addresses(bases, irqs);
  irqs[2] = 16;
  port_set_addresses(bases, irqs);
  // An empty string means no problem. Only port 2 has the bad IRQ, so port 1 still passes under
  // the internal driver, and the FOSSIL is not held to the limit at all.
  EXPECT_EQ(port_open_problem(2), "COM2 cannot carry the call: its IRQ 16 is above 15");
  port_select_fossil();
  EXPECT_EQ(port_open_problem(2), "");
  port_select_internal();
  EXPECT_EQ(port_open_problem(1), "");
}

TEST_F(PortLayerTest, XfossilOpensWithPurgesOnlyAndNeverSetsTheSpeed) {
  record_fossil_calls();
  port_select_fossil();
  port_layer().fossil_already_active = true;
  port_open(1);
  EXPECT_TRUE(port_layer().port_open_ok);
  port_set_speed(2400);
  // Purge output and purge input, 09h and 0Ah, are the whole open: without 04h no signature is
  // asked for, and the speed call 00h is left out.
  EXPECT_EQ(functions, (std::vector<uint8_t>{0x09, 0x0A}));
}

TEST_F(PortLayerTest, XfossilOnTheInternalDriverStillSetsTheSpeed) {
  port_layer().fossil_already_active = true;
  port_open(1);
  port_set_speed(4800);
  EXPECT_EQ(line().speed(), 4800);
}

TEST_F(PortLayerTest, AFossilThatDoesNotAnswerFailsTheOpenAndStillGetsTheCalls) {
  // With no FOSSIL installed the calls still go out and the BIOS serial service answers them, so
  // the open reports failure while the text gets through both ways.
  software_fossil_install(FossilPresence::none);
  port_select_fossil();
  port_open(1);
  EXPECT_FALSE(port_layer().port_open_ok);
  port_set_speed(9600);
  send("on the BIOS");
  EXPECT_EQ(line().received(), "on the BIOS");
  line().caller_types("k");
  EXPECT_EQ(receive_all(), "k");
  EXPECT_TRUE(port_carrier());
}

TEST_F(PortLayerTest, TheSoftwareFossilCarriesACall) {
  port_select_fossil();
  port_open(2);
  port_set_speed(57600);
  EXPECT_TRUE(port_layer().port_open_ok);
  EXPECT_EQ(line(2).speed(), 57600)
      << "57600 goes out as 300's code, which the FOSSIL takes as 57600";
  send("via fossil");
  port_flush_output();
  EXPECT_EQ(line(2).received(), "via fossil");
  line(2).caller_types("ok");
  EXPECT_EQ(receive_all(), "ok");
  line(2).drop_carrier();
  EXPECT_FALSE(port_carrier());
}

TEST_F(PortLayerTest, TheCardsSitWhereTheDoorWasTold) {
  const std::array<uint16_t, port_count + 1> bases{0, 0x2A0, 0x2F8, 0x3E8, 0x2E8};
  const std::array<uint8_t, port_count + 1> irqs{0, 5, 3, 4, 3};
  port_set_addresses(bases, irqs);
  port_open(1);
  port_set_speed(9600);
  // IRQ 5 arrives at vector 0x08 + 5 = 0x0D.
  EXPECT_EQ(get_interrupt_vector(0x0D), &uart_interrupt_handler);
  send("moved");
  EXPECT_EQ(line(1).received(), "moved");
  line(1).caller_types("in");
  EXPECT_EQ(receive_all(), "in");
  // 115200 / 9600 = 12, read from the UART itself to show that the speed reached the card at its
  // new address.
  EXPECT_EQ(serial_uart(1)->divisor(), 12);
}

}  // namespace
}  // namespace talok
