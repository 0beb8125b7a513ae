/*
 * Runs the interrupt-driven serial driver against an emulated PC, with the test playing the caller
 * at the far end of the line. A received byte passes from the line through the UART and the
 * interrupt handler into the receive ring; a written byte waits in the transmit ring until the
 * handler moves it to the transmitter holding register (THR) and on to the line. Results are read
 * back from three places: the driver's own port record, the UART registers and the interrupt
 * controllers' masks. A port has to be opened before line settings, reads and writes have an
 * effect.
 */
#include <gtest/gtest.h>

#include <string>

#include "comm/uart.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic_8259.h"
#include "platform/pc/serial_pc.h"
#include "platform/pc/uart_registers.h"
#include "platform/process/wake.h"
#include "tests/support/serial_fixture.h"

namespace talok {
namespace {

namespace psb = port_status_bit;

class UartDriverTest : public SerialFixture {
 protected:
  // A failed ASSERT_TRUE leaves only this helper: the line settings are skipped, but the calling
  // test runs on.
  void open(uint8_t port = 1, uint16_t rx_size = 2048, uint16_t tx_size = 2048) {
    ASSERT_TRUE(uart_open(port, rx_size, tx_size));
    uart_set_line(port, 9600, 8, 'N', 1);
  }
  // The count is asked before each read because an empty ring answers 0, which could not be told
  // from a received zero byte.
  std::string read_all(uint8_t port = 1) {
    std::string text;
    while (uart_rx_count(port) > 0) text.push_back(static_cast<char>(uart_read_char(port)));
    return text;
  }
  // A full transmit ring makes the write wait. With the caller not reading, the text must fit the
  // line, THR and the ring together, or a waiting-point hook must set the caller reading again.
  void write(std::string_view text, uint8_t port = 1) {
    for (char c : text) uart_write_char(port, static_cast<uint8_t>(c));
  }
  // These are the driver's software flags for its two rings, not the UART's line status register.
  uint8_t status(uint8_t port = 1) { return uart_driver().ports[port].port_status; }
  // A set bit in either mask means the line is shut off, so an open clears its bit and the last
  // close sets it.
  uint8_t master_mask() { return port_in(pic_port::master_data); }
  uint8_t slave_mask() { return port_in(pic_port::slave_data); }
  uint16_t base(uint8_t port) { return uart_driver().ports[port].base; }
};

TEST_F(UartDriverTest, ReceivedBytesArriveInTheRingInOrder) {
  open();
  line().caller_types("hello");
  EXPECT_EQ(uart_rx_count(1), 5);
  EXPECT_EQ(read_all(), "hello");
  EXPECT_NE(status() & psb::rx_empty, 0);
}

TEST_F(UartDriverTest, ARingOfNBytesHoldsNAndDropsTheNext) {
  open(1, 8);
  // Nine bytes for eight places: "i" is lost. Reading "a" frees one place and "Z" takes it, so the
  // ring ends as the seven bytes "bcdefgh" and "Z".
  line().caller_types("abcdefghi");
  EXPECT_EQ(uart_rx_count(1), 8);
  EXPECT_NE(status() & psb::rx_full, 0);
  EXPECT_EQ(uart_read_char(1), 'a');
  EXPECT_EQ(status() & psb::rx_full, 0);
  line().caller_types("Z");
  EXPECT_EQ(uart_rx_count(1), 8);
  EXPECT_EQ(read_all(), "bcdefghZ") << "the ninth byte was dropped";
}

TEST_F(UartDriverTest, ReadingAnEmptyRingAnswersZeroAndChangesNothing) {
  open();
  const uint8_t before = status();
  EXPECT_EQ(uart_read_char(1), 0);
  EXPECT_EQ(status(), before);
  // A tail moved by an empty read would pass over the next byte to arrive.
  EXPECT_EQ(uart_driver().ports[1].rx_tail, 0);
}

TEST_F(UartDriverTest, WrittenBytesReachTheLine) {
  open();
  write("ATZ\r");
  EXPECT_EQ(line().received(), "ATZ\r");
  EXPECT_NE(status() & psb::tx_empty, 0);
  EXPECT_EQ(port_in(uart_port(base(1), UartRegister::ier)) & ier::thr_empty, 0)
      << "the handler switched the transmitter interrupt off once the ring ran empty";
}

TEST_F(UartDriverTest, SettingTheLineEmptiesBothRings) {
  open();
  line().caller_types("typed ahead");
  line().set_caller_reading(false);
  // The line takes held_capacity bytes and THR one more, so 9 of the extra 10 stay in the transmit
  // ring. Those 9 are what the new line settings throw away.
  write(std::string(MemoryLine::held_capacity + 10, 'x'));
  ASSERT_GT(uart_rx_count(1), 0);
  ASSERT_EQ(status() & psb::tx_empty, 0);
  uart_set_line(1, 2400, 8, 'N', 1);
  EXPECT_EQ(uart_rx_count(1), 0);
  // Comparing the whole status byte also shows that neither full flag is left over.
  EXPECT_EQ(status(), psb::rx_empty | psb::tx_empty);
  line().set_caller_reading(true);
  EXPECT_EQ(line().received().size(), MemoryLine::held_capacity + 1)
      << "only what the line and THR held before goes out";
}

TEST_F(UartDriverTest, TheDivisorRoundsToTheNearestAndClampsTheSpeed) {
  struct Case {
    int32_t speed;
    uint16_t divisor;
  };
  // The divisor is 115200 / speed, rounded: 76800 gives 1.5 and so 2, the same as 57600. Speeds
  // below 300, zero and negative ones included, are held at 384, and 230400 stops at 1, since a
  // divisor of 0 would be no speed.
  const Case cases[] = {{0, 384},    {110, 384},  {300, 384}, {1200, 96}, {2400, 48},
                        {9600, 12},  {19200, 6},  {38400, 3}, {57600, 2}, {76800, 2},
                        {115200, 1}, {230400, 1}, {-5, 384},  {14400, 8}, {28800, 4}};
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(uart_divisor(c.speed), c.divisor);
    uart_set_line(1, c.speed, 8, 'N', 1);
    EXPECT_EQ(serial_uart(1)->divisor(), c.divisor);
    // The line runs at the speed the divisor yields, not the one asked for: 76800 becomes 115200 /
    // 2 = 57600.
    EXPECT_EQ(line().speed(), uart_base_rate / c.divisor);
  }
}

TEST_F(UartDriverTest, LineControlFromDataBitsParityAndStopBits) {
  struct Case {
    uint8_t data_bits;
    char parity;
    uint8_t stop_bits;
    uint8_t expected;
  };
  // The low two bits are the data bits less 5, 0x04 stands for two stop bits, and parity adds 0x08
  // (odd), 0x18 (even), 0x28 (mark) or 0x38 (space). So 7E1 is 0x02 + 0x18 = 0x1A, and 8E2 is 0x03
  // + 0x04 + 0x18 = 0x1F. Values out of range fall back: 9 data bits count as 8, parity "X" as
  // none and 3 stop bits as one.
  const Case cases[] = {
      {8, 'N', 1, 0x03}, {8, 'n', 1, 0x03}, {7, 'E', 1, 0x1A}, {7, 'e', 1, 0x1A}, {8, 'O', 1, 0x0B},
      {8, 'o', 1, 0x0B}, {8, 'M', 1, 0x2B}, {8, 'm', 1, 0x2B}, {8, 'S', 1, 0x3B}, {8, 's', 1, 0x3B},
      {5, 'N', 2, 0x04}, {6, 'N', 1, 0x01}, {9, 'N', 1, 0x03}, {8, 'X', 3, 0x03}, {8, 'E', 2, 0x1F},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.parity) + " " + std::to_string(c.data_bits) + " " +
                 std::to_string(c.stop_bits));
    EXPECT_EQ(uart_line_control(c.data_bits, c.parity, c.stop_bits), c.expected);
    uart_set_line(1, 9600, c.data_bits, c.parity, c.stop_bits);
    EXPECT_EQ(port_in(uart_port(base(1), UartRegister::lcr)), c.expected);
  }
}

