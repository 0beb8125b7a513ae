/*
 * Tests the serial interrupt as a door sees it, with a FOSSIL loaded and with only the BIOS behind
 * it. Requests go through call(), which fills the registers and raises the interrupt; the answer
 * is read from the returned registers and from the line at the other end. Most tests use the
 * memory lines of the fixture, while SignalLine replaces one where a test has to set every signal
 * itself. Which service answers is a global choice made by software_fossil_install, so TearDown
 * sets it again after each test.
 */
#include "platform/pc/software_fossil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "platform/pc/machine_lines.h"
#include "platform/pc/multitasker_services.h"
#include "platform/process/signals.h"
#include "platform/process/wake.h"
#include "tests/support/serial_fixture.h"

namespace talok {
namespace {

class SoftwareFossilTest : public SerialFixture {
 protected:
  // Puts back the presence the environment asks for, because several tests install another one and
  // the choice outlives the test object. This is done before the base class takes its own setup
  // down.
  void TearDown() override {
    software_fossil_install(fossil_presence_from_environment());
    SerialFixture::TearDown();
  }
  Registers call(uint8_t function, uint16_t port = 0, uint8_t al = 0) {
    Registers regs;
    regs.set_ah(function);
    regs.set_al(al);
    regs.dx = port;
    intr(vector::serial_fossil, regs);
    return regs;
  }
};

// A line whose signals a test sets one by one, and which may hold a key its
// signals do not show, as a line that decodes its keys does.
class SignalLine : public HostLine {
 public:
  std::size_t read_some(uint8_t* /*buffer*/, std::size_t /*size*/) override { return 0; }
  ReceivedBytes received_in_place() override { return {}; }
  void consume_input(std::size_t /*count*/) override {}
  // Answers true for a decoded key even when the signals show no input, so a status routine that
  // looked at the signals alone would miss the key.
  bool input_waiting() const override { return key_decoded || signals().input_waiting(); }
  void write_bytes(const uint8_t* data, std::size_t size) override {
    sent.append(reinterpret_cast<const char*>(data), size);
  }
  bool carrier() const override { return signals().carrier(); }
  bool clear_to_send() const override { return signals().clear_to_send(); }

