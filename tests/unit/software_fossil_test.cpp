/*
 * Drives the serial port services through their interrupt, as a door would, and plays the caller
 * on lines held in memory. call() loads the registers, raises the interrupt and hands back the
 * registers as they came out. Tests run with a FOSSIL loaded or with the BIOS alone, and the two
 * answer the same functions differently. Port numbers in DX start at 0 while line() counts from 1,
 * so port 2 is line(3).
 */
#include "platform/pc/software_fossil.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/multitasker_services.h"
#include "platform/process/wake.h"
#include "tests/support/serial_fixture.h"

namespace talok {
namespace {

class SoftwareFossilTest : public SerialFixture {
 protected:
  void TearDown() override {
    // A test may have installed another presence, so the one the environment asks for is put back.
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

TEST_F(SoftwareFossilTest, InitialiseAnswersTheSignature) {
  const Registers regs = call(fossil_fn::init, 1);
  EXPECT_EQ(regs.ax, fossil_signature);
  // Compared with "at least", so that higher functions may be added.
  EXPECT_GE(regs.bl(), fossil_fn::purge_input) << "highest function served";
}

TEST_F(SoftwareFossilTest, StatusReportsDataRoomAndCarrier) {
  Registers regs = call(fossil_fn::status);
  // Whole bytes are compared while the line is idle; later checks look at a single bit.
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
  // The whole of AX is compared, so AH has to be 0 as well as AL holding the byte.
  EXPECT_EQ(regs.ax, 'R');
}

TEST_F(SoftwareFossilTest, PurgesDiscardWhatWaits) {
  line().caller_types("old input");
  call(fossil_fn::purge_input);
  EXPECT_EQ(call(fossil_fn::status).ah() & fossil_status::receive_data_ready, 0);
  // A caller who does not read keeps the bytes waiting, so there is something to purge.
  line().set_caller_reading(false);
  for (char c : std::string("unsent")) call(fossil_fn::transmit_wait, 0, static_cast<uint8_t>(c));
  call(fossil_fn::purge_output);
  line().set_caller_reading(true);
  EXPECT_EQ(line().received(), "");
}

TEST_F(SoftwareFossilTest, FlushOutputWaitsUntilTheCallerHasReadEverything) {
  line().set_caller_reading(false);
  // The hooks capture nothing and reach the test through statics. These are set by assignment,
  // since an initialiser would run only the first time.
  static MemoryLine* caller;
  static int waits;
  caller = &line();
  waits = 0;
  add_waiting_point_hook([] {
    // The caller starts to read at the second wait, so a count of 2 shows that the flush waited
    // until then and returned without a further wait.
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
  // Three bytes more than the line holds: the first one without room has to wait, and only the
  // hook run during that wait lets the caller read. Every byte must still arrive.
  const std::string text(MemoryLine::held_capacity + 3, 'r');
  for (char c : text) call(fossil_fn::transmit_wait, 0, static_cast<uint8_t>(c));
  EXPECT_EQ(line().received(), text);
}

// The rate is in the top three bits of AL, so the codes go up in steps of 0x20. 0x83 has 4 there:
// 1200 for the BIOS, 115200 for a FOSSIL. From 0xA3 on both give the same speed.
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
  // A recognisable value in AL, so that AX can be seen to come back unchanged, without the
  // signature.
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
  // AL went in as 0, so this is AX as it was before the call, and all four bytes of "kept" are
  // still unread.
  EXPECT_EQ(purge.ax, fossil_fn::purge_input << 8);
  EXPECT_EQ(line().unread_input(), 4u) << "the BIOS has no purge";
}

// Nothing can arrive without a carrier, so the receive has to return with the time-out bit instead
// of waiting on.
TEST_F(SoftwareFossilTest, ReceiveWithTheCarrierGoneGivesUpWithATimeOut) {
  line().drop_carrier();
  const Registers regs = call(fossil_fn::receive_wait);
  EXPECT_NE(regs.ah() & fossil_status::time_out, 0);
}

TEST_F(SoftwareFossilTest, AnUnknownPortLeavesTheRegistersAlone) {
  for (uint16_t port : {uint16_t{4}, uint16_t{0x00FF}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(port);
    const Registers regs = call(fossil_fn::init, port);
    // AX still holds the function number in AH and 0 in AL, so no signature was given for these
    // ports.
    EXPECT_EQ(regs.ax, fossil_fn::init << 8);
  }
}

TEST_F(SoftwareFossilTest, TheEnvironmentSaysWhetherOneIsLoaded) {
  struct Case {
    const char* value;
    FossilPresence presence;
  };
  // Only the full word "off" unloads it: "OFFX" does not count, and an unset variable means
  // loaded.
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
  // TearDown reads the variable again, so no value from the cases may remain.
  unsetenv("TALOK_FOSSIL");
}

}  // namespace
}  // namespace talok
