#include "platform/pc/io_bus.h"

#include <algorithm>

#include "platform/lines/line_dispatcher.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"

namespace talok {

IoDevice::~IoDevice() {
  if (m_bus != nullptr)
    m_bus->unmap(this);
}

PortHandler IoDevice::port_handler(uint16_t /*offset*/) {
  return {};
}

void IoDevice::port_handlers_changed() {
  if (m_bus != nullptr)
    m_bus->refresh(this);
}

namespace {

uint8_t floating_read(void* /*context*/, uint16_t /*port*/) {
  return IoBus::floating_bus;
}
void ignored_write(void* /*context*/, uint16_t /*port*/, uint8_t /*value*/) {}

}  // namespace

uint8_t IoBus::range_read(void* context, uint16_t port) {
  const Range& range = *static_cast<const Range*>(context);
  return range.device->read(static_cast<uint8_t>(port - range.base));
}

void IoBus::range_write(void* context, uint16_t port, uint8_t value) {
  const Range& range = *static_cast<const Range*>(context);
  range.device->write(static_cast<uint8_t>(port - range.base), value);
}

IoBus::IoBus() {
  m_handlers.fill(PortHandler{floating_read, ignored_write, nullptr});
}

IoBus::~IoBus() {
  for (Range& range : m_ranges) {
    if (range.device != nullptr)
      range.device->m_bus = nullptr;
  }
}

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
    range.first_own = no_slot;
    device->m_bus = this;
    fill_handlers(index);
    return true;
  }
  return false;
}

void IoBus::unmap(IoDevice* device) {
  for (Range& range : m_ranges) {
    if (range.device == device) {
      range.device = nullptr;
      set_slots(range, no_slot, no_slot);
      release_handlers(range);
      device->m_bus = nullptr;
    }
  }
}

void IoBus::refresh(IoDevice* device) {
  for (std::size_t index = 0; index < m_ranges.size(); ++index) {
    if (m_ranges[index].device == device)
      fill_handlers(index);
  }
}

void IoBus::release_handlers(Range& range) {
  if (range.first_own == no_slot)
    return;
  for (std::size_t slot = range.first_own; slot < range.first_own + std::size_t{range.count};
       ++slot) {
    m_handler_used[slot] = false;
    m_handlers[slot] = m_handlers[no_slot];
  }
  range.first_own = no_slot;
}

void IoBus::fill_handlers(std::size_t index) {
  Range& range = m_ranges[index];
  const auto range_slot = static_cast<uint8_t>(index + 1);
  const PortHandler through_device{range_read, range_write, &range};
  m_handlers[range_slot] = through_device;
  release_handlers(range);
  bool own = false;
  for (uint16_t offset = 0; offset < range.count && offset < max_own_ports && !own; ++offset)
    own = range.device->port_handler(offset).read != nullptr;
  // A run of free slots for the range's ports.
  std::size_t first = 0;
  if (own && range.count <= max_own_ports) {
    std::size_t run = 0;
    for (std::size_t slot = max_ranges + 1; slot < handler_slots && run < range.count; ++slot) {
      run = m_handler_used[slot] ? 0 : run + 1;
      if (run == range.count)
        first = slot + 1 - run;
    }
  }
  if (first == 0) {
    set_slots(range, range_slot, no_slot);
    return;
  }
  range.first_own = static_cast<uint8_t>(first);
  for (uint16_t offset = 0; offset < range.count; ++offset) {
    const PortHandler handler = range.device->port_handler(offset);
    m_handler_used[first + offset] = true;
    m_handlers[first + offset] = handler.read != nullptr ? handler : through_device;
  }
  set_slots(range, range_slot, range.first_own);
}

void IoBus::set_slots(const Range& range, uint8_t slot, uint8_t first_own) {
  const uint32_t base = range.base;
  const uint32_t end = std::min<uint32_t>(base + range.count, port_space);
  for (uint32_t port = base; port < end; ++port) {
    const uint8_t port_slot =
        first_own == no_slot ? slot : static_cast<uint8_t>(first_own + (port - base));
    if (port < isa_ports) {
      m_isa_slots[port] = port_slot;
      continue;
    }
    uint16_t& page = m_page_of[port >> 8];
    if (page == no_page) {
      if (port_slot == no_slot)
        continue;
      m_pages.emplace_back();
      page = static_cast<uint16_t>(m_pages.size());
    }
    m_pages[page - 1][port & 0xFF] = port_slot;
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
  if (machine().interrupts().controllers().interrupt_deliverable()) [[unlikely]]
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
