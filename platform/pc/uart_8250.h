// An 8250-family UART (8250, 16450, 16550) as a device model. Its registers
// are reached only through read(offset) and write(offset, value), with the
// read side effects of the chip: reading RBR clears data-ready, LSR clears the
// error bits, MSR clears the change bits, IIR clears a pending THRE interrupt
// that it reports. Its line side is a host line. Its output pins are
// wired by whoever holds the chip: INTR to an interrupt line, gated by OUT2
// when the holder says so (as a PC serial card gates it onto the bus), and
// DTR and RTS (towards the modem) to callbacks. Its time comes from the
// device clock it is given.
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

#include <cstdint>
#include <memory>

#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/pc/device_clock.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic_8259.h"
#include "platform/pc/uart_registers.h"

namespace talok {

// The chip's pins towards the modem, each told its new level when it
// changes, after the register access, as they reach the host.
class UartPins {
 public:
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
  // loop: the event loop its cable is attached to.
  Uart8250(LineDispatcher& loop, const DeviceClock& clock, UartChip chip = UartChip::ns16550);
  ~Uart8250() override;
  Uart8250(const Uart8250&) = delete;
  Uart8250& operator=(const Uart8250&) = delete;

  // A register read, with the side effects of the chip's.
  uint8_t read(uint8_t offset) override;
  void write(uint8_t offset, uint8_t value) override;
  // Each register's own read and write, as the bus calls them.
  PortHandler port_handler(uint16_t offset) override;
  // The chip's master reset: IER, IIR, LCR, MCR and LSR to their datasheet
  // values, the divisor and the line side kept.
  void reset();
  // Power applied afresh: as reset, and the divisor, scratch and receiver
  // cleared too.
  void power_on_reset();

  // Wired before the chip is used; null: nothing is wired.
  void set_pins(UartPins* pins);
  // Where INTR goes; with gated_by_out2 it reaches the line only while OUT2
  // is set. The line that had it is lowered, the new one takes its level.
  void wire_intr(IrqLine line, bool gated_by_out2);
  // The cable, attached to the event loop at once; null: none.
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
  static uint8_t rbr_in(void* uart, uint16_t port);
  static void thr_out(void* uart, uint16_t port, uint8_t value);
  static uint8_t ier_in(void* uart, uint16_t port);
  static void ier_out(void* uart, uint16_t port, uint8_t value);
  static uint8_t iir_in(void* uart, uint16_t port);
  static void fcr_out(void* uart, uint16_t port, uint8_t value);
  static uint8_t lcr_in(void* uart, uint16_t port);
  static void lcr_out(void* uart, uint16_t port, uint8_t value);
  static uint8_t mcr_in(void* uart, uint16_t port);
  static void mcr_out(void* uart, uint16_t port, uint8_t value);
  static uint8_t lsr_in(void* uart, uint16_t port);
  static uint8_t msr_in(void* uart, uint16_t port);
  static void status_out(void* uart, uint16_t port, uint8_t value);
  static uint8_t scr_in(void* uart, uint16_t port);
  static void scr_out(void* uart, uint16_t port, uint8_t value);
  uint8_t read_lsr() { return (m_lsr & lsr::errors) == 0 ? m_lsr : read_lsr_with_errors(); }
  [[gnu::noinline]] void write_register(uint8_t offset, uint8_t value);
  void reset_registers();
  ModemPins modem_pins();
  void tell_modem_pins(ModemPins before, ModemPins after);
  void set_mcr(uint8_t value);
  void loop_back(uint8_t byte);
  [[gnu::noinline]] uint8_t read_rbr();
  uint8_t read_iir();
  [[gnu::noinline]] uint8_t read_lsr_with_errors();
  uint8_t read_msr();
  void write_thr(uint8_t value);
  void write_ier(uint8_t value);
  [[gnu::noinline]] void write_mcr(uint8_t value);
  uint8_t modem_inputs() const;
  void refresh_modem_inputs();
  void load_receiver();
  void transmit();
  void thr_emptied();
  uint8_t interrupt_id(uint8_t causes) const;
  uint8_t enabled_causes() const { return m_causes & m_ier; }
  void status_changed();
  void update_interrupt() { set_intr(enabled_causes() != 0); }
  // The level changes on a small part of the accesses (twice for a byte the
  // driver sends), and then reaches the controllers in a few instructions.
  void set_intr(bool level) {
    if (level == m_intr)
      return;
    m_intr = level;
    if (m_intr_gate_open)
      m_intr_line.set(level);
  }
  bool gate_open() const { return !m_intr_gated || (m_mcr & mcr::out2) != 0; }
  void apply_speed();
  bool receive_time_left();

  LineDispatcher& m_loop;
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
  // The causes that stand, each at its IER bit.
  uint8_t m_causes = 0;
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
  IrqLine m_intr_line;
  bool m_intr_gated = false;
  bool m_intr_gate_open = true;

  std::shared_ptr<HostLine> m_line;
  bool m_attached = false;
};

}  // namespace talok
