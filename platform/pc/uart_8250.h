// An 8250-family UART (8250, 16450, 16550) as a device model. Its registers
// are reached only through read(offset) and write(offset, value), with the
// read side effects of the chip: reading RBR clears data-ready, LSR clears the
// error bits, MSR clears the change bits, IIR clears a pending THRE interrupt
// that it reports. Its line side is a host line. Its output pins are
// callbacks that whoever holds the chip wires: INTR and OUT2 (which a PC
// serial card uses to gate INTR onto the bus), DTR and RTS (towards the
// modem). Its time comes from the device clock it is given.
//
// With the MCR's loop bit set the chip talks to itself, as an 8250 does: what
// is written to THR arrives in RBR, the modem outputs DTR, RTS, OUT1 and OUT2
// are the modem inputs DSR, CTS, RI and DCD, and nothing reaches the line
// (DTR and RTS stay as they were towards the modem).
//
// The receiver holds one byte: the next comes from the host line once the
// driver has taken it. The transmitter hands each byte to the host line,
// whose buffer the host empties at its own pace, so THR is empty again as
// soon as the host has room.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/pc/device_clock.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/spin_lock.h"
#include "platform/pc/uart_registers.h"

namespace talok {

// The chip's output pins, each told its new level when it changes. INTR and
// OUT2 are told inside the chip's lock, in the order they change, and must
// not come back into the chip; DTR and RTS are told after it, as they reach
// the host.
class UartPins {
 public:
  virtual void intr(bool level) = 0;
  virtual void out2(bool level) = 0;
  virtual void dtr(bool raised) = 0;
  virtual void rts(bool raised) = 0;

 protected:
  ~UartPins() = default;
};

enum class UartChip : uint8_t {
  ins8250,
  ns16550,  // also has the FIFO control register; its FIFOs are off at reset
};

class Uart8250 : public IoDevice, public LineClient {
 public:
  explicit Uart8250(const DeviceClock& clock, UartChip chip = UartChip::ns16550);
  ~Uart8250() override;
  Uart8250(const Uart8250&) = delete;
  Uart8250& operator=(const Uart8250&) = delete;

  // A register a driver polls, unchanged by reading it, reads without the
  // chip's lock: this is on the path of every byte the door sends.
  uint8_t read(uint8_t offset) override {
    if (const std::optional<uint8_t> value = read_unlocked(offset))
      return *value;
    return read_locked(offset);
  }
  void write(uint8_t offset, uint8_t value) override;
  // The chip's master reset: IER, IIR, LCR, MCR and LSR to their datasheet
  // values, the divisor and the line side kept.
  void reset();
  // Power applied afresh: as reset, and the divisor, scratch and receiver
  // cleared too.
  void power_on_reset();

  // Wired before the chip is used; null: nothing is wired.
  void set_pins(UartPins* pins);
  // Runs a change of what the pins drive while no pin is being told (under
  // the chip's lock, which the INTR and OUT2 pins are told in).
  template <typename Change>
  void between_pin_changes(Change change) {
    std::lock_guard<SpinLock> lock(m_lock);
    change();
  }
  // The cable, attached to the dispatcher at once (outside the chip's lock);
  // null: none.
  void connect_line(std::shared_ptr<HostLine> line);
  void disconnect_line();

  // The host raised something: input, a modem line, room for output.
  void line_event() override;

  // Test hooks. The next THRE interrupt that would be raised is lost, as an
  // edge can be lost on real hardware. A line error (overrun, parity,
  // framing, break) arrives with the next received byte or at once.
  void drop_next_transmitter_interrupt();
  void inject_line_error(uint8_t lsr_error_bits);
  // The output lines, as the modem sees them.
  bool dtr() const;
  bool rts() const;
  bool out2() const;
  bool intr() const;
  uint16_t divisor() const;

