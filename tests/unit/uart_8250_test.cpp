/*
 * Checks a PC serial port model register by register, through the reads and writes a driver would
 * make. The fixture joins a serial card to a memory line as its cable, to its own pair of
 * interrupt controllers and to a clock that moves only when a test steps it. Bytes typed on the
 * line come out of the receiver register, bytes written to the transmitter end up in what the line
 * received, and INTR is observed as a request bit in the controllers. Several register reads have
 * side effects (IIR, LSR, MSR and RBR), so the order of reads inside a test is part of what it
 * checks. The line dispatcher is shared state outside the fixture and is reset before and after a
 * test.
 */
#include "platform/pc/uart_8250.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/lines/line_dispatcher.h"
#include "platform/pc/device_clock.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic_8259.h"
#include "platform/pc/serial_pc.h"

namespace talok {
namespace {

constexpr uint8_t reg(UartRegister r) {
  return static_cast<uint8_t>(r);
}
constexpr int irq = 4;

// A memory line that notes what reaches the modem's control inputs and can
// deliver in bursts, as a pty does.
class ModemLine : public MemoryLine {
 public:
  void set_dtr(bool raised) override { outputs.push_back(raised ? "DTR up" : "DTR down"); }
  void set_rts(bool raised) override { outputs.push_back(raised ? "RTS up" : "RTS down"); }
  // While this is true the UART takes input with no regard to the clock. Once it is false, the
  // UART itself meters the input by the divisor's speed.
  bool paces_input() const override { return m_paces; }
  void deliver_in_bursts() { m_paces = false; }

  std::vector<std::string> outputs;

 private:
  bool m_paces = true;
};

// A model on its card: a memory line as its cable, its INTR on line 4 of a
// pair of controllers of its own, its time a clock that the test steps.
class Uart8250Test : public ::testing::Test {
 protected:
  void SetUp() override {
    line_dispatcher_reset();
    card.wire_interrupt(&pics, irq);
    card.connect_line(line);
  }
  void TearDown() override {
    uart.disconnect_line();
    line_dispatcher_reset();
  }

  uint8_t in(UartRegister r) { return uart.read(reg(r)); }
  void out(UartRegister r, uint8_t value) { uart.write(reg(r), value); }
  uint8_t iir() { return in(UartRegister::iir_fcr); }
  bool intr_raised() { return (pics.irr(0) & (1 << irq)) != 0; }
  void clear_request() {
    pics.master().write(1, static_cast<uint8_t>(~(1 << irq)));
    while (pics.acknowledge()) pics.master().write(0, ocw2::non_specific_eoi);
  }

