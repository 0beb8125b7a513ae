#include "platform/pc/pic_8259.h"

#include <bit>

namespace talok {

namespace {
constexpr uint8_t data_offset = 1;
// The BIOS leaves the timer, keyboard and cascade lines open and masks the
// rest until a driver hooks them.
constexpr uint8_t bios_master_mask = 0xF8;
constexpr uint8_t bios_slave_mask = 0xFF;
constexpr uint8_t vector_base_mask = 0xF8;
}  // namespace

Pic8259::Pic8259(uint8_t vector_base, uint8_t mask)
    : m_reset_vector_base(vector_base), m_reset_mask(mask) {
  reset();
}

void Pic8259::reset() {
  m_vector_base = m_reset_vector_base;
  m_irr = 0;
  m_isr = 0;
  m_imr = m_reset_mask;
  m_levels = 0;
  reopen();
  m_read_isr = false;
  m_init_step = 0;
  m_icw4_needed = false;
  m_single = false;
}

uint8_t Pic8259::read(uint8_t offset) const {
  if (offset == data_offset)
    return m_imr;
  return m_read_isr ? m_isr : m_irr;
}

void Pic8259::write(uint8_t offset, uint8_t value) {
  if (offset == data_offset) {
    switch (m_init_step) {
      case 2:
        m_vector_base = value & vector_base_mask;
        m_init_step = m_single ? (m_icw4_needed ? 4 : 0) : 3;
        return;
      case 3:
        m_init_step = m_icw4_needed ? 4 : 0;
        return;
      case 4:
        m_init_step = 0;
        return;
      default:
        m_imr = value;
        reopen();
        return;
    }
  }
  if ((value & icw1::init) != 0) {
    // Initialisation: the edge detectors, the mask and the service state
    // start afresh; the words on the data port follow.
    m_irr = 0;
    m_isr = 0;
    m_imr = 0;
    m_levels = 0;
    reopen();
    m_read_isr = false;
    m_icw4_needed = (value & icw1::icw4_needed) != 0;
    m_single = (value & icw1::single) != 0;
    m_init_step = 2;
    return;
  }
  if ((value & pic_command_kind_mask) == ocw3::select) {
    if ((value & ocw3::read_register) != 0)
      m_read_isr = (value & ocw3::read_isr) != 0;
    return;
  }
  if ((value & pic_command_kind_mask) == 0 && (value & ocw2::end_of_interrupt) != 0) {
    if ((value & ocw2::specific) != 0) {
      m_isr &= static_cast<uint8_t>(~(1u << (value & ocw2::level_mask)));
      reopen();
      return;
    }
    end_highest();
  }
}

InterruptControllers::InterruptControllers()
    : m_chip_master(master_vector_base, bios_master_mask),
      m_chip_slave(slave_vector_base, bios_slave_mask) {}

void InterruptControllers::reset() {
  m_chip_master.reset();
  m_chip_slave.reset();
  m_master_line2_device = false;
  update();
}

void InterruptControllers::set_cascaded_irq_level(int irq, bool level) {
  if (irq < 0 || irq > 15)
    return;
  if (irq >= 8)
    m_chip_slave.set_input(irq - 8, level);
  else
    m_master_line2_device = level;
  update();
}

void InterruptControllers::update() {
  const bool slave_int = m_chip_slave.deliverable() >= 0;
  m_chip_master.set_input(cascade_line, slave_int || m_master_line2_device);
  publish_pending();
}

int InterruptControllers::acknowledge_cascade(int line) {
  int vector = -1;
  if (line == cascade_line && !m_master_line2_device) {
    const int slave_line = m_chip_slave.deliverable();
    m_chip_master.acknowledge(line);
    if (slave_line >= 0)
      vector = m_chip_slave.acknowledge(slave_line);
  } else if (line >= 0) {
    // A master line: the slave and the cascade stay as they were.
    vector = m_chip_master.acknowledge(line);
    publish_pending();
    return vector;
  }
  update();
  return vector;
}

uint8_t InterruptControllers::irr(int chip) const {
  return chip == 0 ? m_chip_master.irr() : m_chip_slave.irr();
}
uint8_t InterruptControllers::isr(int chip) const {
  return chip == 0 ? m_chip_master.isr() : m_chip_slave.isr();
}
uint8_t InterruptControllers::imr(int chip) const {
  return chip == 0 ? m_chip_master.imr() : m_chip_slave.imr();
}

PortHandler InterruptControllers::Port::port_handler(uint16_t offset) {
  if (m_slave || offset != 0)
    return {};
  return {[](void* pair, uint16_t /*port*/) {
            return static_cast<InterruptControllers*>(pair)->m_chip_master.read(0);
          },
          master_command_out, &m_pair};
}

// The end of interrupt that every handler sends, straight; the other words
// as write takes them.
void InterruptControllers::master_command_out(void* pair, uint16_t /*port*/, uint8_t value) {
  InterruptControllers& pics = *static_cast<InterruptControllers*>(pair);
  if (value == ocw2::non_specific_eoi) [[likely]] {
    pics.m_chip_master.end_highest();
    pics.publish_pending();
    return;
  }
  pics.m_master_port.write(0, value);
}

uint8_t InterruptControllers::Port::read(uint8_t offset) {
  return (m_slave ? m_pair.m_chip_slave : m_pair.m_chip_master).read(offset & 1);
}

void InterruptControllers::Port::write(uint8_t offset, uint8_t value) {
  const uint8_t reg = offset & 1;
  if (m_slave) {
    m_pair.m_chip_slave.write(reg, value);
    m_pair.update();
    return;
  }
  m_pair.m_chip_master.write(reg, value);
  // A word to the master leaves the slave, and so the cascade's level, as
  // they were; only an initialisation, which forgets the master's input
  // levels, needs the cascade told again. Every end of interrupt comes here.
  if (reg != data_offset && (value & icw1::init) != 0)
    m_pair.update();
  else
    m_pair.publish_pending();
}

}  // namespace talok
