#include "platform/pc/io_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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

// Answers as TaggedDevice does, with registers at the even offsets that have
// functions of their own, which count what reaches them.
class RegisterDevice : public TaggedDevice {
 public:
  explicit RegisterDevice(uint8_t tag) : TaggedDevice(tag), m_tag(tag) {}
  PortHandler port_handler(uint16_t offset) override {
    if (!own_registers || offset % 2 != 0)
      return {};
    m_registers[offset] = {this, static_cast<uint8_t>(offset)};
    return {own_read, own_write, &m_registers[offset]};
  }
  void set_own_registers(bool on) {
    own_registers = on;
    port_handlers_changed();
  }

  int own_reads = 0;
  int own_writes = 0;
  bool own_registers = true;

 private:
  struct Register {
    RegisterDevice* device = nullptr;
    uint8_t offset = 0;
  };
  static uint8_t own_read(void* context, uint16_t /*port*/) {
    const Register& reg = *static_cast<Register*>(context);
    ++reg.device->own_reads;
    return static_cast<uint8_t>(reg.device->m_tag + reg.offset);
  }
  static void own_write(void* context, uint16_t /*port*/, uint8_t value) {
    const Register& reg = *static_cast<Register*>(context);
    ++reg.device->own_writes;
    reg.device->writes.push_back({reg.offset, value});
  }

  uint8_t m_tag;
  Register m_registers[16];
};

TEST(IoBusTest, RegistersWithTheirOwnFunctionsAnswerAsTheDeviceDoes) {
  IoBus bus;
  RegisterDevice device(0x40);
  ASSERT_TRUE(bus.map(0x03F8, 8, &device));
  for (uint16_t offset = 0; offset < 8; ++offset)
    EXPECT_EQ(bus.in(static_cast<uint16_t>(0x03F8 + offset)), 0x40 + offset);
  EXPECT_EQ(device.own_reads, 4) << "the even registers went straight to their functions";
  bus.out(0x03FA, 0x11);
  bus.out(0x03FB, 0x22);
  EXPECT_EQ(device.own_writes, 1);
  EXPECT_EQ(device.writes, (std::vector<TaggedDevice::Write>{{2, 0x11}, {3, 0x22}}));

  // The device takes its functions back: every port goes through read.
  device.set_own_registers(false);
  EXPECT_EQ(bus.in(0x03F8), 0x40);
  EXPECT_EQ(device.own_reads, 4);
  device.set_own_registers(true);
  EXPECT_EQ(bus.in(0x03FC), 0x44);
  EXPECT_EQ(device.own_reads, 5);

  bus.unmap(&device);
  EXPECT_EQ(bus.in(0x03F8), IoBus::floating_bus);
  device.set_own_registers(false);  // off the bus: nothing to tell
  EXPECT_EQ(bus.in(0x03F8), IoBus::floating_bus);
}

TEST(IoBusTest, EveryRangeAnswersWhenTheRegistersOwnFunctionsRunOut) {
  IoBus bus;
  std::vector<std::unique_ptr<RegisterDevice>> devices;
  for (uint8_t index = 0; index < 16; ++index) {
    devices.push_back(std::make_unique<RegisterDevice>(static_cast<uint8_t>(index * 16)));
    ASSERT_TRUE(bus.map(static_cast<uint16_t>(0x0100 + index * 16), 16, devices.back().get()));
  }
  for (uint8_t index = 0; index < 16; ++index) {
    SCOPED_TRACE(index);
    for (uint16_t offset = 0; offset < 16; ++offset) {
      EXPECT_EQ(bus.in(static_cast<uint16_t>(0x0100 + index * 16 + offset)),
                static_cast<uint8_t>(index * 16 + offset));
    }
  }
  EXPECT_GT(devices.front()->own_reads, 0);
  EXPECT_EQ(devices.back()->own_reads, 0) << "the last range goes through read";
  // A range let go gives its functions to the one that asks next.
  bus.unmap(devices.front().get());
  devices.back()->set_own_registers(true);
  EXPECT_EQ(bus.in(0x01F2), 0xF2);
  EXPECT_EQ(devices.back()->own_reads, 1);
}

TEST(IoBusTest, ADeviceThatGoesLeavesItsPortsFloating) {
  IoBus bus;
  {
    RegisterDevice device(0x40);
    ASSERT_TRUE(bus.map(0x03F8, 8, &device));
    EXPECT_EQ(bus.in(0x03F8), 0x40);
  }
  EXPECT_EQ(bus.in(0x03F8), IoBus::floating_bus);
  EXPECT_EQ(bus.in(0x03F9), IoBus::floating_bus);
  bus.out(0x03F8, 1);
  TaggedDevice other(0x10);
  EXPECT_TRUE(bus.map(0x03F8, 8, &other)) << "its ports are free again";
}

}  // namespace
}  // namespace talok
