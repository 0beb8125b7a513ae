#include "platform/pc/pic_8259.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace talok {
namespace {

constexpr int master = 0;
constexpr int slave = 1;

class Pic8259Test : public ::testing::Test {
 protected:
  void unmask_all() {
    pics.master().write(1, 0x00);
    pics.slave().write(1, 0x00);
  }
  // A non-specific end of interrupt names no line: it ends the highest one in service, so tests
  // that nest requests depend on the order of these calls.
  void eoi_master() { pics.master().write(0, ocw2::non_specific_eoi); }
  void eoi_slave() { pics.slave().write(0, ocw2::non_specific_eoi); }
  // A new edge on the line, held high as a device holds its request until
  // it is served.
  void request(int irq) {
    // Lowered first so that a line already high gives an edge too; raising it again alone would
    // request nothing.
    pics.set_irq_level(irq, false);
    pics.set_irq_level(irq, true);
  }

  InterruptControllers pics;
};

TEST_F(Pic8259Test, StartsAsTheBiosLeavesItWithTheSerialLinesMasked) {
  EXPECT_EQ(pics.imr(master) & (1 << 4), 1 << 4);
  EXPECT_EQ(pics.imr(master) & (1 << 3), 1 << 3);
  EXPECT_EQ(pics.imr(master) & (1 << cascade_line), 0);
  EXPECT_EQ(pics.imr(slave), 0xFF);
  EXPECT_FALSE(pics.interrupt_pending());
}

TEST_F(Pic8259Test, AMaskedRequestIsLatchedAndDeliveredOnceUnmasked) {
  request(4);
  EXPECT_FALSE(pics.interrupt_pending());
  EXPECT_EQ(pics.irr(master) & (1 << 4), 1 << 4);
  // Clears bit 4 alone, by way of the mask read back, so the other lines stay as they started. IRQ
  // 4 then comes as 0x08 + 4 = 0x0C.
  pics.master().write(1, static_cast<uint8_t>(pics.imr(master) & ~(1 << 4)));
  ASSERT_TRUE(pics.interrupt_pending());
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x0C));
  EXPECT_FALSE(pics.interrupt_pending());
  EXPECT_EQ(pics.isr(master), 1 << 4);
}

TEST_F(Pic8259Test, ARequestWithdrawnBeforeItIsAcknowledgedIsNotDelivered) {
  struct Case {
    const char* name;
    int irq;
    bool masked;
  };
  for (const Case& c : {Case{"master line", 4, false}, Case{"masked master line", 4, true},
                        Case{"slave line through the cascade", 10, false}}) {
    SCOPED_TRACE(c.name);
    pics.reset();
    if (!c.masked)
      unmask_all();
    pics.set_irq_level(c.irq, true);
    pics.set_irq_level(c.irq, false);
    EXPECT_EQ(pics.irr(c.irq < 8 ? master : slave), 0);
    unmask_all();
    EXPECT_FALSE(pics.interrupt_pending());
    EXPECT_EQ(pics.acknowledge(), std::nullopt);
    EXPECT_EQ(pics.isr(master), 0) << "nothing went in service";
    request(c.irq);
    EXPECT_TRUE(pics.interrupt_pending()) << "the next edge requests again";
  }
}

TEST_F(Pic8259Test, EdgeTriggeredALevelHeldHighRequestsOnce) {
  unmask_all();
  pics.set_irq_level(3, true);
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x0B));
  eoi_master();
  EXPECT_FALSE(pics.interrupt_pending()) << "no new edge while the line stays high";
  pics.set_irq_level(3, false);
  pics.set_irq_level(3, true);
  EXPECT_TRUE(pics.interrupt_pending());
}

TEST_F(Pic8259Test, InServiceHoldsBackItsOwnAndLowerLinesUntilTheEndOfInterrupt) {
  unmask_all();
  request(3);
  ASSERT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x0B));
  request(3);
  request(5);
  EXPECT_FALSE(pics.interrupt_pending());
  request(1);
  EXPECT_TRUE(pics.interrupt_pending()) << "a higher line is not held back";
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x09));
  eoi_master();  // ends line 1, the highest in service
  EXPECT_FALSE(pics.interrupt_pending());
  eoi_master();  // ends line 3
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x0B));
  eoi_master();
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x0D));
}

TEST_F(Pic8259Test, LowerLineNumbersComeFirst) {
  unmask_all();
  request(4);
  request(3);
  std::vector<int> order;
  while (auto vector = pics.acknowledge()) {
    order.push_back(*vector);
    eoi_master();
  }
  EXPECT_EQ(order, (std::vector<int>{0x0B, 0x0C}));
}

