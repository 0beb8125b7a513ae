/*
 * Runs the port driver and its host lines against real ptys and sockets, with the test holding the
 * far end. Bytes written there pass through the host line into the UART's receive ring and come
 * out through port_receive_char; port_send_char takes the other way. Tests step the dispatcher or
 * wait with loop_wait until the bytes have moved, and only then look. The port layer, the hooks
 * and the environment are shared by the whole process, so the fixture sets them up and resets them
 * around each test. Other tests drive FdLine directly with wait results made by hand, or only ask
 * how a descriptor would be judged.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "comm/port.h"
#include "comm/uart.h"
#include "platform/lines/board_log.h"
#include "platform/lines/fd_line.h"
#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/pc/machine.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/serial_pc.h"
#include "platform/pc/software_fossil.h"
#include "platform/process/exit_chain.h"
#include "platform/process/signals.h"
#include "platform/process/wake.h"
#include "tests/support/dos_temp_folder.h"
#include "tests/support/fresh_call.h"
#include "tests/support/stderr_capture.h"

namespace talok {
namespace {

// A pty whose slave is the door's line and whose master is the far end: the
// modem, or the caller's terminal.
class Pty {
 public:
  // The pty interface fixes this order: the slave can be opened only after the master has been
  // granted and unlocked. The master is non-blocking so that take() can drain it and come back
  // when nothing is left.
  Pty() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(m_master);
    unlockpt(m_master);
    m_slave_path = ptsname(m_master);
    // Held open so that the line sees a hang-up only when the test asks.
    m_slave_keep = open(m_slave_path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    hang_up();
    if (m_slave_keep >= 0)
      close(m_slave_keep);
  }
  const std::string& slave_path() const { return m_slave_path; }
  // A short write counts as a failure, since the non-blocking master may accept less than it is
  // offered. The assertion leaves only this helper, and the test that called it goes on.
  void send(std::string_view bytes) {
    ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Gives what has arrived so far, which may be nothing or only a part: the loop ends at the first
  // read that yields no bytes. Tests that expect a longer text add the pieces up.
  std::string take() {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(m_master, chunk, sizeof chunk)) > 0) text.append(chunk, got);
    return text;
  }
  speed_t speed() const {
    const termios found = modes();
    return cfgetospeed(&found);
  }
  // Terminal modes belong to the device and not to one descriptor, so the slave copy kept here
  // shows what the door has set through its own.
  termios modes() const {
    termios modes{};
    tcgetattr(m_slave_keep, &modes);
    return modes;
  }
  int master() const { return m_master; }
  void set_modes(const termios& modes) { tcsetattr(m_slave_keep, TCSANOW, &modes); }
  // Closing the master is what hangs up the slave in the door's hands. Both numbers become -1, so
  // the destructor can call this again after a test has done so without closing a number that was
  // given out anew. From here on modes() and speed() have no descriptor to ask.
  void hang_up() {
    if (m_master >= 0)
      close(m_master);
    m_master = -1;
    if (m_slave_keep >= 0)
      close(m_slave_keep);
    m_slave_keep = -1;
  }

 private:
  int m_master = -1;
  int m_slave_keep = -1;
  std::string m_slave_path;
};

// Steps the dispatcher until the condition holds or a second has passed.
bool step_until(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // The condition is looked at before the clock, so a result that came with the last step still
  // counts even if the second has run out by then.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    line_dispatcher_step(10);
  }
  return true;
}

class HostLinesTest : public ::testing::Test {
 protected:
  testing::EnvironmentVariable m_com2 = testing::EnvironmentVariable::kept("TALOK_COM2");
  testing::EnvironmentVariable m_com3 = testing::EnvironmentVariable::kept("TALOK_COM3");
  testing::EnvironmentVariable m_charset = testing::EnvironmentVariable::kept("TALOK_CHARSET");
  void SetUp() override {
    exit_chain_reset();
    set_halt_throws(true);
    clear_waiting_point_hooks();
    machine_reset();
    // The test decides when the dispatcher runs. Tests of the program's own waits turn this off
    // again before they open the port.
    line_dispatcher_set_step_mode(true);
    setenv("TALOK_COM2", pty.slave_path().c_str(), 1);
    // These lines carry CP437 as it stands; the probe that finds a caller's
    // character set has tests of its own.
    setenv("TALOK_CHARSET", "cp437", 1);
  }
  void TearDown() override {
    // The ports are closed while the pty still exists: the fixture's members are destroyed only
    // after TearDown has returned.
    uart_close_all();
    machine_reset();
    exit_chain_reset();
    line_dispatcher_set_step_mode(false);
    clear_waiting_point_hooks();
    set_halt_throws(false);
    set_stderr_is_caller_line(false);
  }
  void open_com2(int32_t speed = 2400) {
    port_open(2);
    port_set_speed(speed);
    ASSERT_TRUE(port_layer().port_open_ok);
  }
  int pty_master() const { return pty.master(); }
  // Takes only what is in the ring at this moment and does not wait for more, so a test first
  // waits for the count it expects.
  std::string receive_all() {
    std::string text;
    while (port_char_ready()) {
      uint8_t ch = 0;
      port_receive_char(ch);
      text.push_back(static_cast<char>(ch));
    }
    return text;
  }
  void send(std::string_view text) {
    for (char c : text) port_send_char(static_cast<uint8_t>(c));
  }

  Pty pty;
};

TEST_F(HostLinesTest, APtyNamedAsASerialDeviceCarriesTheCallBothWays) {
  open_com2();
  // Six bytes: five letters and 0xE9. The last one would come out as 0x69 if the device stripped
  // the eighth bit.
  pty.send("typed\xE9");
  ASSERT_TRUE(step_until([] { return uart_rx_count(2) == 6; }));
  EXPECT_EQ(receive_all(), "typed\xE9");
  // CR LF shows that output is not processed on its way: a terminal that maps LF to CR LF would
  // deliver CR CR LF. 0xB3 tests the eighth bit in this direction.
  send("sent\r\n\xB3");
  host_lines_flush();
  std::string seen;
  ASSERT_TRUE(step_until([&] { return (seen += pty.take()) == "sent\r\n\xB3"; })) << seen;
  EXPECT_TRUE(port_carrier()) << "a pty has no modem lines: the carrier holds until a hang-up";
}

TEST_F(HostLinesTest, TheDeviceIsRawAtTheDriversSpeedAndGivenBackWithHupclCleared) {
  termios found = pty.modes();
  found.c_cflag |= HUPCL;  // as a serial device usually starts
  pty.set_modes(found);
  open_com2(2400);
  const termios during = pty.modes();
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_EQ(during.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(during.c_cflag & HUPCL, 0u);
  EXPECT_NE(during.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B2400));
  port_set_speed(57600);
  EXPECT_EQ(pty.speed(), static_cast<speed_t>(B57600));

  // The shutdown steps give the device back while the pty is still open, so the modes can be read
  // once more. Input, output and local flags must match what was found bit for bit; the control
  // flags may differ in HUPCL alone. Linux keeps the speed in the control flags as well, so the
  // change to 57600 must be undone too.
  run_shutdown_steps();
  const termios after = pty.modes();
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag & ~static_cast<tcflag_t>(HUPCL))
      << "DTR stays raised after the door";
}

TEST_F(HostLinesTest, TheFarEndHangingUpIsALostCarrier) {
  open_com2();
  ASSERT_TRUE(port_carrier());
  pty.hang_up();
  ASSERT_TRUE(step_until([] { return !port_carrier(); }));
  // Nobody can read this any more. The check is that both calls return: a send or a flush that
  // waited for room on a dead line would hang here.
  send("discarded");
  port_flush_output();
}

TEST_F(HostLinesTest, OutputWaitsForAFarEndThatReadsSlowlyAndLosesNothing) {
  open_com2(115200);
  // The hook below captures nothing and reaches the pty and the collected text through these
  // statics. They are pointers, set anew on each run, because what they point at lives no longer
  // than the test.
  static Pty* far_end;
  static std::string* seen;
  std::string collected;
  far_end = &pty;
  seen = &collected;
  // One thread plays both ends. While the sender waits for room, the hook drains the master as the
  // far end would, then steps the dispatcher so that the line can use the room. Without it nobody
  // would read the master during send().
  add_waiting_point_hook([] {
    *seen += far_end->take();
    line_dispatcher_step(0);
  });
  std::string text;
  for (int i = 0; i < 20000; ++i) text += static_cast<char>('a' + i % 26);
  send(text);
  port_flush_output();
  host_lines_flush();
  // The test is for at least the full size, so surplus bytes end the wait too and then fail the
  // comparison, where a test for the exact size would run into the time limit.
  ASSERT_TRUE(step_until([&] {
    collected += pty.take();
    return collected.size() >= text.size();
  }));
  EXPECT_EQ(collected, text);
}

TEST_F(HostLinesTest, ABurstArrivesAtTheLinesSpeedSoADoorThatKeepsUpLosesNothing) {
  for (const bool stepped : {true, false}) {
    SCOPED_TRACE(stepped ? "dispatcher stepped" : "the main flow's own wait");
    machine_reset();
    testing::fresh_call();
    line_dispatcher_set_step_mode(stepped);
    // The ring holds less than a tenth of the 3000 bytes, so the burst survives only if bytes are
    // let into it no faster than the loop below empties it.
    port_layer().rx_buffer_size = 256;
    open_com2(115200);
    std::string burst;
    for (int i = 0; i < 3000; ++i) burst.push_back(static_cast<char>('A' + i % 26));
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    std::string received;
    const auto end = start + std::chrono::seconds(5);
    while (received.size() < burst.size() && std::chrono::steady_clock::now() < end) {
      if (sent < burst.size()) {
        // The master may take only part of the burst, or nothing while the pty is full. What it
        // took is counted, and the rest is offered again on the next pass, after the line has had
        // a chance to read.
        const ssize_t n = write(pty_master(), burst.data() + sent, burst.size() - sent);
        if (n > 0)
          sent += static_cast<std::size_t>(n);
      }
      // The same delivery is driven in two ways: by explicit steps, and by the wait the program
      // itself uses when step mode is off.
      if (stepped) {
        line_dispatcher_step(5);
      } else {
        loop_wait(5);
      }
      received += receive_all();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(received, burst) << "a ring of 256 bytes took a burst of 3000";
    // At ten bits to a byte, 115200 bps carries 11520 bytes a second. The bound leaves 128 bytes
    // out of the reckoning, so 2872 bytes must take at least 0.249 seconds. A lower time would
    // mean that the pacing was skipped, even if no byte was lost.
    EXPECT_GE(seconds, (3000.0 - 128) / 11520) << "faster than 115200 bps can carry";
    uart_close_all();
  }
}

TEST_F(HostLinesTest, TheMainFlowsOwnWaitsDeliverWithoutSteps) {
  line_dispatcher_set_step_mode(false);
  open_com2();
  pty.send("thread");
  // One wait may bring only some of the six bytes, so it is repeated until the count is reached.
  // The hang-up further down gets a time limit of its own and not what this one leaves over.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (uart_rx_count(2) < 6 && std::chrono::steady_clock::now() < end) loop_wait(100);
  EXPECT_EQ(receive_all(), "thread");
  pty.hang_up();
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (port_carrier() && std::chrono::steady_clock::now() < later) loop_wait(100);
  EXPECT_FALSE(port_carrier());
}

TEST_F(HostLinesTest, AnInheritedDescriptorIsALine) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  setenv("TALOK_COM3", ("fd:" + std::to_string(pair[0])).c_str(), 1);
  port_open(3);
  port_set_speed(9600);
  ASSERT_EQ(write(pair[1], "sock", 4), 4);
  ASSERT_TRUE(step_until([] { return uart_rx_count(3) == 4; }));
  EXPECT_EQ(receive_all(), "sock");
  send("back");
  host_lines_flush();
  char buffer[16] = {};
  // This end of the pair blocks and no step comes in between, so the flush itself must have
  // written all four bytes. Had it left them in a buffer, the read would hang here.
  ASSERT_EQ(read(pair[1], buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "back");
  EXPECT_GE(fcntl(pair[0], F_GETFD), 0);

  close(pair[1]);  // the caller's end goes
  // A socket has no modem lines, so the closed far end is what shows as the lost carrier.
  ASSERT_TRUE(step_until([] { return !port_carrier(); }));
  run_shutdown_steps();
  EXPECT_GE(fcntl(pair[0], F_GETFD), 0) << "a descriptor handed down stays open";
  // The non-blocking flag belongs to the open file that all duplicates of a descriptor share. Left
  // set, it would also change how the descriptor behaves for the process that handed it down.
  EXPECT_EQ(fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0) << "its flags are given back";
  close(pair[0]);
}

// The start judges standard error by every line a setting might name, as a
// board with its terminal on 0, 1 and 2 gets it; the line the port opens then
// decides alone: the log's copy reaches standard error unless it is that line.
TEST_F(HostLinesTest, OnceTheLineIsOpenOnlyItKeepsTheBoardsLogOffStandardError) {
  for (const bool stderr_is_the_line : {false, true}) {
    SCOPED_TRACE(stderr_is_the_line ? "standard error is the line" : "standard error a log");
    machine_reset();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    setenv("TALOK_COM3", ("fd:" + std::to_string(pair[0])).c_str(), 1);
    std::string log;
    {
      StderrCapture capture;
      // A duplicate keeps the capture's descriptor, because in the second round the socket takes
      // its place as standard error. It is put back before the text is read and before any
      // expectation can print.
      const int capture_fd = dup(STDERR_FILENO);
      if (stderr_is_the_line)
        dup2(pair[0], STDERR_FILENO);
      // This is the state before a port is open: standard error might be the line, so the first
      // message is held back in both rounds. Opening the port then settles the question by what
      // standard error really is.
      set_stderr_is_caller_line(true);
      log_to_stderr("before the line is open");
      port_open(3);
      port_set_speed(2400);
      log_to_stderr("Carrier Dropped, returning to BBS.");
      dup2(capture_fd, STDERR_FILENO);
      close(capture_fd);
      log = capture.text();
    }
    EXPECT_EQ(log.find("before"), std::string::npos) << log;
    EXPECT_EQ(log.find("Carrier Dropped") != std::string::npos, !stderr_is_the_line) << log;
    // Without this the read would block when all is well, since nothing should have come. With it
    // an empty socket gives -1 at once, while a log line that went to the caller in the second
    // round would be read as a positive count.
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    char seen[64];
    EXPECT_LT(read(pair[1], seen, sizeof seen), 0) << "the caller's end got the log";
    uart_close_all();
    run_shutdown_steps();
    close(pair[0]);
    close(pair[1]);
  }
  set_stderr_is_caller_line(false);
}

TEST_F(HostLinesTest, WritingToAFarEndThatHasGoneIsALostCarrierNotASignal) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  FdLineSetup setup;
  setup.in_fd = pair[0];
  setup.out_fd = pair[0];
  FdLine line(setup);
  close(pair[1]);
  const uint8_t byte = 'x';
  // The byte is only buffered here, and the flush is what meets the closed far end. Writing to
  // such a stream socket raises SIGPIPE by default, which would end the whole test program, so
  // getting past the flush is part of the check.
  line.write_bytes(&byte, 1);
  line.flush();
  EXPECT_FALSE(line.carrier());
  EXPECT_TRUE(line.output_room()) << "output is discarded from now on";
  // The line finishes while the number still names its descriptor. The test made the pair, so the
  // test closes it.
  line.finish();
  close(pair[0]);
}

// The devices read the line's state from its signals without asking the
// line: each change shows there at once.
// The signals' bits for a status word and their single answers are kept
// apart: every setter keeps both, and a hang-up signal changes both alike.
TEST_F(HostLinesTest, TheSignalsBitsAnswerAsTheSignalsThemselves) {
  signals_install();
  signals_set_sighup_is_caller_hangup(true);
  for (const bool hangup : {false, true}) {
    // Raised once, before the second round, and in effect for all 32 states of that round,
    // although each LineSignals is made after the signal came.
    if (hangup)
      raise(SIGHUP);
    // The five low bits of the number are the five settings, so the loop covers each combination:
    // 5, for example, is carrier and output room without the other three.
    for (int state = 0; state < 32; ++state) {
      SCOPED_TRACE(::testing::Message() << "signals " << state << " hang-up " << hangup);
      LineSignals signals;
      signals.watch_hangup_signal();
      signals.set_carrier((state & 1) != 0);
      signals.set_clear_to_send((state & 2) != 0);
      signals.set_output_room((state & 4) != 0);
      signals.set_output_idle((state & 8) != 0);
      signals.set_input_waiting((state & 16) != 0);
      // A hang-up signal overrides two of the settings. With state 1 after the signal the carrier
      // reads false and output room reads true, because output to a caller who has gone is
      // discarded and never has to wait. The other three keep what their setters were given.
      EXPECT_EQ(signals.carrier(), (state & 1) != 0 && !hangup);
      EXPECT_EQ(signals.output_room(), (state & 4) != 0 || hangup);
      const uint8_t bits = signals.current_bits();
      EXPECT_EQ((bits & LineSignals::carrier_bit) != 0, signals.carrier());
      EXPECT_EQ((bits & LineSignals::clear_to_send_bit) != 0, signals.clear_to_send());
      EXPECT_EQ((bits & LineSignals::output_room_bit) != 0, signals.output_room());
      EXPECT_EQ((bits & LineSignals::output_idle_bit) != 0, signals.output_idle());
      EXPECT_EQ((bits & LineSignals::input_waiting_bit) != 0, signals.input_waiting());
      EXPECT_EQ(signals.clear_to_send(), (state & 2) != 0);
      EXPECT_EQ(signals.output_idle(), (state & 8) != 0);
      EXPECT_EQ(signals.input_waiting(), (state & 16) != 0);
    }
  }
  // The raised signal is dealt with while it still counts as the caller's hang-up, and only then
  // are the signals reset for the tests that follow.
  signal_service();
  signals_reset();
}

TEST_F(HostLinesTest, TheSignalsFollowTheLinesBuffersAndItsFarEnd) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  FdLineSetup setup;
  setup.in_fd = pair[0];
  setup.out_fd = pair[0];
  FdLine line(setup);
  ASSERT_TRUE(line.out_flags().take(pair[0]));
  const LineSignals& signals = line.signals();
  EXPECT_TRUE(signals.carrier());
  EXPECT_TRUE(signals.clear_to_send());
  EXPECT_TRUE(signals.output_room());
  EXPECT_TRUE(signals.output_idle());
  EXPECT_FALSE(signals.input_waiting());

  const uint8_t byte = 'x';
  line.write_bytes(&byte, 1);
  EXPECT_FALSE(signals.output_idle()) << "buffered until the waiting point";
  line.flush();
  EXPECT_TRUE(signals.output_idle());

  ASSERT_EQ(write(pair[1], "ab", 2), 2);
  // The test stands in for the dispatcher: it fills in the wait's outcome by hand and passes it to
  // the line. Each signal can so be checked right after the one event that should change it.
  DescriptorWait wait{.fd = pair[0], .input = true, .readable = true};
  line.wait_result(&wait, 1);
  EXPECT_TRUE(signals.input_waiting());
  uint8_t got[2] = {};
  EXPECT_EQ(line.read_some(got, sizeof got), 2u);
  EXPECT_FALSE(signals.input_waiting());

  // A far end that does not read: the buffer fills and has no room.
  const std::vector<uint8_t> block(FdLine::buffer_size, 'y');
  // Each pass offers another full buffer, so the socket fills first and then the line's own
  // buffer, until there is no room. The limit of 1000 keeps a signal that never changes from
  // looping for ever.
  for (int i = 0; i < 1000 && signals.output_room(); ++i)
    line.write_bytes(block.data(), block.size());
  EXPECT_FALSE(signals.output_room());
  EXPECT_FALSE(signals.output_idle());

  close(pair[1]);
  // For a closed far end the system can report readable and writable along with the hang-up, so
  // all three are set. The blocks still unsent are given up, which is why the line is idle
  // afterwards although nobody read them.
  DescriptorWait gone{.fd = pair[0],
                      .input = true,
                      .output = true,
                      .readable = true,
                      .writable = true,
                      .hung_up = true};
  line.wait_result(&gone, 1);
  EXPECT_FALSE(signals.carrier());
  EXPECT_TRUE(signals.output_room()) << "a line that is gone takes everything";
  EXPECT_TRUE(signals.output_idle());
  line.finish();
  close(pair[0]);
}

TEST_F(HostLinesTest, ASighupIsTheCallersHangUpWhereTheLineSaysSo) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  FdLineSetup setup;
  setup.in_fd = pair[0];
  setup.out_fd = pair[0];
  setup.hangup_signal = true;
  FdLine line(setup);
  // The handler has to be in place before the signal is raised, since the default action of SIGHUP
  // ends the process.
  signals_install();
  signals_set_sighup_is_caller_hangup(true);
  EXPECT_TRUE(line.carrier());
  EXPECT_TRUE(line.signals().carrier());
  raise(SIGHUP);
  EXPECT_FALSE(line.carrier());
  EXPECT_FALSE(line.signals().carrier()) << "the devices' look at the line sees the signal too";
  signal_service();  // not an end of its own: the door ends through its carrier test
  signals_reset();
  line.finish();
  close(pair[0]);
  close(pair[1]);
}

TEST_F(HostLinesTest, ALineThatCannotBeOpenedIsReportedAndLeavesTheCardWithoutACable) {
  struct Case {
    const char* setting;
    const char* message;
  };
  // Three ways to fail: a path that does not open, text after "fd:" that is no number, and a
  // number that no open descriptor has. The first and the third end with the system's own error
  // text, so both the setting and the cause reach the log.
  const Case cases[] = {
      {"/nonexistent/ttyS9", "talok: COM3: /nonexistent/ttyS9: No such file or directory"},
      {"fd:x", "talok: COM3: fd:x: not a descriptor number"},
      {"fd:987", "talok: COM3: fd:987: Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    machine_reset();
    setenv("TALOK_COM3", c.setting, 1);
    std::string log;
    {
      StderrCapture capture;
      // Opening and setting the speed go on as usual without a line behind the port. The failure
      // shows only in the log, in the missing carrier and in the null host line.
      port_open(3);
      port_set_speed(2400);
      log = capture.text();
    }
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_FALSE(port_carrier()) << "no cable, no carrier";
    EXPECT_EQ(host_line(3), nullptr);
    uart_close_all();
  }
}

TEST_F(HostLinesTest, TheSoftwareFossilServesADeviceLine) {
  // Chosen before the port is opened, so that the opening and all later port calls go through the
  // FOSSIL.
  port_select_fossil();
  open_com2(9600);
  pty.send("f");
  ASSERT_TRUE(step_until([] { return port_char_ready(); }));
  uint8_t ch = 0;
  port_receive_char(ch);
  EXPECT_EQ(ch, 'f');
  send("fossil");
  port_flush_output();
  // The master is read once, without a step before it, so the flush must already have passed on
  // all six bytes.
  EXPECT_EQ(pty.take(), "fossil");
  EXPECT_EQ(pty.speed(), static_cast<speed_t>(B9600));
}

// A door that only polls the FOSSIL's status, never waiting, still has the
// caller's keys brought in, and its output sent, by the polls themselves.
TEST_F(HostLinesTest, PollingTheFossilsStatusBringsTheKeysIn) {
  line_dispatcher_set_step_mode(false);
  port_select_fossil();
  open_com2(115200);
  pty.send("k");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < end) ready = port_char_ready();
  ASSERT_TRUE(ready);
  uint8_t ch = 0;
  port_receive_char(ch);
  EXPECT_EQ(ch, 'k');
}

TEST_F(HostLinesTest, OnlyStandardInputAndOutputCountAsStdio) {
  struct Case {
    const char* value;
    bool stdio;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"stdio", true}, Case{"", true},
                        Case{"fd:3", false}, Case{"/dev/ttyS0", false}}) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value == nullptr) {
      unsetenv("TALOK_COM3");
    } else {
      setenv("TALOK_COM3", c.value, 1);
    }
    EXPECT_EQ(host_line_on_stdio(3), c.stdio);
  }
}

// Descriptors a board may name as the caller's line, each opened as a board
// hands one down (without close-on-exec) and closed after the test.
class Descriptors {
 public:
  ~Descriptors() {
    for (const int fd : m_fds) close(fd);
  }
  // Takes over the descriptor for closing. A failed call gives -1 and is reported here, as is a
  // number from 0 to 2, which the check would judge as a standard stream and not by its kind. The
  // number is returned in either case, so a table of cases can still be built.
  int keep(int fd) {
    EXPECT_GT(fd, STDERR_FILENO);
    m_fds.push_back(fd);
    return fd;
  }
  std::pair<int, int> pair(int type) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, type, 0, ends), 0);
    return {keep(ends[0]), keep(ends[1])};
  }
  int inet(int type) { return keep(socket(AF_INET, type, 0)); }
  // A TCP listener on the loopback.
  int listening_tcp() {
    const int fd = inet(SOCK_STREAM);
    // Port 0 lets the system pick a free port, so parallel runs do not collide; name_of() finds
    // out which one it was.
    sockaddr_in address = loopback(0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
  }
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }
  static sockaddr_in name_of(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return address;
  }
  // Both ends of a TCP connection on the loopback.
  std::pair<int, int> tcp_connection() {
    const int listener = listening_tcp();
    const int client = inet(SOCK_STREAM);
    const sockaddr_in address = name_of(listener);
    // The listener's backlog completes the connection before anyone accepts it, so one thread can
    // connect first and accept afterwards.
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return {client, keep(accept(listener, nullptr, nullptr))};
  }
  int connected_udp() {
    const int fd = inet(SOCK_DGRAM);
    // Connecting a UDP socket only fixes its peer and sends nothing, so nobody has to listen on
    // that port.
    const sockaddr_in address = loopback(9);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  int listening_unix() {
    const int fd = keep(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name: nothing to remove after the test.
    const std::string name = "talok-test-" + std::to_string(getpid());
    std::copy(name.begin(), name.end(), address.sun_path + 1);
    // The name is copied from the second byte on, since a leading zero byte marks an abstract name
    // on Linux. The size covers that byte and the name and stops there, because in an abstract
    // name further zero bytes would count as part of it. The process number keeps parallel runs
    // apart.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
  }
  // Both ends are kept for closing, though only one is returned, so the other end stays open while
  // the check looks at this one.
  int pipe_end(bool write_end) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe(ends), 0);
    keep(ends[0]);
    keep(ends[1]);
    return ends[write_end ? 1 : 0];
  }
  int file(const char* path, int flags) { return keep(open(path, flags)); }
  // A descriptor number that was open a moment ago and is not now.
  static int closed() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
  }

 private:
  std::vector<int> m_fds;
};

// The tests' own process never lends its standard input and output to a
// port: where the program would take the terminal it was started on, a port
// that no test named carries nothing and says why.
TEST(TestProcess, APortNoTestNamedIsNoLine) {
  machine_reset();
  for (int port = 1; port <= 4; ++port) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(host_line_on_stdio(port));
    // The capture has to stand before host_line() is called, because that call writes the reason
    // to standard error.
    StderrCapture log;
    EXPECT_EQ(host_line(port), nullptr);
    EXPECT_NE(log.text().find("COM" + std::to_string(port) + ": "), std::string::npos);
  }
  machine_reset();
}

TEST(HostDescriptorCheck, OnlyAConnectedStreamOrATerminalCarriesACaller) {
  Descriptors fds;
  Pty pty;
  char temporary[] = "/tmp/talok-descriptor-XXXXXX";
  // The file is unlinked at once and lives on through its descriptor, still a regular file to the
  // check, until that is closed.
  const int regular = fds.keep(mkstemp(temporary));
  unlink(temporary);
  using Use = HostDescriptor::Use;
  struct Case {
    const char* name;
    int fd;
    Use use;
    std::string what;
  };
  const auto unix_stream = fds.pair(SOCK_STREAM);
  const auto tcp = fds.tcp_connection();
  // There are three answers. A connected stream or a terminal open both ways is a caller's line.
  // Another kind of descriptor is no line, and the text says what it is. None, with no text, is
  // for numbers a board cannot have handed down for this: closed, negative, standard, or marked
  // close-on-exec, which does not survive the start of a program. That mark outweighs the kind:
  // the unconnected stream that has it gives none, while the one without it is named.
  const Case cases[] = {
      {"a socketpair's stream end", unix_stream.first, Use::caller_line, ""},
      {"an accepted TCP connection", tcp.second, Use::caller_line, ""},
      {"a TCP connection's client end", tcp.first, Use::caller_line, ""},
      {"a pty", fds.file(pty.slave_path().c_str(), O_RDWR | O_NOCTTY), Use::caller_line, ""},
      {"a listening TCP socket", fds.listening_tcp(), Use::no_line, "a listening TCP socket"},
      {"a TCP socket never connected", fds.inet(SOCK_STREAM), Use::no_line,
       "an unconnected TCP socket"},
      {"an unbound UDP socket", fds.inet(SOCK_DGRAM), Use::no_line, "a UDP socket"},
      {"a connected UDP socket", fds.connected_udp(), Use::no_line, "a UDP socket"},
      {"a Unix socket never connected", fds.keep(socket(AF_UNIX, SOCK_STREAM, 0)), Use::no_line,
       "an unconnected Unix socket"},
      {"a connected Unix datagram socket", fds.pair(SOCK_DGRAM).first, Use::no_line,
       "a Unix datagram socket"},
      {"a connected Unix seqpacket socket", fds.pair(SOCK_SEQPACKET).first, Use::no_line,
       "a Unix seqpacket socket"},
      {"a listening Unix socket", fds.listening_unix(), Use::no_line, "a listening Unix socket"},
      {"a pipe's read end", fds.pipe_end(false), Use::no_line, "a pipe"},
      {"a pipe's write end", fds.pipe_end(true), Use::no_line, "a pipe"},
      {"a regular file", regular, Use::no_line, "a regular file"},
      {"a directory", fds.file("/", O_RDONLY | O_DIRECTORY), Use::no_line, "a directory"},
      {"/dev/null", fds.file("/dev/null", O_RDWR), Use::no_line, "a device that is no terminal"},
      {"an eventfd", fds.keep(eventfd(0, 0)), Use::no_line, "an anonymous eventfd"},
      {"a pty open only for reading", fds.file(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY),
       Use::no_line, "a read-only terminal"},
      {"a closed descriptor", Descriptors::closed(), Use::none, ""},
      {"the door's own event (close-on-exec)", fds.keep(eventfd(0, EFD_CLOEXEC)), Use::none, ""},
      {"a stream of the door's own (close-on-exec)",
       fds.keep(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), Use::none, ""},
      {"standard input", STDIN_FILENO, Use::none, ""},
      {"standard error", STDERR_FILENO, Use::none, ""},
      {"-1", -1, Use::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostDescriptor found = host_descriptor_check(c.fd);
    EXPECT_EQ(found.use, c.use);
    EXPECT_EQ(found.what, c.what);
  }
}

// Whether standard error may be the caller's line, decided at load from what
// TALOK_COM1 to TALOK_COM4 name, with standard input and output on a terminal.
TEST(StderrAndTheCallersLine, DecidedFromTheLinesThePortsName) {
  const testing::EnvironmentVariable kept[] = {testing::EnvironmentVariable::kept("TALOK_COM1"),
                                               testing::EnvironmentVariable::kept("TALOK_COM2"),
                                               testing::EnvironmentVariable::kept("TALOK_COM3"),
                                               testing::EnvironmentVariable::kept("TALOK_COM4")};
  Pty stdio_terminal;
  Pty device;
  int sockets[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  char log_name[] = "/tmp/talok-log-XXXXXX";
  const int log = mkstemp(log_name);
  const std::string descriptor = "fd:" + std::to_string(sockets[0]);
  struct Case {
    const char* name;
    std::string com1;  // "": unset; the other ports name /dev/null unless unset too
    bool others_unset;
    int stderr_target;  // -1: the terminal on standard input and output
    bool caller_line;
  };
  const int on_stdio = -1;
  const int device_fd = open(device.slave_path().c_str(), O_RDWR | O_NOCTTY);
  // What counts is what standard error is open on, not its number, which is 2 in each case. The
  // pty named by its path matches although device_fd was opened separately. The two ends of the
  // socket pair are different sockets, so sockets[1] does not match a port that names sockets[0].
  const Case cases[] = {
      {"the board's way: everything on the caller's terminal", "", true, on_stdio, true},
      {"said outright", "stdio", false, on_stdio, true},
      {"standard error a log", "", true, log, false},
      {"no port on standard input and output", "/dev/null", false, on_stdio, false},
      {"the descriptor a port names", descriptor, false, sockets[0], true},
      {"another descriptor of that socket", descriptor, false, sockets[1], false},
      {"the device a port names", device.slave_path(), false, device_fd, true},
      {"a log beside a named device", device.slave_path(), false, log, false},
  };
  const int saved[3] = {dup(STDIN_FILENO), dup(STDOUT_FILENO), dup(STDERR_FILENO)};
  // O_NOCTTY keeps the pty from becoming the controlling terminal of the test program, which could
  // otherwise receive a SIGHUP when the pty closes.
  const int terminal = open(stdio_terminal.slave_path().c_str(), O_RDWR | O_NOCTTY);
  for (const Case& test : cases) {
    for (int port = 1; port <= 4; ++port) {
      const std::string name = "TALOK_COM" + std::to_string(port);
      // Only COM1 varies from case to case. The other ports are named as /dev/null where they must
      // not fall back on standard input and output, as an unset port would.
      const std::string value = port == 1 ? test.com1 : (test.others_unset ? "" : "/dev/null");
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    dup2(terminal, STDIN_FILENO);
    dup2(terminal, STDOUT_FILENO);
    dup2(test.stderr_target == on_stdio ? terminal : test.stderr_target, STDERR_FILENO);
    // The answer is stored and the three standard descriptors are put back before anything is
    // expected, so a failure is printed where the test program normally writes and not into the
    // pty, the log or a socket.
    const bool decided = stderr_may_be_a_caller_line();
    for (int fd = 0; fd < 3; ++fd) dup2(saved[fd], fd);
    SCOPED_TRACE(test.name);
    EXPECT_EQ(decided, test.caller_line);
  }
  for (int fd : {saved[0], saved[1], saved[2], terminal, device_fd, log, sockets[0], sockets[1]}) {
    close(fd);
  }
  unlink(log_name);
}

}  // namespace
}  // namespace talok
