// The PC's I/O port space: `in` and `out` by port number, routed to the device
// models mapped on it. A port that no device answers reads FFh (a floating
// bus) and ignores writes, as on the PC.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace talok {

// A chip on the bus. Offsets count from the base it is mapped at.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t read(uint8_t offset) = 0;
  virtual void write(uint8_t offset, uint8_t value) = 0;
};

class IoBus {
 public:
  static constexpr uint8_t floating_bus = 0xFF;

  // Maps count ports from base to device. A port already mapped keeps its
  // first device: the range is refused (false), as two cards set to one
  // address would not both answer.
  // No device (null) is refused as well: a port's range always has one.
  bool map(uint16_t base, uint16_t count, IoDevice* device);
  void unmap(IoDevice* device);

  uint8_t in(uint16_t port) {
    const uint8_t slot = slot_of(port);
    if (slot == no_slot)
      return floating_bus;
    const Range& range = m_ranges[slot - 1];
    return range.device->read(static_cast<uint8_t>(port - range.base));
  }
  void out(uint16_t port, uint8_t value) {
    const uint8_t slot = slot_of(port);
    if (slot == no_slot)
      return;
    const Range& range = m_ranges[slot - 1];
    range.device->write(static_cast<uint8_t>(port - range.base), value);
  }

 private:
  static constexpr std::size_t max_ranges = 16;
  static constexpr std::size_t port_space = 0x10000;
  struct Range {
    uint16_t base = 0;
    uint16_t count = 0;
    IoDevice* device = nullptr;
  };
  uint8_t slot_of(uint16_t port) const {
    return port < isa_ports ? m_isa_slots[port] : paged_slot(port);
  }
  uint8_t paged_slot(uint16_t port) const {
    const uint16_t page = m_page_of[port >> 8];
    return page == no_page ? no_slot : m_pages[page - 1][port & 0xFF];
  }
  void set_slots(const Range& range, uint8_t slot);

  static constexpr uint8_t no_slot = 0;
  static constexpr uint16_t no_page = 0;
  static constexpr std::size_t page_size = 0x100;
  using Page = std::array<uint8_t, page_size>;
  std::array<Range, max_ranges> m_ranges;
  // Each port's range, numbered from 1 (no_slot: none answers there). The
  // ports below 400h, where the PC's own devices and its cards answer and
  // every access of a driver goes, have a flat table of their own; above it
  // they are kept in pages of 256 ports that exist only where a device is
  // mapped: a flat table of the whole port space would be 64 KB of every
  // door's memory for the few ports a card there answers at.
  static constexpr std::size_t isa_ports = 0x400;
  std::array<uint8_t, isa_ports> m_isa_slots{};
  std::array<uint16_t, port_space / page_size> m_page_of{};  // numbered from 1
  std::vector<Page> m_pages;
};

IoBus& io_bus();

// The processor's port instructions. Each one delivers, right after the
// access, an interrupt that the access raised when the flow may take it.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

}  // namespace talok
