// The PC's I/O port space: `in` and `out` by port number, routed to the device
// models mapped on it. A port that no device answers reads FFh (a floating
// bus) and ignores writes, as on the PC.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace talok {

class IoBus;

// What the bus calls for one port: the context is the device's (or
// whatever it handed out), the port the one accessed.
struct PortHandler {
  uint8_t (*read)(void* context, uint16_t port) = nullptr;
  void (*write)(void* context, uint16_t port, uint8_t value) = nullptr;
  void* context = nullptr;
};

// A chip on the bus. Offsets count from the base it is mapped at. A device
// is on one bus at a time, and leaves it when it goes.
class IoDevice {
 public:
  IoDevice() = default;
  IoDevice(const IoDevice&) = delete;
  IoDevice& operator=(const IoDevice&) = delete;
  virtual ~IoDevice();
  virtual uint8_t read(uint8_t offset) = 0;
  virtual void write(uint8_t offset, uint8_t value) = 0;
  // The functions of the register at offset, when it has its own: an access
  // to it then goes straight there rather than through read and write. None
  // (a null read): read and write serve the port.
  virtual PortHandler port_handler(uint16_t offset);

 protected:
  // What port_handler answers has changed: the bus asks again.
  void port_handlers_changed();

 private:
  friend class IoBus;
  IoBus* m_bus = nullptr;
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
  // Asks the device's ranges for their handlers again.
  void refresh(IoDevice* device);

  // One indexed call: a port no device answers has the floating bus's
  // handler.
  uint8_t in(uint16_t port) {
    const PortHandler& handler = m_handlers[slot_of(port)];
    return handler.read(handler.context, port);
  }
  void out(uint16_t port, uint8_t value) {
    const PortHandler& handler = m_handlers[slot_of(port)];
    handler.write(handler.context, port, value);
  }

  IoBus();
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;
  ~IoBus();

 private:
  static constexpr std::size_t max_ranges = 16;
  static constexpr std::size_t port_space = 0x10000;
  struct Range {
    uint16_t base = 0;
    uint16_t count = 0;
    IoDevice* device = nullptr;
    // The first of its ports' own handlers (no_slot: every port of the
    // range has the range's handler, at the range's own slot).
    uint8_t first_own = 0;
  };
  uint8_t slot_of(uint16_t port) const {
    return port < isa_ports ? m_isa_slots[port] : paged_slot(port);
  }
  uint8_t paged_slot(uint16_t port) const {
    const uint16_t page = m_page_of[port >> 8];
    return page == no_page ? no_slot : m_pages[page - 1][port & 0xFF];
  }
  static uint8_t range_read(void* context, uint16_t port);
  static void range_write(void* context, uint16_t port, uint8_t value);
  void set_slots(const Range& range, uint8_t slot, uint8_t first_own);
  void fill_handlers(std::size_t index);
  void release_handlers(Range& range);

  static constexpr uint8_t no_slot = 0;
  // Slot 0 floats; slots 1 to max_ranges are the ranges' own, through the
  // device's read and write; the rest are handed to the ports of devices
  // whose registers have functions of their own, a few ports at a time
  // (a range they do not fit goes through read and write).
  static constexpr std::size_t handler_slots = 64;
  static constexpr std::size_t max_own_ports = 16;
  std::array<PortHandler, handler_slots> m_handlers{};
  std::array<bool, handler_slots> m_handler_used{};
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