  // Opens the line's own signals to the tests, which change them between two interrupt calls.
  LineSignals& set() { return own_signals(); }
  void set_quiet(bool quiet) { m_input_quiet = quiet; }
  bool key_decoded = false;
  std::string sent;
};

// The status word as the FOSSIL's function 03h describes it, bit by bit.
uint16_t expected_status(bool carrier, bool cts, bool room, bool idle, bool input, bool fossil) {
  uint8_t ah = 0;
  uint8_t al = fossil ? fossil_status::always_set : 0;
  if (input)
    ah |= fossil_status::receive_data_ready;
  if (room)
    ah |= fossil_status::thre;
  if (idle)
    ah |= fossil_status::tsre;
  if (carrier)
    al |= fossil_status::dcd | fossil_status::dsr;
  if (cts)
    al |= fossil_status::cts;
  return static_cast<uint16_t>(ah << 8 | al);
}

TEST_F(SoftwareFossilTest, StatusAndSendAnswerEverySignalOnItsOwnBit) {
  auto line = std::make_shared<SignalLine>();
  set_host_line(2, line);
  for (const bool fossil : {true, false}) {
    software_fossil_install(fossil ? FossilPresence::loaded : FossilPresence::none);
    // Each of the five low bits of state stands for one signal, so 0 to 31 covers every
    // combination. State 5, for example, is carrier and output room with the other three off.
    for (int state = 0; state < 32; ++state) {
      const bool carrier = (state & 1) != 0;
      const bool cts = (state & 2) != 0;
      const bool room = (state & 4) != 0;
      const bool idle = (state & 8) != 0;
      const bool input = (state & 16) != 0;
      SCOPED_TRACE(testing::Message() << "fossil " << fossil << " signals " << state);
      line->set().set_carrier(carrier);
      line->set().set_clear_to_send(cts);
      line->set().set_output_room(room);
      line->set().set_output_idle(idle);
      line->set().set_input_waiting(input);
      const uint16_t expected = expected_status(carrier, cts, room, idle, input, fossil);
      EXPECT_EQ(call(fossil_fn::status, 1).ax, expected);
      // The send waits until there is room, and nothing in this loop would ever make any, so it is
      // tried only in the states that have it.
      if (room) {
        line->sent.clear();
        EXPECT_EQ(call(fossil_fn::transmit_wait, 1, 'x').ax, expected) << "the send's answer";
        EXPECT_EQ(line->sent, "x");
      }
    }
  }
}

TEST_F(SoftwareFossilTest, AKeyWaitsWhereTheLineSaysSoUnlessItIsQuiet) {
  // The last field is the expected answer; the three before it are put on the line. The first case
  // needs the line's input_waiting(), since the signals alone would say no, and the second shows
  // that quiet does not hide input the signals report.
  struct Case {
    const char* what;
    bool quiet;
    bool signals_input;
    bool key_decoded;
    bool data_ready;
  };
  const Case cases[] = {
      {"a decoded key the signals do not show", false, false, true, true},
      {"input in the buffer of a quiet line", true, true, false, true},
      {"a quiet line with nothing in its buffer", true, false, false, false},
      {"nothing at all", false, false, false, false},
  };
  auto line = std::make_shared<SignalLine>();
  set_host_line(1, line);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line->set_quiet(c.quiet);
    line->set().set_input_waiting(c.signals_input);
    line->key_decoded = c.key_decoded;
    const uint8_t ready = fossil_status::receive_data_ready;
    EXPECT_EQ(call(fossil_fn::status).ah() & ready, c.data_ready ? ready : 0);
    // The send answers with a status word too, and its data bit has to agree with the one from the
    // status function.
    EXPECT_EQ(call(fossil_fn::transmit_wait, 0, 'k').ah() & ready, c.data_ready ? ready : 0);
  }
}

TEST_F(SoftwareFossilTest, ACallersHangUpSignalTakesTheCarrierAndGivesRoom) {
  auto line = std::make_shared<SignalLine>();
  line->set().watch_hangup_signal();
  // Starts without room so that the room seen after the signal can only come from the hang-up.
  line->set().set_output_room(false);
  set_host_line(1, line);
  signals_install();
  signals_set_sighup_is_caller_hangup(true);
  const uint16_t before = call(fossil_fn::status).ax;
  EXPECT_EQ(before, expected_status(true, true, false, true, false, true));
  // raise() returns after the handler has run, so the next status call already sees the effect.
  // signal_service() is called only after the checks, which shows that the status does not depend
  // on it.
  raise(SIGHUP);
  const uint16_t after = call(fossil_fn::status).ax;
  EXPECT_EQ(after, expected_status(false, true, true, true, false, true))
      << "no DCD or DSR, and a line that is gone takes everything";
  EXPECT_EQ(call(fossil_fn::transmit_wait, 0, 'z').ax, after) << "sent without a wait";
  EXPECT_EQ(line->sent, "z");
  signal_service();
  signals_reset();
}

// The signature in AX tells a door that a FOSSIL is there. BL must reach at least purge_input, or
// a door that goes by it would not use the purges.
TEST_F(SoftwareFossilTest, InitialiseAnswersTheSignature) {
  const Registers regs = call(fossil_fn::init, 1);
  EXPECT_EQ(regs.ax, fossil_signature);
  EXPECT_GE(regs.bl(), fossil_fn::purge_input) << "highest function served";
}

TEST_F(SoftwareFossilTest, StatusReportsDataRoomAndCarrier) {
  Registers regs = call(fossil_fn::status);
  EXPECT_EQ(regs.ah(), fossil_status::thre | fossil_status::tsre);
  EXPECT_EQ(regs.al(), fossil_status::always_set | fossil_status::dcd | fossil_status::dsr |
                           fossil_status::cts);
  line().caller_types("k");
  EXPECT_NE(call(fossil_fn::status).ah() & fossil_status::receive_data_ready, 0);
  line().drop_carrier();
  EXPECT_EQ(call(fossil_fn::status).al() & fossil_status::dcd, 0);
}

TEST_F(SoftwareFossilTest, TransmitAndReceiveGoOverThePortsOwnLine) {
  call(fossil_fn::transmit_wait, 2, 'T');
  EXPECT_EQ(line(3).received(), "T");
  EXPECT_EQ(line(1).received(), "");
  line(3).caller_types("R");
  const Registers regs = call(fossil_fn::receive_wait, 2);
  // Comparing the whole of AX also checks that AH is zero, so no status or time-out bits come with
  // the byte.
  EXPECT_EQ(regs.ax, 'R');
}

TEST_F(SoftwareFossilTest, PurgesDiscardWhatWaits) {
  line().caller_types("old input");
  call(fossil_fn::purge_input);
  EXPECT_EQ(call(fossil_fn::status).ah() & fossil_status::receive_data_ready, 0);
  // With the caller not reading, the sent bytes stay held in the line, where the purge can still
  // drop them. Reading is turned on again afterwards to show that none of them arrives late.
  line().set_caller_reading(false);
  for (char c : std::string("unsent")) call(fossil_fn::transmit_wait, 0, static_cast<uint8_t>(c));
  call(fossil_fn::purge_output);
  line().set_caller_reading(true);
  EXPECT_EQ(line().received(), "");
}

TEST_F(SoftwareFossilTest, FlushOutputWaitsUntilTheCallerHasReadEverything) {
  line().set_caller_reading(false);
  // Static variables can be used in the lambda without a capture. They also outlive the test, so
  // both are set afresh before the hook is added.
  static MemoryLine* caller;
  static int waits;
  caller = &line();
  waits = 0;
  add_waiting_point_hook([] {
    // The caller starts to read at the second pass of the waiting point. A count of exactly 2
    // shows that the flush kept waiting after the first pass and returned once the output had
    // drained.
    if (++waits == 2)
      caller->set_caller_reading(true);
  });
  for (char c : std::string("flush me")) {
    call(fossil_fn::transmit_wait, 0, static_cast<uint8_t>(c));
  }
  call(fossil_fn::flush_output);
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(line().received(), "flush me");
  EXPECT_EQ(line().pending_output(), 0u);
}

TEST_F(SoftwareFossilTest, TransmitWaitsForRoomPassingTheWaitingPoint) {
  line().set_caller_reading(false);
  static MemoryLine* caller;
  caller = &line();
  add_waiting_point_hook([] { caller->set_caller_reading(true); });
  // Three bytes more than the line can hold: the first of them finds it full and has to wait, and
  // the hook then lets the caller read. Equal texts show that no byte was lost or sent twice.
  const std::string text(MemoryLine::held_capacity + 3, 'r');
  for (char c : text) call(fossil_fn::transmit_wait, 0, static_cast<uint8_t>(c));
  EXPECT_EQ(line().received(), text);
}

TEST_F(SoftwareFossilTest, SetSpeedTakesTheRateCode) {
  struct Case {
    uint8_t al;
    int32_t fossil_speed;
    int32_t bios_speed;
  };
  // The codes of 300, 600 and 1200 are how doors ask a FOSSIL for 57600,
  // 76800 and 115200; the BIOS has no such speeds.
  const Case cases[] = {{0x03, 19200, 110}, {0x23, 38400, 150},   {0x43, 57600, 300},
                        {0x63, 76800, 600}, {0x83, 115200, 1200}, {0xA3, 2400, 2400},
                        {0xC3, 4800, 4800}, {0xE3, 9600, 9600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.al);
    software_fossil_install(FossilPresence::loaded);
    call(fossil_fn::set_speed, 0, c.al);
    EXPECT_EQ(line().speed(), c.fossil_speed);
    software_fossil_install(FossilPresence::none);
    call(fossil_fn::set_speed, 0, c.al);
    EXPECT_EQ(line().speed(), c.bios_speed);
  }
}

TEST_F(SoftwareFossilTest, WithNoneLoadedTheBiosServesTheLineAndInitialiseFails) {
  software_fossil_install(FossilPresence::none);
  Registers init;
  init.set_ah(fossil_fn::init);
  // AL gets a value of its own so that an untouched AX can be recognised: function 04h in AH and
  // 5Ah in AL give 045Ah.
  init.set_al(0x5A);
  init.bx = 0;
  intr(vector::serial_fossil, init);
  EXPECT_EQ(init.ax, 0x045A) << "AX as it went in";

  call(fossil_fn::transmit_wait, 0, 'b');
  EXPECT_EQ(line().received(), "b");
  line().caller_types("c");
  const Registers status = call(fossil_fn::status);
  EXPECT_NE(status.ah() & fossil_status::receive_data_ready, 0);
  EXPECT_NE(status.al() & fossil_status::dcd, 0);
  EXPECT_EQ(status.al() & fossil_status::always_set, 0) << "the BIOS's modem status";
  EXPECT_EQ(call(fossil_fn::receive_wait).al(), 'c');

  line().caller_types("kept");
  const Registers purge = call(fossil_fn::purge_input);
  EXPECT_EQ(purge.ax, fossil_fn::purge_input << 8);
  EXPECT_EQ(line().unread_input(), 4u) << "the BIOS has no purge";
}

TEST_F(SoftwareFossilTest, ReceiveWithTheCarrierGoneGivesUpWithATimeOut) {
  line().drop_carrier();
  // No byte can come any more, so the receive has to return with the time-out bit instead of
  // waiting for one.
  const Registers regs = call(fossil_fn::receive_wait);
  EXPECT_NE(regs.ah() & fossil_status::time_out, 0);
}

TEST_F(SoftwareFossilTest, AnUnknownPortLeavesTheRegistersAlone) {
  // Ports 0 to 3 have lines, so 4 is the first one outside. Initialise is used because success
  // would replace AX with the signature.
  for (uint16_t port : {uint16_t{4}, uint16_t{0x00FF}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(port);
    const Registers regs = call(fossil_fn::init, port);
    EXPECT_EQ(regs.ax, fossil_fn::init << 8);
  }
}

TEST_F(SoftwareFossilTest, TheEnvironmentSaysWhetherOneIsLoaded) {
  struct Case {
    const char* value;
    FossilPresence presence;
  };
  // Only the whole word turns the FOSSIL off: OFFX merely begins with it and still counts as
  // loaded. A null value stands for the variable being unset.
  for (const Case& c : {Case{nullptr, FossilPresence::loaded}, Case{"on", FossilPresence::loaded},
                        Case{"off", FossilPresence::none}, Case{"OFFX", FossilPresence::loaded}}) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value == nullptr) {
      unsetenv("TALOK_FOSSIL");
    } else {
      setenv("TALOK_FOSSIL", c.value, 1);
    }
    EXPECT_EQ(fossil_presence_from_environment(), c.presence);
  }
  // Removes the value left by the last case before TearDown reads the variable again.
  unsetenv("TALOK_FOSSIL");
}

}  // namespace
}  // namespace talok