TEST_F(UartDriverTest, TwoPortsOnOneLineHookItOnceAndTheLastCloseUnhooksIt) {
  const uint8_t vector = vector_of_irq(4);
  const InterruptHandler original = get_interrupt_vector(vector);
  // The checks after the last close mean something only if the line starts out unhooked and
  // masked.
  ASSERT_NE(original, &uart_interrupt_handler);
  ASSERT_NE(master_mask() & (1 << 4), 0);

  open(1);
  EXPECT_EQ(get_interrupt_vector(vector), &uart_interrupt_handler);
  EXPECT_EQ(master_mask() & (1 << 4), 0);
  open(3);
  // Had the second open saved the vector again, it would have stored the driver's own handler, and
  // the last close would put that back instead of the original.
  EXPECT_EQ(uart_driver().saved_vectors[4], original) << "the second open did not save the hook";

  // Both ports raise the same interrupt line, so the handler has to find out which UART asked and
  // fill that port's ring.
  line(3).caller_types("three");
  line(1).caller_types("one");
  EXPECT_EQ(read_all(3), "three");
  EXPECT_EQ(read_all(1), "one");

  // Port 3 still needs the shared line, so this close must leave both the vector and the mask
  // alone.
  uart_close(1);
  EXPECT_EQ(get_interrupt_vector(vector), &uart_interrupt_handler);
  EXPECT_EQ(master_mask() & (1 << 4), 0);
  line(3).caller_types("still");
  EXPECT_EQ(read_all(3), "still");

  uart_close(3);
  EXPECT_EQ(get_interrupt_vector(vector), original);
  EXPECT_NE(master_mask() & (1 << 4), 0);
}