  // Declaration order matters from here on: members are built top to bottom and destroyed in
  // reverse. The card is given the clock by reference, and uart refers to a part of the card, so
  // each must follow what it uses.
  InterruptControllers pics;
  std::shared_ptr<ModemLine> line = std::make_shared<ModemLine>();
  SteppedDeviceClock clock;
  SerialCard card{machine().dispatcher(), clock};
  Uart8250& uart = card.uart();
};

// The three control registers are loaded with nonzero values first, so the zeros read afterwards
// must come from the reset. LSR 0x60 is THR empty (0x20) plus transmitter empty (0x40).
TEST_F(Uart8250Test, ResetLoadsTheDatasheetValues) {
  out(UartRegister::ier, 0x0F);
  out(UartRegister::lcr, 0x1B);
  out(UartRegister::mcr, 0x1F);
  uart.reset();
  EXPECT_EQ(in(UartRegister::ier), 0x00);
  EXPECT_EQ(iir(), 0x01);
  EXPECT_EQ(in(UartRegister::lcr), 0x00);
  EXPECT_EQ(in(UartRegister::mcr), 0x00);
  EXPECT_EQ(in(UartRegister::lsr), 0x60);
  EXPECT_EQ(in(UartRegister::msr), msr::dcd | msr::dsr | msr::cts) << "inputs, no changes";
}

// While DLAB is set, offsets 0 and 1 are the low and high bytes of the divisor instead of RBR/THR
// and IER. The zero written at offset 1 is therefore the divisor's high byte, and IER still reads
// 0x05 once the latch closes. Divisor 12 gives 115200 / 12 = 9600 bps.
TEST_F(Uart8250Test, DivisorLatchSharesTheFirstTwoOffsets) {
  out(UartRegister::ier, 0x05);
  out(UartRegister::lcr, lcr::dlab | lcr::word_length_8);
  out(UartRegister::rbr_thr, 0x0C);
  out(UartRegister::ier, 0x00);
  EXPECT_EQ(in(UartRegister::rbr_thr), 0x0C);
  EXPECT_EQ(line->speed(), 0) << "the speed is taken once the latch is closed";
  out(UartRegister::lcr, lcr::word_length_8);
  EXPECT_EQ(in(UartRegister::ier), 0x05);
  EXPECT_EQ(uart.divisor(), 12);
  EXPECT_EQ(line->speed(), 9600);
  EXPECT_TRUE(line->received().empty()) << "the divisor byte was not sent";
}

TEST_F(Uart8250Test, IdentificationFollowsThe8250Priorities) {
  out(UartRegister::ier, ier::writable);
  line->caller_types("x");
  uart.inject_line_error(lsr::framing_error);
  line->set_clear_to_send(false);
  // THR is empty and its interrupt was switched on: all four causes wait.
  EXPECT_EQ(iir(), iir::receiver_line_status);
  EXPECT_EQ(in(UartRegister::lsr)&lsr::errors, lsr::framing_error);
  EXPECT_EQ(in(UartRegister::lsr)&lsr::errors, 0) << "reading LSR cleared the error";
  EXPECT_EQ(iir(), iir::received_data);
  EXPECT_EQ(in(UartRegister::rbr_thr), 'x');
  // The two earlier IIR reads named other causes and so left the THR interrupt waiting. Only a
  // read that reports THR empty clears it.
  EXPECT_EQ(iir(), iir::thr_empty);
  EXPECT_EQ(iir(), iir::modem_status) << "reading IIR cleared the THRE interrupt it named";
  EXPECT_EQ(in(UartRegister::msr)&msr::deltas, msr::delta_cts);
  EXPECT_EQ(in(UartRegister::msr)&msr::deltas, 0) << "reading MSR cleared the changes";
  EXPECT_EQ(iir(), iir::no_interrupt_pending);
}

// The same three events happen in every case and only the enable mask differs. No case enables the
// THR interrupt, because THR is empty throughout and that cause would outrank modem status.
TEST_F(Uart8250Test, ACauseCountsOnlyWhileItsInterruptIsEnabled) {
  struct Case {
    const char* name;
    uint8_t enable;
    uint8_t expected;
  };
  const Case cases[] = {
      {"received data", ier::received_data_available, iir::received_data},
      {"line status", ier::receiver_line_status, iir::receiver_line_status},
      {"modem status", ier::modem_status, iir::modem_status},
      {"none", 0, iir::no_interrupt_pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uart.reset();
    out(UartRegister::ier, c.enable);
    line->caller_types("y");
    uart.inject_line_error(lsr::overrun_error);
    line->drop_carrier();
    EXPECT_EQ(iir(), c.expected);
    // These reads use up the error, the status changes and the byte. The carrier has to be up
    // again before the next case, or its drop_carrier would change nothing and modem status would
    // have no cause.
    in(UartRegister::lsr);
    in(UartRegister::msr);
    in(UartRegister::rbr_thr);
    line->raise_carrier();
    in(UartRegister::msr);
  }
}

// The THR interrupt is raised by an event, not by the level of the THR-empty bit: enabling it
// while THR is empty, or THR becoming empty, raises it once. The IIR read that reports it takes it
// away although THR is still empty.
TEST_F(Uart8250Test, TheTransmitterInterruptComesWhenSwitchedOnAndWhenThrEmpties) {
  out(UartRegister::ier, ier::thr_empty);
  EXPECT_EQ(iir(), iir::thr_empty) << "switched on with THR empty";
  EXPECT_EQ(iir(), iir::no_interrupt_pending);
  out(UartRegister::ier, ier::thr_empty);
  EXPECT_EQ(iir(), iir::no_interrupt_pending) << "written again while on: no new interrupt";
  out(UartRegister::rbr_thr, 'A');
  EXPECT_EQ(line->received(), "A");
  EXPECT_EQ(iir(), iir::thr_empty) << "the host took the byte at once";
  out(UartRegister::ier, 0);
  out(UartRegister::ier, ier::thr_empty);
  EXPECT_EQ(iir(), iir::thr_empty) << "off and on again raises it anew";
}

TEST_F(Uart8250Test, ThrStaysFullWhileTheHostHasNoRoom) {
  line->set_caller_reading(false);
  out(UartRegister::ier, ier::thr_empty);
  // Dismisses the interrupt that came from enabling it with THR already empty.
  iir();
  // The line holds this many bytes for a caller who is not reading, so each one leaves THR at
  // once. The next byte, 'b', finds no room and stays in the chip.
  for (std::size_t i = 0; i < MemoryLine::held_capacity; ++i) out(UartRegister::rbr_thr, 'a');
  EXPECT_NE(in(UartRegister::lsr)&lsr::thr_empty, 0);
  out(UartRegister::rbr_thr, 'b');
  EXPECT_EQ(in(UartRegister::lsr) & (lsr::thr_empty | lsr::transmitter_empty), 0);
  // Clears what the last 'a' raised by leaving THR, so that the interrupt expected further down
  // can only come from 'b' going out.
  iir();
  EXPECT_EQ(iir(), iir::no_interrupt_pending);
  line->set_caller_reading(true);
  // Prompts the chip to look at the line again now that there is room, and the held byte moves on.
  uart.line_event();
  EXPECT_NE(in(UartRegister::lsr)&lsr::thr_empty, 0);
  EXPECT_EQ(iir(), iir::thr_empty);
  EXPECT_EQ(line->received(), std::string(MemoryLine::held_capacity, 'a') + "b");
}

TEST_F(Uart8250Test, TheReceiverHoldsOneByteAndTakesTheNextWhenRead) {
  line->caller_types("pq");
  EXPECT_NE(in(UartRegister::lsr)&lsr::data_ready, 0);
  // Only 'p' has been taken into the receiver. 'q' waits on the line until the read of RBR makes
  // room, so nothing is overrun.
  EXPECT_EQ(line->unread_input(), 1u);
  EXPECT_EQ(in(UartRegister::rbr_thr), 'p');
  EXPECT_EQ(in(UartRegister::rbr_thr), 'q');
  EXPECT_EQ(in(UartRegister::lsr)&lsr::data_ready, 0);
}

TEST_F(Uart8250Test, IntrReachesTheControllersOnlyWithOut2) {
  clear_request();
  out(UartRegister::ier, ier::received_data_available);
  line->caller_types("z");
  EXPECT_FALSE(intr_raised());
  out(UartRegister::mcr, mcr::dtr | mcr::rts);
  EXPECT_FALSE(intr_raised());
  out(UartRegister::mcr, mcr::dtr | mcr::rts | mcr::out2);
  EXPECT_TRUE(intr_raised());
  EXPECT_TRUE(uart.dtr());
  EXPECT_TRUE(uart.out2());
}

// A standing INTR follows the card's wiring and its gate: the line it
// leaves withdraws its request, the line it joins takes one, a slave line
// through the cascade as a master line does.
TEST_F(Uart8250Test, AStandingIntrMovesWithTheWiringAndTheGate) {
  // Opens every line on both controllers, as the test moves the card between master and slave
  // lines.
  pics.master().write(1, 0x00);
  pics.slave().write(1, 0x00);
  out(UartRegister::mcr, mcr::out2);
  // THR empty serves as the standing cause. Nothing below reads IIR, since that read would clear
  // the cause and drop INTR.
  out(UartRegister::ier, ier::thr_empty);
  ASSERT_TRUE(uart.intr());
  EXPECT_EQ(pics.irr(0), 1 << irq);
  card.wire_interrupt(&pics, 3);
  EXPECT_EQ(pics.irr(0), 1 << 3) << "line 4 withdrawn, line 3 requested";
  out(UartRegister::mcr, 0);
  EXPECT_EQ(pics.irr(0), 0) << "OUT2 cleared closes the gate";
  card.wire_interrupt(&pics, 10);
  EXPECT_EQ(pics.irr(1), 0) << "still gated";
  out(UartRegister::mcr, mcr::out2);
  EXPECT_EQ(pics.irr(1), 1 << 2);
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x72));
  // The controllers' lines run from 0 to 15, so 16 stands for a card wired to none of them.
  card.wire_interrupt(&pics, 16);
  EXPECT_TRUE(uart.intr()) << "unconnected, INTR itself stands";
  card.wire_interrupt(&pics, irq);
  EXPECT_EQ(pics.irr(0), 1 << irq);
}

TEST_F(Uart8250Test, CarrierAndClearToSendFollowTheLine) {
  // Discards changes noted before the test's own, so that the next read shows only the carrier's
  // fall.
  in(UartRegister::msr);
  line->drop_carrier();
  const uint8_t dropped = in(UartRegister::msr);
  EXPECT_EQ(dropped & msr::dcd, 0);
  EXPECT_NE(dropped & msr::delta_dcd, 0);
  line->raise_carrier();
  line->set_clear_to_send(false);
  const uint8_t raised = in(UartRegister::msr);
  EXPECT_NE(raised & msr::dcd, 0);
  EXPECT_EQ(raised & msr::cts, 0);
  // Changes gather until MSR is read, so one read covers both calls. DSR is among them although
  // only the carrier and clear to send were touched: on this line DSR follows the carrier.
  EXPECT_EQ(raised & msr::deltas, msr::delta_dcd | msr::delta_dsr | msr::delta_cts);
}

// The byte leaves THR even though nobody can receive it, so a driver polling LSR does not wait
// forever. It is not kept for the next connection either.
TEST_F(Uart8250Test, AByteWrittenAfterTheCarrierWentIsDiscarded) {
  line->drop_carrier();
  out(UartRegister::rbr_thr, 'q');
  EXPECT_NE(in(UartRegister::lsr)&lsr::thr_empty, 0);
  line->raise_carrier();
  EXPECT_EQ(line->received(), "");
}

TEST_F(Uart8250Test, FifosLeftOnShowInTheIdentification) {
  struct Case {
    const char* name;
    uint8_t fcr;
    uint8_t expected;
  };
  const Case cases[] = {
      {"off", 0x00, iir::received_data},
      {"on, trigger 1", fcr::fifo_enable, iir::fifos_enabled | iir::received_data},
      {"on, trigger 14", fcr::fifo_enable | 0xC0, iir::fifos_enabled | iir::character_timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uart.reset();
    out(UartRegister::iir_fcr, c.fcr);
    out(UartRegister::ier, ier::received_data_available);
    line->caller_types("f");
    EXPECT_EQ(iir(), c.expected);
    in(UartRegister::rbr_thr);
  }
  Uart8250 old_chip(machine().dispatcher(), clock, UartChip::ins8250);
  old_chip.write(reg(UartRegister::iir_fcr), fcr::fifo_enable);
  EXPECT_EQ(old_chip.read(reg(UartRegister::iir_fcr)), iir::no_interrupt_pending)
      << "an 8250 has no FIFO control register";
}

TEST_F(Uart8250Test, WithoutACableNothingIsConnectedAndBytesVanish) {
  Uart8250 bare(machine().dispatcher(), clock);
  bare.write(reg(UartRegister::rbr_thr), 'x');
  // With a cable the idle inputs read DCD, DSR and CTS. Without one they are all low, while the
  // transmitter still empties and the scratch register still works.
  EXPECT_EQ(bare.read(reg(UartRegister::msr)), 0);
  EXPECT_NE(bare.read(reg(UartRegister::lsr)) & lsr::thr_empty, 0);
  bare.write(reg(UartRegister::scr), 0x5A);
  EXPECT_EQ(bare.read(reg(UartRegister::scr)), 0x5A);
}

// Setting the source does not call it. The first register access does, and later accesses use the
// line already found.
TEST_F(Uart8250Test, ALineLookedUpAtFirstUseIsOpenedOnlyWhenTouched) {
  int lookups = 0;
  SerialCard lazy(machine().dispatcher(), clock);
  lazy.set_line_source([&] {
    ++lookups;
    return line;
  });
  EXPECT_EQ(lookups, 0);
  EXPECT_NE(lazy.read(reg(UartRegister::msr)) & msr::dcd, 0);
  lazy.read(reg(UartRegister::lsr));
  EXPECT_EQ(lookups, 1);
  // The line belongs to the fixture and outlives this local card, so the card lets go of it first.
  lazy.uart().disconnect_line();
}

TEST_F(Uart8250Test, OnTheBusTheCableIsTakenAtTheFirstTouchAfterEveryPowerOn) {
  int lookups = 0;
  IoBus bus;
  SerialCard lazy(machine().dispatcher(), clock);
  lazy.set_line_source([&] {
    ++lookups;
    return line;
  });
  ASSERT_TRUE(bus.map(0x03F8, uart_register_count, &lazy));
  for (int power_on = 1; power_on <= 2; ++power_on) {
    SCOPED_TRACE(power_on);
    EXPECT_EQ(lookups, power_on - 1);
    // A write to the scratch register, which has nothing to do with the line, is enough of a touch
    // to fetch the cable.
    bus.out(uart_port(0x03F8, UartRegister::scr), 0x5A);
    EXPECT_EQ(lookups, power_on);
    EXPECT_NE(bus.in(uart_port(0x03F8, UartRegister::msr)) & msr::dcd, 0) << "cabled";
    EXPECT_EQ(bus.in(uart_port(0x03F8, UartRegister::scr)), 0x5A);
    bus.out(uart_port(0x03F8, UartRegister::rbr_thr), 'x');
    EXPECT_EQ(lookups, power_on);
    // Drops the cable but keeps the source, so the count stays put until the next round's first
    // access. One 'x' per round makes the "xx" checked at the end.
    lazy.power_on();
  }
  EXPECT_EQ(line->take_received(), "xx");
  lazy.uart().disconnect_line();
}

}  // namespace
}  // namespace talok

