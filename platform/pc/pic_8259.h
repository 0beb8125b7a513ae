// The two 8259 interrupt controllers of a PC/AT: the master at 20h/21h takes
// lines 0 to 7, the slave at A0h/A1h lines 8 to 15 and reports to the master
// on its line 2 (the cascade). Both are edge-triggered with fixed priority
// (line 0 highest), as the BIOS programs them.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

#include "platform/pc/io_bus.h"

namespace talok {

namespace pic_port {
inline constexpr uint16_t master_command = 0x20;
inline constexpr uint16_t master_data = 0x21;
inline constexpr uint16_t slave_command = 0xA0;
inline constexpr uint16_t slave_data = 0xA1;
}  // namespace pic_port

// Command words, as the datasheet names their bits.
namespace icw1 {
inline constexpr uint8_t icw4_needed = 1 << 0;
inline constexpr uint8_t single = 1 << 1;
inline constexpr uint8_t level_triggered = 1 << 3;
inline constexpr uint8_t init = 1 << 4;
}  // namespace icw1
namespace ocw2 {
inline constexpr uint8_t level_mask = 0x07;
inline constexpr uint8_t end_of_interrupt = 1 << 5;
inline constexpr uint8_t specific = 1 << 6;
inline constexpr uint8_t non_specific_eoi = end_of_interrupt;
}  // namespace ocw2
namespace ocw3 {
inline constexpr uint8_t select = 1 << 3;
inline constexpr uint8_t read_register = 1 << 1;
inline constexpr uint8_t read_isr = 1 << 0;
}  // namespace ocw3
// Bits 4 and 3 of a write to the command port tell the words apart.
inline constexpr uint8_t pic_command_kind_mask = icw1::init | ocw3::select;

inline constexpr int cascade_line = 2;
inline constexpr uint8_t master_vector_base = 0x08;
inline constexpr uint8_t slave_vector_base = 0x70;

// One chip's registers.
class Pic8259 {
 public:
  explicit Pic8259(uint8_t vector_base, uint8_t mask);
  void reset();

  uint8_t read(uint8_t offset) const;
  void write(uint8_t offset, uint8_t value);

  // An input line's level; a rising edge latches a request, and the line
  // falling before the request is acknowledged withdraws it: the request
  // must be held until it is acknowledged, as the chip's edge latch feeds
  // IRR only while the line is still high (the chip would answer that
  // acknowledge with its default line, which no handler here serves).
  void set_input(int line, bool level) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    if (level) {
      m_irr |= static_cast<uint8_t>(bit & ~m_levels);
      m_levels |= bit;
    } else {
      m_irr &= static_cast<uint8_t>(~bit);
      m_levels &= static_cast<uint8_t>(~bit);
    }
  }
  // A line's level where the line is known by its bit: a rising edge
  // latches its request, a fall withdraws one not yet acknowledged. True
  // when the requests changed.
  bool set_input_bit(uint8_t bit, bool level) {
    if (level) {
      if ((m_levels & bit) != 0)
        return false;
      m_levels |= bit;
      m_irr |= bit;
      return true;
    }
    m_levels &= static_cast<uint8_t>(~bit);
    if ((m_irr & bit) == 0)
      return false;
    m_irr &= static_cast<uint8_t>(~bit);
    return true;
  }
  // A request is unmasked and above everything in service.
  bool has_deliverable() const { return (m_irr & m_open) != 0; }
  // The highest request that is unmasked and above everything in service;
  // -1 when none. Fixed priority: the lowest unmasked request, unless a line
  // at or above it (a lower or the same number) is in service.
  int deliverable() const {
    const unsigned requests = m_irr & m_open;
    return requests == 0 ? -1 : std::countr_zero(requests);
  }
  // INTA: the request goes in service; answers its vector.
  uint8_t acknowledge(int line) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    m_irr &= static_cast<uint8_t>(~bit);
    m_isr |= bit;
    reopen();
    return static_cast<uint8_t>(m_vector_base + line);
  }
  // A non-specific end of interrupt: the highest priority in service, the
  // lowest line that is, leaves service.
  void end_highest() {
    m_isr &= static_cast<uint8_t>(m_isr - 1);
    reopen();
  }

  uint8_t irr() const { return m_irr; }
  uint8_t isr() const { return m_isr; }
  uint8_t imr() const { return m_imr; }

 private:
  uint8_t m_reset_vector_base;
  uint8_t m_reset_mask;
  uint8_t m_vector_base = 0;
  uint8_t m_irr = 0;
  uint8_t m_isr = 0;
  uint8_t m_imr = 0;
  uint8_t m_levels = 0;
  // The lines whose requests would be delivered: unmasked, and above the
  // highest priority in service. Kept with every change of the mask and of
  // the service state, as a request is looked at with every change of a
  // line.
  uint8_t m_open = 0;
  void reopen() {
    const uint8_t unmasked = static_cast<uint8_t>(~m_imr);
    const uint8_t above_service = static_cast<uint8_t>((m_isr & -m_isr) - 1);
    m_open = m_isr == 0 ? unmasked : static_cast<uint8_t>(unmasked & above_service);
  }
  bool m_read_isr = false;
  // Which initialisation word comes next on the data port (0: none).
  int m_init_step = 0;
  bool m_icw4_needed = false;
  bool m_single = false;
};