 private:
  // What the pins towards the modem show: the MCR's bits, held as they were
  // while the chip loops back.
  struct ModemPins {
    bool dtr = false;
    bool rts = false;
  };
  // The chip's lock; giving it back leaves copies of the registers that
  // read without it.
  class Locked {
   public:
    explicit Locked(const Uart8250& uart) : m_uart(const_cast<Uart8250&>(uart)) {
      m_uart.m_lock.lock();
      m_uart.m_published = false;
    }
    ~Locked() {
      if (!m_uart.m_published)
        m_uart.publish_locked();
      m_uart.m_lock.unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    Uart8250& m_uart;
  };
  // The registers a driver polls read without the lock while reading them
  // changes nothing: LSR without an error, MSR without a change, IER, and IIR
  // with no interrupt pending, from the copies the last locked section left.
  std::optional<uint8_t> read_unlocked(uint8_t offset) const {
    switch (static_cast<UartRegister>(offset & 7)) {
      case UartRegister::ier:
        return m_seen_ier.load(std::memory_order_acquire);
      case UartRegister::iir_fcr: {
        const uint8_t id = m_seen_iir.load(std::memory_order_acquire);
        if ((id & iir::no_interrupt_pending) != 0)
          return id;
        return std::nullopt;
      }
      case UartRegister::lsr: {
        const uint8_t value = m_seen_lsr.load(std::memory_order_acquire);
        if ((value & lsr::errors) == 0)
          return value;
        return std::nullopt;
      }
      case UartRegister::msr: {
        const LineSignals* signals = m_seen_signals.load(std::memory_order_acquire);
        const uint8_t value = m_seen_msr.load(std::memory_order_acquire);
        if (signals == nullptr || (value & msr::deltas) != 0)
          return std::nullopt;
        uint8_t inputs = 0;
        if (signals->carrier())
          inputs |= msr::dcd | msr::dsr;
        if (signals->clear_to_send())
          inputs |= msr::cts;
        if (inputs != value)
          return std::nullopt;
        return value;
      }
      default:
        return std::nullopt;
    }
  }
  uint8_t read_locked(uint8_t offset);
  void publish_locked();
  void write_locked(uint8_t offset, uint8_t value);
  void reset_locked();
  ModemPins modem_pins_locked();
  void tell_modem_pins(ModemPins before, ModemPins after);
  void set_mcr_locked(uint8_t value);
  void loop_back_locked(uint8_t byte);
  void refresh_modem_inputs_locked();
  void load_receiver_locked();
  void transmit_locked();
  void thr_emptied_locked();
  uint8_t interrupt_id_locked() const;
  void update_interrupt_locked();
  void apply_speed_locked();
  bool receive_time_left_locked();

  mutable SpinLock m_lock;
  const DeviceClock& m_clock;
  UartChip m_chip;
  UartPins* m_pins = nullptr;
  ModemPins m_modem_pins;

  uint8_t m_rbr = 0;
  uint8_t m_thr = 0;
  uint8_t m_ier = 0;
  uint8_t m_lcr = 0;
  uint8_t m_mcr = 0;
  uint8_t m_lsr = 0;
  uint8_t m_msr = 0;
  uint8_t m_scr = 0;
  uint8_t m_dll = 0;
  uint8_t m_dlm = 0;
  uint8_t m_fcr = 0;
  bool m_thr_waiting = false;  // THR holds a byte the host had no room for
  bool m_thre_pending = false;
  bool m_drop_next_thre = false;
  int32_t m_speed_applied = 0;
  // Receiving from a host that delivers bursts: characters the line could
  // have carried by now (a bucket of at most receive_burst), and when it was
  // last filled.
  double m_receive_allowance = receive_burst;
  DeviceClock::TimePoint m_allowance_time{};
  bool m_call_back_asked = false;
  static constexpr double receive_burst = 128;

  bool m_intr = false;
  // The copies below were left by the last change of this locked section,
  // which changes nothing after it: the section's end need not leave them
  // again.
  bool m_published = false;

  // What the registers read without the lock show, as the last locked
  // section left them; the line's signals while the modem inputs come from
  // it (a cable, no loop-back).
  std::atomic<uint8_t> m_seen_ier{0};
  std::atomic<uint8_t> m_seen_iir{iir::no_interrupt_pending};
  std::atomic<uint8_t> m_seen_lsr{0};
  std::atomic<uint8_t> m_seen_msr{0};
  std::atomic<const LineSignals*> m_seen_signals{nullptr};

  std::shared_ptr<HostLine> m_line;
  bool m_attached = false;
};

}  // namespace talok