namespace talok {
namespace {

// The line is told only about an output that changes. The second write lowers OUT2 alone and adds
// no entry, and later DTR and RTS fall in separate writes with one entry each.
TEST_F(Uart8250Test, DtrAndRtsReachTheLineWhenTheDriverChangesThem) {
  out(UartRegister::mcr, mcr::dtr | mcr::rts | mcr::out2);
  out(UartRegister::mcr, mcr::dtr | mcr::rts);
  EXPECT_EQ(line->outputs, (std::vector<std::string>{"DTR up", "RTS up"}))
      << "OUT2 stays on the card";
  line->outputs.clear();
  out(UartRegister::mcr, mcr::rts);
  out(UartRegister::mcr, 0);
  EXPECT_EQ(line->outputs, (std::vector<std::string>{"DTR down", "RTS down"}));
}

TEST_F(Uart8250Test, LoopBackTurnsTheOutputsIntoTheInputsAndSendsNothing) {
  struct Case {
    const char* name;
    uint8_t outputs;
    uint8_t inputs;
  };
  const Case cases[] = {
      {"DTR to DSR", mcr::dtr, msr::dsr},
      {"RTS to CTS", mcr::rts, msr::cts},
      {"OUT1 to RI", mcr::out1, msr::ri},
      {"OUT2 to DCD", mcr::out2, msr::dcd},
      {"all four", mcr::dtr | mcr::rts | mcr::out1 | mcr::out2,
       msr::dsr | msr::cts | msr::ri | msr::dcd},
      {"none", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out(UartRegister::mcr, static_cast<uint8_t>(mcr::loop | c.outputs));
    // The change bits are masked out because going from one case to the next alters the inputs,
    // and only their levels matter here.
    EXPECT_EQ(in(UartRegister::msr) & ~msr::deltas, c.inputs);
  }
  EXPECT_TRUE(line->outputs.empty()) << "the modem's DTR and RTS stay as they were";

  // In loop-back the receiver is cut off from the line, so 'k' waits there until the loop is
  // opened.
  line->caller_types("k");
  out(UartRegister::rbr_thr, 'a');
  EXPECT_EQ(in(UartRegister::lsr) & (lsr::data_ready | lsr::thr_empty),
            lsr::data_ready | lsr::thr_empty);
  EXPECT_EQ(in(UartRegister::rbr_thr), 'a') << "the transmitter's byte, not the caller's";
  out(UartRegister::rbr_thr, 'b');
  out(UartRegister::rbr_thr, 'c');
  EXPECT_NE(in(UartRegister::lsr)&lsr::overrun_error, 0) << "c came over an unread b";
  EXPECT_EQ(in(UartRegister::rbr_thr), 'c');
  EXPECT_EQ(line->received(), "");

  // Clearing the loop bit hands DTR and RTS back to the line, which hears of them only now.
  out(UartRegister::mcr, mcr::dtr | mcr::rts);
  EXPECT_EQ(line->outputs, (std::vector<std::string>{"DTR up", "RTS up"}));
  EXPECT_EQ(in(UartRegister::msr) & ~msr::deltas, msr::dcd | msr::dsr | msr::cts)
      << "the line's inputs again";
  uart.line_event();
  EXPECT_EQ(in(UartRegister::rbr_thr), 'k') << "and its input";
}

TEST_F(Uart8250Test, ALineThatDeliversBurstsIsReceivedAtTheDivisorsSpeed) {
  line->deliver_in_bursts();
  out(UartRegister::lcr, lcr::dlab);
  out(UartRegister::rbr_thr, 12);  // 9600 bps: 960 characters a second
  out(UartRegister::lcr, lcr::word_length_8);
  line->caller_types(std::string(300, 'x'));
  // Reads until the receiver has nothing more to give at the current clock time. The clock stands
  // still meanwhile, so the count is what the metering allows at that moment.
  const auto take_all = [&] {
    int taken = 0;
    while ((in(UartRegister::lsr)&lsr::data_ready) != 0) {
      in(UartRegister::rbr_thr);
      ++taken;
    }
    return taken;
  };
  EXPECT_EQ(take_all(), 128) << "a burst the line could have carried before";
  clock.step(std::chrono::microseconds(500));
  uart.line_event();
  EXPECT_EQ(take_all(), 0) << "half a character time";
  // 1100 microseconds have now passed since the burst. A character of 10 bits at 9600 bps takes
  // about 1042, so exactly one is due; the earlier half step was not lost.
  clock.step(std::chrono::microseconds(600));
  uart.line_event();
  EXPECT_EQ(take_all(), 1) << "one character time";
  // Ten seconds would allow 9600 characters, and 300 - 128 - 1 = 171 are still waiting. The count
  // of 128 therefore shows the burst limit and not a lack of input.
  clock.step(std::chrono::seconds(10));
  uart.line_event();
  EXPECT_EQ(take_all(), 128) << "no more than a burst however long the wait";
}

}  // namespace
}  // namespace talok
