#include "platform/pc/io_bus.h"

#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"

namespace talok {

namespace {
constexpr uint8_t floating_bus = 0xFF;
}

bool IoBus::map(uint16_t base, uint16_t count, IoDevice* device) {
  std::lock_guard lock(m_map_lock);
  const uint32_t end = uint32_t{base} + count;
  for (const Range& range : m_ranges) {
    if (range.device.load() == nullptr)
      continue;
    const uint32_t other_base = range.base.load();
    const uint32_t other_end = other_base + range.count.load();
    if (base < other_end && other_base < end)
      return false;
  }
  for (Range& range : m_ranges) {
    if (range.device.load() != nullptr)
      continue;
    range.base.store(base);
    range.count.store(count);
    range.device.store(device, std::memory_order_release);
    return true;
  }
  return false;
}

void IoBus::unmap(IoDevice* device) {
  std::lock_guard lock(m_map_lock);
  for (Range& range : m_ranges) {
    if (range.device.load() == device)
      range.device.store(nullptr);
  }
}

IoDevice* IoBus::find(uint16_t port, uint8_t& offset) {
  for (Range& range : m_ranges) {
    IoDevice* device = range.device.load(std::memory_order_acquire);
    if (device == nullptr)
      continue;
    const uint16_t base = range.base.load(std::memory_order_relaxed);
    if (port >= base && port - base < range.count.load(std::memory_order_relaxed)) {
      offset = static_cast<uint8_t>(port - base);
      return device;
    }
  }
  return nullptr;
}

uint8_t IoBus::in(uint16_t port) {
  uint8_t offset = 0;
  IoDevice* device = find(port, offset);
  return device != nullptr ? device->read(offset) : floating_bus;
}

void IoBus::out(uint16_t port, uint8_t value) {
  uint8_t offset = 0;
  if (IoDevice* device = find(port, offset))
    device->write(offset, value);
}

IoBus& io_bus() {
  return machine().bus();
}

uint8_t port_in(uint16_t port) {
  const uint8_t value = io_bus().in(port);
  deliver_pending_interrupts();
  return value;
}

void port_out(uint16_t port, uint8_t value) {
  io_bus().out(port, value);
  deliver_pending_interrupts();
}

}  // namespace talok
