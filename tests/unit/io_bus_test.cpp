#include "platform/pc/io_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talok {
namespace {

// Answers every read with its tag and the offset, and keeps the writes.
class TaggedDevice : public IoDevice {
 public:
  explicit TaggedDevice(uint8_t tag) : m_tag(tag) {}
  uint8_t read(uint8_t offset) override { return static_cast<uint8_t>(m_tag + offset); }
  void write(uint8_t offset, uint8_t value) override { writes.push_back({offset, value}); }

  struct Write {
    uint8_t offset;
    uint8_t value;
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> writes;

 private:
  uint8_t m_tag;
};

TEST(IoBusTest, PortsReachTheirDeviceAtEveryPlaceInThePortSpace) {
  struct Case {
    uint16_t base;
    uint16_t count;
  };
  // The first and last ports, the serial cards' bases, and ranges that
  // cross from one block of 256 ports into the next, and from the PC's own
  // ports below 400h into the blocks above.
  const std::vector<Case> cases = {{0x0000, 2}, {0x00FE, 4}, {0x02F8, 8}, {0x03F8, 8},
                                   {0x03FC, 8}, {0x1FFF, 2}, {0xFFF8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    IoBus bus;
    TaggedDevice device(0x40);
    ASSERT_TRUE(bus.map(c.base, c.count, &device));
    for (uint16_t offset = 0; offset < c.count; ++offset)
      EXPECT_EQ(bus.in(static_cast<uint16_t>(c.base + offset)), 0x40 + offset);
    if (c.base > 0) {
      EXPECT_EQ(bus.in(static_cast<uint16_t>(c.base - 1)), IoBus::floating_bus);
    }
    if (c.base + c.count <= 0xFFFF) {
      EXPECT_EQ(bus.in(static_cast<uint16_t>(c.base + c.count)), IoBus::floating_bus);
    }
    bus.out(static_cast<uint16_t>(c.base + c.count - 1), 0x5A);
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0], (TaggedDevice::Write{static_cast<uint8_t>(c.count - 1), 0x5A}));
  }
}

TEST(IoBusTest, AnUnmappedPortFloatsAndAnOverlapKeepsTheFirstDevice) {
  IoBus bus;
  TaggedDevice first(0x10);
  TaggedDevice second(0x80);
  EXPECT_EQ(bus.in(0x03F8), IoBus::floating_bus);
  bus.out(0x03F8, 1);  // no device: ignored
  ASSERT_TRUE(bus.map(0x03F8, 8, &first));
  EXPECT_FALSE(bus.map(0x03FF, 8, &second));
  EXPECT_FALSE(bus.map(0x03F0, 9, &second));
  EXPECT_EQ(bus.in(0x03FF), 0x17);
  EXPECT_EQ(bus.in(0x0400), IoBus::floating_bus);
  // Beside it, and in the same block of ports, the second card answers.
  ASSERT_TRUE(bus.map(0x03E8, 8, &second));
  EXPECT_EQ(bus.in(0x03E8), 0x80);
  EXPECT_EQ(bus.in(0x03F8), 0x10);

  // A range with no device behind it is refused: its ports float still.
  EXPECT_FALSE(bus.map(0x0300, 8, nullptr));
  EXPECT_EQ(bus.in(0x0300), IoBus::floating_bus);
  bus.out(0x0300, 1);

  bus.unmap(&first);
  EXPECT_EQ(bus.in(0x03F8), IoBus::floating_bus);
  EXPECT_EQ(bus.in(0x03E9), 0x81);
  // Its ports are free again for another card.
  ASSERT_TRUE(bus.map(0x03F8, 8, &second));
  EXPECT_EQ(bus.in(0x03FA), 0x82);
}

}  // namespace
}  // namespace talok