TEST_F(UartDriverTest, ASlaveLineOpensTheCascadeAndCloseLeavesItOpen) {
  std::array<uint16_t, port_count + 1> bases = com_bases;
  std::array<uint8_t, port_count + 1> irqs{0, 4, 3, 4, 10};
  uart_set_addresses(bases, irqs);
  serial_hardware_install(bases, irqs);
  // The cascade is masked beforehand so that the open has to clear the bit itself; slave
  // interrupts reach the processor only through it.
  port_out(pic_port::master_data, static_cast<uint8_t>(master_mask() | (1 << cascade_line)));

  open(4);
  EXPECT_TRUE(uart_driver().irq_on_slave);
  EXPECT_EQ(get_interrupt_vector(0x72), &uart_interrupt_handler);
  EXPECT_EQ(master_mask() & (1 << cascade_line), 0);
  EXPECT_EQ(slave_mask() & (1 << 2), 0);
  line(4).caller_types("slave");
  EXPECT_EQ(read_all(4), "slave");
  // An 8259 holds back a line that is still in service, so a second text arrives only if the first
  // interrupt was ended properly.
  line(4).caller_types("again");
  EXPECT_EQ(read_all(4), "again") << "both controllers got their end of interrupt";
  write("out", 4);
  EXPECT_EQ(line(4).received(), "out");

  uart_close(4);
  EXPECT_NE(slave_mask() & (1 << 2), 0);
  EXPECT_EQ(master_mask() & (1 << cascade_line), 0);
}

