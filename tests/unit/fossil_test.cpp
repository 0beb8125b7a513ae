/*
 * Checks the FOSSIL calls at register level, with a recorder in place of the interrupt a FOSSIL
 * would answer. A test scripts an answer in the fixture's FakeFossil, makes its calls, then reads
 * back which functions were asked for, in what order and with what registers. The handler is a
 * plain function and reaches the fixture's object through a pointer shared by the whole file,
 * which is set only from SetUp to TearDown.
 */
#include "comm/fossil.h"

#include <gtest/gtest.h>

#include <vector>

#include "comm/port.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/registers.h"
#include "platform/pc/serial_pc.h"
#include "platform/pc/software_fossil.h"

namespace talok {
namespace {

// A FOSSIL that records every call and answers from a script.
struct FakeFossil {
  std::vector<Registers> calls;
  uint16_t status = 0;       // AX for function 03h
  uint16_t init_answer = 0;  // AX for function 04h
  uint8_t next_byte = 0;     // AL for function 02h
};
FakeFossil* fake = nullptr;

void fake_interrupt(Registers& regs) {
  // The registers are copied before an answer overwrites AX, so the log keeps what was passed in,
  // with the function number still in AH.
  fake->calls.push_back(regs);
  switch (regs.ah()) {
    case 0x02:
      regs.ax = fake->next_byte;
      break;
    case 0x03:
      regs.ax = fake->status;
      break;
    case 0x04:
      regs.ax = fake->init_answer;
      break;
    default:
      break;
  }
}

class FossilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_layer().fossil_port = 2;
    fake = &fossil;
    set_software_interrupt(vector::serial_fossil, &fake_interrupt);
  }
  void TearDown() override {
    // Installing comes first: the fake handler dereferences the pointer, so it must not be
    // reachable once that is null.
    software_fossil_install(fossil_presence_from_environment());
    fake = nullptr;
  }
  std::vector<uint8_t> functions() const {
    std::vector<uint8_t> result;
    for (const Registers& regs : fossil.calls) result.push_back(regs.ah());
    return result;
  }

  FakeFossil fossil;
};

TEST_F(FossilTest, SpeedCodesMatchTheListExactly) {
  struct Case {
    int32_t speed;
    uint8_t al;
  };
  // Codes repeat: 57600 shares 0x43 with 300, and 115200 shares 0x83 with 1200. A speed off the
  // list, such as 14400, zero or a negative one, gets 0x03, the code of 19200.
  const Case cases[] = {{300, 0x43},    {600, 0x63},   {1200, 0x83},  {2400, 0xA3},  {4800, 0xC3},
                        {9600, 0xE3},   {19200, 0x03}, {38400, 0x23}, {57600, 0x43}, {76800, 0x63},
                        {115200, 0x83}, {14400, 0x03}, {0, 0x03},     {110, 0x03},   {150, 0x03},
                        {230400, 0x03}, {-300, 0x03}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(fossil_speed_code(c.speed), c.al);
    fossil.calls.clear();
    fossil_set_speed(c.speed);
    ASSERT_EQ(fossil.calls.size(), 1u);
    EXPECT_EQ(fossil.calls[0].ah(), 0x00);
    EXPECT_EQ(fossil.calls[0].al(), c.al);
  }
}

TEST_F(FossilTest, EveryCallNamesThePortInDx) {
  fossil_send('A');
  fossil_char_ready();
  fossil_carrier();
  fossil_init();
  fossil_deinit();
  fossil_flush_output();
  fossil_purge_output();
  fossil_purge_input();
  EXPECT_EQ(functions(), (std::vector<uint8_t>{0x01, 0x03, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A}));
  for (const Registers& regs : fossil.calls) EXPECT_EQ(regs.dx, 2);
  EXPECT_EQ(fossil.calls[0].al(), 'A');
  EXPECT_EQ(fossil.calls[3].bx, 0) << "initialise with BX = 0";
}

TEST_F(FossilTest, ReceiveWithNothingWaitingMakesOneStatusCall) {
  fossil.status = 0x6088;  // THRE, TSRE, DCD; no data
  uint8_t ch = 'x';
  EXPECT_FALSE(fossil_receive(ch));
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(functions(), std::vector<uint8_t>{0x03});
}

TEST_F(FossilTest, ReceiveWithDataWaitingTakesTheByte) {
  fossil.status = 0x6189;
  fossil.next_byte = 0xE9;
  uint8_t ch = 0;
  EXPECT_TRUE(fossil_receive(ch));
  EXPECT_EQ(ch, 0xE9);
  EXPECT_EQ(functions(), (std::vector<uint8_t>{0x03, 0x02}));
}

TEST_F(FossilTest, StatusBitsGiveDataReadyAndCarrier) {
  struct Case {
    uint16_t status;
    bool ready;
    bool carrier;
  };
  // Data ready is bit 8 and carrier is bit 7. 0xFE7F has each bit set except those two, so it
  // shows that no other bit is taken for either.
  const Case cases[] = {{0x0000, false, false},
                        {0x0100, true, false},
                        {0x0080, false, true},
                        {0x6189, true, true},
                        {0xFE7F, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fossil.status = c.status;
    EXPECT_EQ(fossil_char_ready(), c.ready);
    EXPECT_EQ(fossil_carrier(), c.carrier);
  }
}

TEST_F(FossilTest, OnlyTheSignatureMeansAFossilAnswered) {
  struct Case {
    uint16_t ax;
    bool ok;
  };
  // 0x0400 still has function number 04h in AH, as when no handler touched AX; 0x5419 is the
  // signature with its bytes swapped.
  for (const Case& c : {Case{0x1954, true}, Case{0x0400, false}, Case{0x1955, false},
                        Case{0x5419, false}, Case{0x0000, false}}) {
    SCOPED_TRACE(c.ax);
    fossil.init_answer = c.ax;
    EXPECT_EQ(fossil_init(), c.ok);
  }
}

}  // namespace
}  // namespace talok