class InterruptControllers {
 public:
  InterruptControllers();
  void reset();

  // A device's interrupt line (0 to 15). A line of the master's own moves
  // neither the slave nor the cascade: it is taken inline, as a UART's
  // INTR rises and falls for every byte its driver sends.
  void set_irq_level(int irq, bool level) {
    if (static_cast<unsigned>(irq) < 8 && irq != cascade_line) [[likely]] {
      set_master_line(static_cast<uint8_t>(1u << irq), level);
      return;
    }
    set_cascaded_irq_level(irq, level);
  }
  // What the master delivers follows its requests: a line that falls after
  // its request was taken leaves them, and so the output, as they were.
  void set_master_line(uint8_t bit, bool level) {
    if (m_chip_master.set_input_bit(bit, level))
      publish_pending();
  }
  // The master's INTR output: a request waits for the processor.
  bool interrupt_pending() const { return m_processor.request; }
  // The processor's interrupt flag is clear ("disabled"), kept beside the
  // master's output so that one look tells whether a request is taken now.
  bool& processor_disabled() { return m_processor.disabled; }
  // A request waits and the processor takes it: looked at after every bus
  // access, nearly always false.
  bool interrupt_deliverable() const {
    return std::bit_cast<uint16_t>(m_processor) == deliverable_word;
  }
  // Nothing waits and the processor has interrupts disabled.
  bool interrupt_idle_while_disabled() const {
    return std::bit_cast<uint16_t>(m_processor) == idle_disabled_word;
  }
  // The processor's acknowledge cycle: the vector of the request taken, or
  // nothing when the request went away.
  std::optional<uint8_t> acknowledge() {
    const int vector = acknowledge_vector();
    return vector >= 0 ? std::optional<uint8_t>(static_cast<uint8_t>(vector)) : std::nullopt;
  }
  // As acknowledge, -1 for nothing. A master line of its own is taken
  // inline: every byte a driver sends raises one.
  int acknowledge_vector() {
    const int line = m_chip_master.deliverable();
    if (line >= 0 && line != cascade_line) [[likely]] {
      const uint8_t vector = m_chip_master.acknowledge(line);
      publish_pending();
      return vector;
    }
    return acknowledge_cascade(line);
  }

  IoDevice& master() { return m_master_port; }
  IoDevice& slave() { return m_slave_port; }

  // For tests: the registers of the master (0) or the slave (1).
  uint8_t irr(int chip) const;
  uint8_t isr(int chip) const;
  uint8_t imr(int chip) const;

 private:
  class Port : public IoDevice {
   public:
    Port(InterruptControllers& pair, bool slave) : m_pair(pair), m_slave(slave) {}
    uint8_t read(uint8_t offset) override;
    void write(uint8_t offset, uint8_t value) override;
    // The master's command port has a function of its own: every end of
    // interrupt comes there.
    PortHandler port_handler(uint16_t offset) override;

   private:
    InterruptControllers& m_pair;
    bool m_slave;
  };
  friend class IrqLine;
  static void master_command_out(void* pair, uint16_t port, uint8_t value);
  int acknowledge_cascade(int line);
  void set_cascaded_irq_level(int irq, bool level);
  void update();
  // The master's output as the processor sees it, from the master alone.
  void publish_pending() { m_processor.request = m_chip_master.has_deliverable(); }

  Pic8259 m_chip_master;
  Pic8259 m_chip_slave;
  bool m_master_line2_device = false;
  // The request kept with every change of the master.
  struct ProcessorInput {
    bool request = false;
    bool disabled = false;
  };
  static constexpr uint16_t deliverable_word = std::bit_cast<uint16_t>(ProcessorInput{true, false});
  static constexpr uint16_t idle_disabled_word =
      std::bit_cast<uint16_t>(ProcessorInput{false, true});
  ProcessorInput m_processor;
  Port m_master_port{*this, false};
  Port m_slave_port{*this, true};
};

// A device's interrupt line, bound to its controllers once: a line of the
// master's own (not the cascade) is moved inline, the rest through the
// cascade. Unbound: unconnected.
class IrqLine {
 public:
  IrqLine() = default;
  IrqLine(InterruptControllers* controllers, int irq)
      : m_controllers(irq >= 0 && irq <= 15 ? controllers : nullptr),
        m_irq(m_controllers != nullptr ? irq : -1),
        m_master_bit(m_controllers != nullptr && irq < 8 && irq != cascade_line
                         ? static_cast<uint8_t>(1u << irq)
                         : 0) {}

  void set(bool level) const {
    if (m_master_bit != 0) [[likely]] {
      m_controllers->set_master_line(m_master_bit, level);
      return;
    }
    if (m_controllers != nullptr)
      m_controllers->set_cascaded_irq_level(m_irq, level);
  }
  bool connected() const { return m_controllers != nullptr; }

 private:
  InterruptControllers* m_controllers = nullptr;
  int m_irq = -1;
  uint8_t m_master_bit = 0;
};

}  // namespace talok
