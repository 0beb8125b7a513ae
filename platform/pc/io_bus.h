// The PC's I/O port space: `in` and `out` by port number, routed to the device
// models mapped on it. A port that no device answers reads FFh (a floating
// bus) and ignores writes, as on the PC.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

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
  // Maps count ports from base to device. A port already mapped keeps its
  // first device: the range is refused (false), as two cards set to one
  // address would not both answer.
  bool map(uint16_t base, uint16_t count, IoDevice* device);
  void unmap(IoDevice* device);

  uint8_t in(uint16_t port);
  void out(uint16_t port, uint8_t value);

 private:
  static constexpr std::size_t max_ranges = 16;
  // Looked up on every access from both threads without a lock; a slot's
  // device is published last when it is mapped and cleared first when not.
  struct Range {
    std::atomic<uint16_t> base{0};
    std::atomic<uint16_t> count{0};
    std::atomic<IoDevice*> device{nullptr};
  };
  IoDevice* find(uint16_t port, uint8_t& offset);

  std::mutex m_map_lock;
  std::array<Range, max_ranges> m_ranges;
};

IoBus& io_bus();

// The processor's port instructions. Each one delivers, right after the
// access, an interrupt that the access raised when the flow may take it.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

}  // namespace talok