TEST_F(UartDriverTest, OpeningIsRefusedForUnknownPortsLinesAboveFifteenAndEmptyRings) {
  struct Case {
    const char* name;
    uint8_t port;
    uint8_t irq;
    uint16_t size;
  };
  // Each row has one fault, with the other values valid. The irq goes to port 1 and so matters
  // only in the rows that open port 1.
  const Case cases[] = {
      {"port 0", 0, 4, 2048},     {"port 5", 5, 4, 2048},  {"line 16", 1, 16, 2048},
      {"line 255", 1, 255, 2048}, {"empty ring", 1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint16_t, port_count + 1> bases = com_bases;
    std::array<uint8_t, port_count + 1> irqs{0, c.irq, 3, 4, 3};
    uart_set_addresses(bases, irqs);
    serial_hardware_install(bases, irqs);
    const uint8_t mask_before = master_mask();
    // A recognisable value in the interrupt enable register shows whether a refused open wrote to
    // the chip before it gave up.
    port_out(uart_port(0x3F8, UartRegister::ier), 0x05);
    EXPECT_FALSE(uart_open(c.port, c.size, c.size));
    EXPECT_EQ(master_mask(), mask_before);
    EXPECT_EQ(port_in(uart_port(0x3F8, UartRegister::ier)), 0x05);
    EXPECT_FALSE(uart_driver().ports[1].is_open);
  }
}

TEST_F(UartDriverTest, OperationsOnAPortNotOpenDoNothing) {
  write("lost");
  uart_set_line(1, 2400, 8, 'N', 1);
  uart_purge(1, 'B');
  uart_drain(1);
  uart_close(1);
  line().caller_types("x");
  EXPECT_EQ(uart_read_char(1), 0);
  EXPECT_EQ(uart_rx_count(1), 0);
  EXPECT_EQ(line().received(), "");
  // The speed is still 0 because the 2400 setting for the closed port never reached the UART.
  EXPECT_EQ(line().speed(), 0);
  // The modem lines are answered from the UART even so; an unknown port
  // answers false.
  EXPECT_TRUE(uart_carrier(1));
  EXPECT_FALSE(uart_cts_low(1));
  EXPECT_FALSE(uart_thr_busy(1));
  EXPECT_FALSE(uart_carrier(0));
  EXPECT_FALSE(uart_carrier(5));
}

TEST_F(UartDriverTest, ASecondOpenOfAnOpenPortIsRefused) {
  open();
  EXPECT_FALSE(uart_open(1, 16, 16));
  // The refused call asked for 16 bytes; the size of 2048 shows that the rings in use were not
  // replaced.
  EXPECT_EQ(uart_driver().ports[1].rx_size, 2048);
}

TEST_F(UartDriverTest, CloseRestoresIerAndLeavesDtrRaised) {
  // Set before the open, so that the close has a value other than the driver's own to put back.
  port_out(uart_port(0x3F8, UartRegister::ier), 0x02);
  open();
  EXPECT_EQ(port_in(uart_port(0x3F8, UartRegister::mcr)), mcr::dtr | mcr::rts | mcr::out2);
  uart_close(1);
  EXPECT_EQ(port_in(uart_port(0x3F8, UartRegister::ier)), 0x02);
  // A modem commonly takes a fall of DTR as the order to hang up, so the call outlives the close
  // only while the signal stays up.
  EXPECT_TRUE(serial_uart(1)->dtr());
  EXPECT_TRUE(serial_uart(1)->rts());
  EXPECT_TRUE(serial_uart(1)->out2());
  EXPECT_EQ(uart_driver().ports[1].rx_ring, nullptr);
}

TEST_F(UartDriverTest, PurgeEmptiesTheRingItNames) {
  struct Case {
    char which;
    bool rx_emptied;
    bool tx_emptied;
  };
  // The letter's case does not matter, and an unknown letter such as "X" empties neither ring.
  const Case cases[] = {{'I', true, false}, {'i', true, false}, {'O', false, true},
                        {'o', false, true}, {'B', true, true},  {'b', true, true},
                        {'X', false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.which));
    open();
    line().caller_types("in");
    line().set_caller_reading(false);
    // The line and THR take held_capacity + 1 bytes, which leaves 4 in the transmit ring for the
    // purge to act on.
    write(std::string(MemoryLine::held_capacity + 5, 'o'));
    uart_purge(1, c.which);
    EXPECT_EQ(uart_rx_count(1) == 0, c.rx_emptied);
    EXPECT_EQ((status() & psb::tx_empty) != 0, c.tx_emptied);
    // All rounds share one line, so its held bytes are let out and taken away before the next
    // open.
    line().set_caller_reading(true);
    line().take_received();
    uart_close(1);
  }
}

TEST_F(UartDriverTest, ALostTransmitterInterruptIsRecoveredByTheKick) {
  open();
  // With this interrupt lost, nothing tells the handler that THR is free, and written bytes stay
  // in the ring until another interrupt comes along.
  serial_uart(1)->drop_next_transmitter_interrupt();
  write("ABC");
  EXPECT_EQ(line().received(), "") << "the bytes wait in the ring for an interrupt";
  EXPECT_EQ(status() & psb::tx_empty, 0);
  line().caller_types("k");
  EXPECT_EQ(line().received(), "ABC") << "the received byte's kick raised THRE again";
  EXPECT_EQ(uart_read_char(1), 'k');
}

TEST_F(UartDriverTest, ALineStatusInterruptIsAcknowledgedAndKicks) {
  open();
  serial_uart(1)->drop_next_transmitter_interrupt();
  write("LS");
  serial_uart(1)->inject_line_error(lsr::overrun_error);
  deliver_pending_interrupts();
  EXPECT_EQ(line().received(), "LS");
  // Reading the line status register clears its error bits, so finding none here means the handler
  // has read it already.
  EXPECT_EQ(port_in(uart_port(0x3F8, UartRegister::lsr)) & lsr::errors, 0);
}

TEST_F(UartDriverTest, FifosLeftOnByAnEarlierProgramDoNotHangTheHandler) {
  // Bit 0 turns the FIFOs on and the top two bits choose the receive trigger level. With FIFOs on,
  // a 16550 also sets the top two bits of its interrupt identification register, which the handler
  // must not take for part of the cause.
  for (uint8_t fifo_control : {uint8_t{0x01}, uint8_t{0x41}, uint8_t{0xC1}}) {
    SCOPED_TRACE(static_cast<int>(fifo_control));
    port_out(uart_port(0x3F8, UartRegister::iir_fcr), fifo_control);
    open();
    line().caller_types("fifo");
    EXPECT_EQ(read_all(), "fifo");
    write("sent");
    EXPECT_EQ(line().take_received(), "sent");
    uart_close(1);
  }
}