TEST_F(Pic8259Test, SlaveLinesReachTheProcessorThroughTheCascade) {
  // Leaves 0xFB in the slave's mask, which opens its bit 2 alone. The vector is the slave's base
  // 0x70 plus 2, giving 0x72.
  pics.slave().write(1, static_cast<uint8_t>(~(1 << 2)));  // line 10
  pics.master().write(1, 0xFF);
  request(10);
  EXPECT_FALSE(pics.interrupt_pending()) << "cascade masked at the master";
  pics.master().write(1, static_cast<uint8_t>(~(1 << cascade_line)));
  ASSERT_TRUE(pics.interrupt_pending());
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x72));
  EXPECT_EQ(pics.isr(master), 1 << cascade_line);
  EXPECT_EQ(pics.isr(slave), 1 << 2);
  request(10);
  eoi_master();
  EXPECT_FALSE(pics.interrupt_pending()) << "the slave still has line 10 in service";
  eoi_slave();
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x72));
}

// Initialising the master forgets its input levels: a request the slave
// still holds comes to it again through the cascade. Any other word to the
// master leaves the cascade as it was.
TEST_F(Pic8259Test, AMasterInitialisedAnewTakesTheSlavesStandingRequestAgain) {
  unmask_all();
  request(10);
  ASSERT_TRUE(pics.interrupt_pending());
  pics.master().write(1, 0xFF);
  eoi_master();
  EXPECT_FALSE(pics.interrupt_pending()) << "cascade masked at the master";
  pics.master().write(1, 0x00);
  EXPECT_TRUE(pics.interrupt_pending()) << "the cascade's request was kept";

  pics.master().write(0, icw1::init | icw1::icw4_needed);
  pics.master().write(1, 0x50);
  pics.master().write(1, 0x04);
  pics.master().write(1, 0x01);
  EXPECT_EQ(pics.irr(master), 1 << cascade_line);
  ASSERT_TRUE(pics.interrupt_pending());
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x72));
}

TEST_F(Pic8259Test, CommandWordsOfTheDatasheet) {
  unmask_all();
  request(6);
  request(7);
  pics.master().write(0, ocw3::select | ocw3::read_register);  // read IRR
  EXPECT_EQ(pics.master().read(0), (1 << 6) | (1 << 7));
  pics.acknowledge();
  pics.master().write(0, ocw3::select | ocw3::read_register | ocw3::read_isr);
  EXPECT_EQ(pics.master().read(0), 1 << 6);
  pics.master().write(0, ocw2::specific | ocw2::end_of_interrupt | 6);
  EXPECT_EQ(pics.isr(master), 0);

  // Initialisation: ICW1 with ICW4, ICW2 the vector base, ICW3, ICW4; the
  // mask starts open.
  pics.master().write(0, icw1::init | icw1::icw4_needed);
  pics.master().write(1, 0x50);
  pics.master().write(1, 0x04);
  pics.master().write(1, 0x01);
  EXPECT_EQ(pics.imr(master), 0);
  request(1);
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x51));
}

// On the bus the master's command port has a way of its own, which every
// end of interrupt takes; the other command words must arrive there as they
// do through the port.
TEST_F(Pic8259Test, CommandWordsThroughTheBusActAsThroughThePort) {
  IoBus bus;
  ASSERT_TRUE(bus.map(pic_port::master_command, 2, &pics.master()));
  bus.out(pic_port::master_data, 0x00);
  unmask_all();
  request(3);
  request(5);
  ASSERT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x0B));
  EXPECT_FALSE(pics.interrupt_pending()) << "line 5 waits behind line 3 in service";
  bus.out(pic_port::master_command, ocw2::non_specific_eoi);
  EXPECT_EQ(pics.isr(master), 0);
  ASSERT_TRUE(pics.interrupt_pending()) << "the end of interrupt lets line 5 through";
  ASSERT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x0D));

  bus.out(pic_port::master_command, ocw3::select | ocw3::read_register | ocw3::read_isr);
  EXPECT_EQ(bus.in(pic_port::master_command), 1 << 5);
  bus.out(pic_port::master_command, ocw3::select | ocw3::read_register);
  request(6);
  EXPECT_EQ(bus.in(pic_port::master_command), 1 << 6) << "IRR";
  bus.out(pic_port::master_command, ocw2::specific | ocw2::end_of_interrupt | 5);
  EXPECT_EQ(pics.isr(master), 0);
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x0E));

  bus.out(pic_port::master_command, icw1::init | icw1::icw4_needed);
  bus.out(pic_port::master_data, 0x50);
  bus.out(pic_port::master_data, 0x04);
  bus.out(pic_port::master_data, 0x01);
  EXPECT_EQ(bus.in(pic_port::master_data), 0) << "the mask starts open";
  EXPECT_EQ(pics.isr(master), 0);
  request(1);
  EXPECT_EQ(pics.acknowledge(), std::optional<uint8_t>(0x51));
}

}  // namespace
}  // namespace talok
