/*
 * Checks that a Machine holds its state by itself: a reset must bring back what a newly built one
 * shows, and a second machine must serve its lines on its own loop beside the current one. The
 * reset test compares snapshots taken before and after it drives the current machine through the
 * free functions, such as port_out and text_screen. The loop tests reach the second machine
 * through its members, first over sockets and then over a line in memory. Their waits have
 * deadlines, so that a lost event fails the test instead of hanging it.
 */
#include "platform/pc/machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/lines/caller_line.h"
#include "platform/lines/fd_line.h"
#include "platform/lines/host_line.h"
#include "platform/pc/registers.h"
#include "platform/pc/uart_registers.h"
#include "tests/support/socket_line.h"

namespace talok {
namespace {

// The state a driver and the door can see of a machine, read without
// touching its lines (the UARTs directly, not through their cards).
struct Seen {
  std::vector<uint8_t> uart_registers;
  std::vector<uint8_t> pic_registers;
  std::vector<InterruptHandler> hardware_vectors;
  std::vector<Cell> cells;
  int cursor_x = 0, cursor_y = 0, window_bottom = 0;
  uint8_t attr = 0;
  // Compared as a pointer: it tells which keyboard is attached, not which keys are waiting.
  KeySource* keyboard = nullptr;
  long releases = 0;
  // Compares member by member, so a field added here takes part without further code.
  bool operator==(const Seen&) const = default;
};

Seen seen(Machine& pc) {
  Seen view;
  for (int port = 1; port <= port_count; ++port) {
    Uart8250& uart = pc.serial_card(port).uart();
    // The receive and modem status registers are left out: reading the first takes a byte from the
    // UART, and reading the second clears its change bits.
    for (UartRegister reg : {UartRegister::ier, UartRegister::iir_fcr, UartRegister::lcr,
                             UartRegister::mcr, UartRegister::lsr, UartRegister::scr}) {
      view.uart_registers.push_back(uart.read(static_cast<uint8_t>(reg)));
    }
    // Only the low byte is kept, which is enough for the divisor of 12 that the reset test sets.
    view.uart_registers.push_back(static_cast<uint8_t>(uart.divisor()));
  }
  InterruptControllers& pics = pc.interrupts().controllers();
  for (int chip = 0; chip < 2; ++chip) {
    view.pic_registers.push_back(pics.irr(chip));
    view.pic_registers.push_back(pics.isr(chip));
    view.pic_registers.push_back(pics.imr(chip));
  }
  for (int irq = 0; irq < 16; ++irq)
    view.hardware_vectors.push_back(pc.interrupts().vector(vector_of_irq(irq)));
  const TextScreen& screen = pc.screen();
  for (int row = 1; row <= screen_rows_total; ++row) {
    for (int column = 1; column <= screen_columns; ++column)
      view.cells.push_back(screen.cell(column, row));
  }
  view.cursor_x = screen.where_x();
  view.cursor_y = screen.where_y();
  view.window_bottom = screen.window_bottom();
  view.attr = screen.text_attr();
  view.keyboard = pc.keyboard();
  view.releases = pc.services().releases;
  return view;
}

// Does nothing, as only its address matters: it makes a vector differ from its power-on value.
void custom_handler() {}

class MachineTest : public ::testing::Test {
 protected:
  // The current machine is shared by the whole test program, so it is reset before each test and
  // again after it, for the tests that follow.
  void SetUp() override { machine_reset(); }
  void TearDown() override { machine_reset(); }

