#include "platform/pc/io_bus.h"

#include <algorithm>

#include "platform/lines/line_dispatcher.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"

namespace talok {

bool IoBus::map(uint16_t base, uint16_t count, IoDevice* device) {
  if (device == nullptr)
    return false;
  const uint32_t end = uint32_t{base} + count;
  for (const Range& range : m_ranges) {
    if (range.device == nullptr)
      continue;
    const uint32_t other_base = range.base;
    const uint32_t other_end = other_base + range.count;
    if (base < other_end && other_base < end)
      return false;
  }
  for (std::size_t index = 0; index < m_ranges.size(); ++index) {
    Range& range = m_ranges[index];
    if (range.device != nullptr)
      continue;
    range.base = base;
    range.count = count;
    range.device = device;
    set_slots(range, static_cast<uint8_t>(index + 1));
    return true;
  }
  return false;
}

void IoBus::unmap(IoDevice* device) {
  for (Range& range : m_ranges) {
    if (range.device == device) {
      range.device = nullptr;
      set_slots(range, no_slot);
    }
  }
}

void IoBus::set_slots(const Range& range, uint8_t slot) {
  const uint32_t base = range.base;
  const uint32_t end = std::min<uint32_t>(base + range.count, port_space);
  for (uint32_t port = base; port < end; ++port) {
    if (port < isa_ports) {
      m_isa_slots[port] = slot;
      continue;
    }
    uint16_t& page = m_page_of[port >> 8];
    if (page == no_page) {
      if (slot == no_slot)
        continue;
      m_pages.emplace_back();
      page = static_cast<uint16_t>(m_pages.size());
    }
    m_pages[page - 1][port & 0xFF] = slot;
  }
}

IoBus& io_bus() {
  return machine().bus();
}

namespace {

// Nearly every access raises nothing, or raises it while the driver holds
// interrupts off (its request is taken at the sti): a look at the
// controllers' output and the flag then, and no call. A driver that
// computes, polls or fills its ring without waiting still has its output
// drained and its keys brought in: the event loop takes a look (at most once
// per look_interval) after the access.
void after_access() {
  machine().dispatcher().look();
  InterruptSystem& interrupts = machine().interrupts();
  if (interrupts.controllers().interrupt_pending() && !interrupts.disabled()) [[unlikely]]
    deliver_pending_interrupts();
}

}  // namespace

// The machine is looked up again after the access and the look rather than
// kept across them: no register to save in the two functions every access
// runs.
uint8_t port_in(uint16_t port) {
  const uint8_t value = machine().bus().in(port);
  after_access();
  return value;
}

void port_out(uint16_t port, uint8_t value) {
  machine().bus().out(port, value);
  after_access();
}

}  // namespace talok