TEST_F(UartDriverTest, CarrierAndClearToSendAreReadFromTheModemStatus) {
  open();
  EXPECT_TRUE(uart_carrier(1));
  EXPECT_FALSE(uart_cts_low(1));
  line().set_clear_to_send(false);
  EXPECT_TRUE(uart_cts_low(1));
  line().drop_carrier();
  EXPECT_FALSE(uart_carrier(1));
}

// The handler serves a modem status change as its own cause while bytes
// wait to go out: the change is taken off the chip, the line's interrupt is
// ended, and the ring still empties once the host has room.
TEST_F(UartDriverTest, AModemChangeWhileSendingIsServedAndTheRingStillEmpties) {
  open();
  line().set_caller_reading(false);
  // Of the 6 extra bytes THR takes one, so 5 wait in the ring.
  const std::string text(MemoryLine::held_capacity + 6, 'm');
  write(text);
  EXPECT_EQ(status() & psb::tx_empty, 0) << "bytes wait in the ring";
  // Down and up again leaves the signal as it was, but the chip's change bit stays set until the
  // modem status register is read.
  line().set_clear_to_send(false);
  line().set_clear_to_send(true);
  EXPECT_EQ(interrupt_controllers().isr(0), 0) << "the handler ended its interrupt";
  EXPECT_EQ(port_in(uart_port(base(1), UartRegister::msr)) & msr::deltas, 0)
      << "the handler took the change off the chip";
  line().set_caller_reading(true);
  EXPECT_EQ(line().take_received(), text);
  EXPECT_NE(status() & psb::tx_empty, 0);
  EXPECT_EQ(port_in(uart_port(base(1), UartRegister::ier)) & ier::thr_empty, 0);
}

TEST_F(UartDriverTest, ThrIsBusyWhileTheHostHasNoRoom) {
  open();
  line().set_caller_reading(false);
  // The extra byte sits in THR with the line full, so THR is busy although the transmit ring is
  // empty.
  write(std::string(MemoryLine::held_capacity + 1, 'b'));
  EXPECT_TRUE(uart_thr_busy(1));
  line().set_caller_reading(true);
  EXPECT_FALSE(uart_thr_busy(1));
}

TEST_F(UartDriverTest, AFullTransmitRingWaitsForTheCallerToRead) {
  open(1, 16, 4);
  line().set_caller_reading(false);
  int waits = 0;
  // The hook captures nothing and reaches this test's counter and line through statics. They are
  // assigned apart from their declarations because a static is initialised only once, while a
  // repeated run has a new counter and fixture.
  static int* waits_seen;
  static MemoryLine* caller;
  waits_seen = &waits;
  caller = &line();
  add_waiting_point_hook([] {
    if (++*waits_seen == 3)
      caller->set_caller_reading(true);
  });
  // The line, THR and the ring of 4 take all but the last 3 bytes. The write has to wait there
  // until the hook's third call sets the caller reading.
  const std::string text(MemoryLine::held_capacity + 1 + 4 + 3, 'w');
  write(text);
  EXPECT_GE(waits, 3);
  uart_drain(1);
  EXPECT_EQ(line().received(), text);
}

TEST_F(UartDriverTest, DrainWaitsUntilTheRingHasBeenHandedOn) {
  open();
  line().set_caller_reading(false);
  static MemoryLine* caller;
  caller = &line();
  add_waiting_point_hook([] { caller->set_caller_reading(true); });
  // 100 bytes fit the ring of 2048, so no write has to wait for room.
  write(std::string(100, 'd'));
  uart_drain(1);
  EXPECT_NE(status() & psb::tx_empty, 0);
  EXPECT_EQ(port_in(uart_port(0x3F8, UartRegister::ier)) & ier::thr_empty, 0);
  EXPECT_EQ(line().received(), std::string(100, 'd'));
}

TEST_F(UartDriverTest, RxCountWrapsAroundTheRing) {
  open(1, 5);
  line().caller_types("abc");
  EXPECT_EQ(read_all(), "abc");
  // After "abc" the tail stands at 3, and four more bytes fill places 3, 4, 0 and 1. The next free
  // place is 2, so the count is 2 - 3 + 5 = 4.
  line().caller_types("defg");
  EXPECT_EQ(uart_rx_count(1), 4);
  EXPECT_EQ(read_all(), "defg");
}

}  // namespace
}  // namespace talok