  // Calls through the interrupt, as a driver's user would, and returns the registers as the
  // handler left them.
  Registers fossil_call(uint8_t function) {
    Registers regs;
    regs.set_ah(function);
    intr(vector::serial_fossil, regs);
    return regs;
  }
};

TEST_F(MachineTest, AResetAfterTheMachineWasDrivenGivesThePowerOnState) {
  Machine fresh(machine_setup_from_environment());
  const Seen power_on = seen(fresh);

  auto line = std::make_shared<MemoryLine>();
  set_host_line(1, line);
  const uint16_t base = com_bases[1];
  // While DLAB is set, the data port holds the low byte of the divisor, so the 12 sets the speed
  // and is not sent. The next write clears DLAB; without it the 'x' below would go to the divisor
  // too.
  port_out(uart_port(base, UartRegister::lcr), lcr::dlab);
  port_out(uart_port(base, UartRegister::rbr_thr), 12);
  port_out(uart_port(base, UartRegister::lcr), lcr::word_length_8);
  port_out(uart_port(base, UartRegister::ier), ier::writable);
  // Loop mode turns the 'x' sent below back into the UART's own receiver. DTR and RTS are not in
  // the value and so drop, which gives the reset something to raise again.
  port_out(uart_port(base, UartRegister::mcr), mcr::out2 | mcr::loop);
  port_out(uart_port(base, UartRegister::scr), 0x5A);
  port_out(uart_port(base, UartRegister::rbr_thr), 'x');
  // A mask of 0 lets all eight interrupts of the first controller through.
  port_out(pic_port::master_data, 0x00);
  set_interrupt_vector(vector_of_irq(4), custom_handler);
  ScriptedKeyboard keyboard;
  keyboard.type("k");
  set_local_keyboard(&keyboard);
  text_screen().write("written");
  text_screen().set_window(1, 1, screen_columns, 24);
  software_fossil_install(FossilPresence::none);
  // The snapshot does not cover the FOSSIL, so its absence is checked here and its return after
  // the reset.
  EXPECT_NE(fossil_call(fossil_fn::init).ax, fossil_signature);
  release_processor(ReleaseKind::dos_idle);
  // Without a visible change here, the equality after the reset would prove nothing.
  ASSERT_NE(seen(machine()), power_on) << "the machine was driven";

  machine_reset();

  EXPECT_TRUE(seen(machine()) == power_on);
  EXPECT_FALSE(local_key_pressed());
  EXPECT_EQ(serial_uart(1)->read(static_cast<uint8_t>(UartRegister::mcr)), mcr::dtr | mcr::rts)
      << "DTR and RTS as the board left them";
  EXPECT_EQ(line.use_count(), 1) << "the line let go by the card, the dispatcher and the registry";
  // The reset let go of the first line, so port 1 gets a new one before the FOSSIL is asked.
  set_host_line(1, std::make_shared<MemoryLine>());
  EXPECT_EQ(fossil_call(fossil_fn::init).ax == fossil_signature,
            machine_setup_from_environment().fossil == FossilPresence::loaded)
      << "the FOSSIL as the environment has it";
}

// A machine that is not the current one keeps its devices on its own loop:
// the current one's waits do not serve its card, its own loop does, and its
// end leaves the current machine's lines as they were.
TEST_F(MachineTest, EveryMachinesDevicesHoldItsOwnLoop) {
  // Reads until nothing is left, so that a single event can account for more than the 16 bytes of
  // the buffer.
  struct Counter : LineClient {
    void line_event() override {
      uint8_t buffer[16];
      while (const std::size_t got = line->read_some(buffer, sizeof buffer)) received += got;
    }
    HostLine* line = nullptr;
    std::size_t received = 0;
  };
  SocketLine current_line;
  Counter current_client;
  current_client.line = current_line.line.get();
  machine().dispatcher().attach(current_line.line, &current_client);
  const auto data_ready = [](Uart8250& uart) {
    return (uart.read(static_cast<uint8_t>(UartRegister::lsr)) & lsr::data_ready) != 0;
  };
  {
    // The block ends this machine before the "y" is sent, which is what the last part of the test
    // depends on.
    Machine other(machine_setup_from_environment());
    SocketLine other_line;
    other.serial_card(1).connect_line(other_line.line);
    ASSERT_NO_FATAL_FAILURE(other_line.caller_sends("x"));
    // Gives the current loop 50 ms in which it could wrongly serve the other card.
    line_dispatcher_main_wait(50);
    EXPECT_FALSE(data_ready(other.serial_card(1).uart())) << "served by the current machine";
    // The byte crosses a real socket, so the loop is stepped in slices of 10 ms until it arrives,
    // for at most 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!data_ready(other.serial_card(1).uart()) && std::chrono::steady_clock::now() < deadline)
      other.dispatcher().step(10);
    ASSERT_TRUE(data_ready(other.serial_card(1).uart())) << "not served by its own loop";
    EXPECT_EQ(other.serial_card(1).uart().read(static_cast<uint8_t>(UartRegister::rbr_thr)), 'x');
  }
  ASSERT_NO_FATAL_FAILURE(current_line.caller_sends("y"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (current_client.received == 0 && std::chrono::steady_clock::now() < deadline)
    line_dispatcher_main_wait(10);
  EXPECT_EQ(current_client.received, 1u) << "the other machine's end let the current one's go";
  // The client is a local of this test, so the dispatcher must drop its pointer before the test
  // returns.
  machine().dispatcher().detach(&current_client);
}

// A line of a machine that is not the current one wakes that machine's loop,
// and a caller line made on its registry asks that loop for its escape
// time-out: the lone ESC reaches its card with no wait of the current one.
TEST_F(MachineTest, AMachinesLinesWakeAndCallBackItsOwnLoop) {
  Machine other(machine_setup_from_environment());
  auto memory = std::make_shared<MemoryLine>();
  auto caller = std::make_shared<CallerLine>(other.registry(), memory, false);
  other.serial_card(1).connect_line(caller);
  Uart8250& uart = other.serial_card(1).uart();
  const auto data_ready = [&] {
    return (uart.read(static_cast<uint8_t>(UartRegister::lsr)) & lsr::data_ready) != 0;
  };
  const auto received = [&] { return uart.read(static_cast<uint8_t>(UartRegister::rbr_thr)); };
  memory->caller_types("a");
  // No loop is stepped between the typing and this check, so the byte must have reached the card
  // through the wake alone.
  ASSERT_TRUE(data_ready()) << "the memory line woke another loop than its machine's";
  EXPECT_EQ(received(), 'a');
  // An ESC may be the start of a longer sequence, so the caller line holds it back until the
  // time-out shows that nothing follows.
  memory->caller_types("\x1b");
  EXPECT_FALSE(data_ready()) << "a lone ESC waits for its time-out";
  const RunEnd end =
      other.dispatcher().run_until(data_ready, running_now() + std::chrono::seconds(5));
  ASSERT_EQ(end, RunEnd::done) << "the escape time-out was asked of another loop";
  EXPECT_EQ(received(), 0x1b);
  // Taken off while the machine is still whole, because the caller line was made on its registry.
  other.serial_card(1).uart().disconnect_line();
}

}  // namespace
}  // namespace talok
