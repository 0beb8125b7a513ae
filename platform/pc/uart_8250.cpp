#include "platform/pc/uart_8250.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace talok {

namespace {
constexpr uint8_t lsr_reset = lsr::thr_empty | lsr::transmitter_empty;
// The modem outputs as the modem inputs see them in loop-back.
constexpr uint8_t looped_inputs(uint8_t mcr_value) {
  uint8_t inputs = 0;
  if ((mcr_value & mcr::dtr) != 0)
    inputs |= msr::dsr;
  if ((mcr_value & mcr::rts) != 0)
    inputs |= msr::cts;
  if ((mcr_value & mcr::out1) != 0)
    inputs |= msr::ri;
  if ((mcr_value & mcr::out2) != 0)
    inputs |= msr::dcd;
  return inputs;
}
}  // namespace

namespace {

// The causes a status register's value stands for, each at its enable bit.
constexpr std::array<uint8_t, 256> lsr_causes = [] {
  std::array<uint8_t, 256> causes{};
  for (unsigned value = 0; value < causes.size(); ++value) {
    if ((value & lsr::data_ready) != 0)
      causes[value] |= ier::received_data_available;
    if ((value & lsr::errors) != 0)
      causes[value] |= ier::receiver_line_status;
  }
  return causes;
}();
constexpr std::array<uint8_t, 256> msr_causes = [] {
  std::array<uint8_t, 256> causes{};
  for (unsigned value = 0; value < causes.size(); ++value) {
    if ((value & msr::deltas) != 0)
      causes[value] = ier::modem_status;
  }
  return causes;
}();

}  // namespace

Uart8250::Uart8250(LineDispatcher& loop, const DeviceClock& clock, UartChip chip)
    : m_loop(loop), m_clock(clock), m_chip(chip) {
  reset();
}

Uart8250::~Uart8250() {
  disconnect_line();
}

void Uart8250::set_pins(UartPins* pins) {
  m_pins = pins;
}

void Uart8250::wire_intr(IrqLine line, bool gated_by_out2) {
  if (m_intr && m_intr_gate_open)
    m_intr_line.set(false);
  m_intr_line = line;
  m_intr_gated = gated_by_out2;
  m_intr_gate_open = gate_open();
  if (m_intr && m_intr_gate_open)
    m_intr_line.set(true);
}

void Uart8250::reset() {
  const ModemPins before = m_modem_pins;
  reset_registers();
  const ModemPins after = modem_pins();
  tell_modem_pins(before, after);
}

void Uart8250::reset_registers() {
  m_ier = 0;
  m_lcr = 0;
  set_mcr(0);
  m_lsr = lsr_reset;
  m_fcr = 0;
  m_thr_waiting = false;
  m_causes = 0;
  m_drop_next_thre = false;
  // MSR bits 4 to 7 follow the inputs; the change bits start clear.
  m_msr &= static_cast<uint8_t>(~msr::deltas);
  status_changed();
  update_interrupt();
}

void Uart8250::power_on_reset() {
  {
    m_rbr = 0;
    m_thr = 0;
    m_scr = 0;
    m_dll = 0;
    m_dlm = 0;
    m_msr = 0;
    m_speed_applied = 0;
    m_receive_allowance = receive_burst;
    status_changed();
  }
  reset();
}

void Uart8250::connect_line(std::shared_ptr<HostLine> line) {
  disconnect_line();
  if (!line)
    return;
  m_loop.attach(line, this);
  m_line = std::move(line);
  m_attached = true;
  refresh_modem_inputs();
  m_msr &= static_cast<uint8_t>(~msr::deltas);
  status_changed();
  apply_speed();
  update_interrupt();
}

void Uart8250::disconnect_line() {
  const bool attached = m_attached;
  m_attached = false;
  m_line.reset();
  if (attached)
    m_loop.detach(this);
}

Uart8250::ModemPins Uart8250::modem_pins() {
  if ((m_mcr & mcr::loop) == 0)
    m_modem_pins = ModemPins{(m_mcr & mcr::dtr) != 0, (m_mcr & mcr::rts) != 0};
  return m_modem_pins;
}

void Uart8250::tell_modem_pins(ModemPins before, ModemPins after) {
  if (m_pins == nullptr)
    return;
  if (before.dtr != after.dtr)
    m_pins->dtr(after.dtr);
  if (before.rts != after.rts)
    m_pins->rts(after.rts);
}

void Uart8250::set_mcr(uint8_t value) {
  const uint8_t old = m_mcr;
  m_mcr = value & mcr::writable;
  const bool gate = gate_open();
  if (gate != m_intr_gate_open) {
    m_intr_gate_open = gate;
    if (m_intr)
      m_intr_line.set(gate);
  }
  // Into and out of loop-back, and within it, the inputs change with the
  // outputs.
  if (((old | m_mcr) & mcr::loop) != 0)
    refresh_modem_inputs();
}

// Without a cable every input reads low: no carrier, no clear to send.
uint8_t Uart8250::modem_inputs() const {
  uint8_t inputs = 0;
  if ((m_mcr & mcr::loop) != 0) {
    inputs = looped_inputs(m_mcr);
  } else if (m_line) {
    const LineSignals& signals = m_line->signals();
    if (signals.carrier())
      inputs |= msr::dcd | msr::dsr;
    if (signals.clear_to_send())
      inputs |= msr::cts;
  }
  return inputs;
}

void Uart8250::refresh_modem_inputs() {
  const uint8_t inputs = modem_inputs();
  const uint8_t old = m_msr;
  // Read for every byte a driver sends, and nearly always unchanged.
  if ((old & static_cast<uint8_t>(~msr::deltas)) == inputs) [[likely]]
    return;
  uint8_t deltas = old & msr::deltas;
  if (((old ^ inputs) & msr::cts) != 0)
    deltas |= msr::delta_cts;
  if (((old ^ inputs) & msr::dsr) != 0)
    deltas |= msr::delta_dsr;
  if (((old ^ inputs) & msr::dcd) != 0)
    deltas |= msr::delta_dcd;
  if ((old & msr::ri) != 0 && (inputs & msr::ri) == 0)
    deltas |= msr::trailing_edge_ri;
  m_msr = static_cast<uint8_t>(inputs | deltas);
  status_changed();
}

// A real line brings a character per character time at the speed the
// divisor sets (ten bits each), however fast the far end sends; a door that
// keeps up with its line then never finds its ring full.
bool Uart8250::receive_time_left() {
  const auto now = m_clock.now();
  const uint16_t divisor = static_cast<uint16_t>(m_dll | (m_dlm << 8));
  const double characters_per_second = uart_base_rate / (divisor == 0 ? 1.0 : divisor) / 10.0;
  const double elapsed = std::chrono::duration<double>(now - m_allowance_time).count();
  m_allowance_time = now;
  m_receive_allowance =
      std::min(receive_burst, m_receive_allowance + elapsed * characters_per_second);
  if (m_receive_allowance >= 1)
    return true;
  if (!m_call_back_asked) {
    m_call_back_asked = true;
    const double refill_seconds = (receive_burst / 2) / characters_per_second;
    m_loop.call_back_in(std::chrono::microseconds(static_cast<int64_t>(refill_seconds * 1e6)));
  }
  return false;
}

void Uart8250::load_receiver() {
  if ((m_lsr & lsr::data_ready) != 0 || !m_line || (m_mcr & mcr::loop) != 0)
    return;
  const bool paced = !m_line->paces_input();
  if (paced && !receive_time_left())
    return;
  uint8_t byte = 0;
  if (m_line->read_some(&byte, 1) == 1) {
    m_rbr = byte;
    m_lsr |= lsr::data_ready;
    status_changed();
    if (paced)
      m_receive_allowance -= 1;
  }
}

// The transmitter's output taken straight into the receiver.
void Uart8250::loop_back(uint8_t byte) {
  if ((m_lsr & lsr::data_ready) != 0)
    m_lsr |= lsr::overrun_error;
  m_rbr = byte;
  m_lsr |= lsr::data_ready;
  status_changed();
}

void Uart8250::transmit() {
  if (!m_thr_waiting)
    return;
  if ((m_mcr & mcr::loop) != 0) {
    loop_back(m_thr);
  } else if (m_line) {
    if (!m_line->signals().output_room())
      return;
    m_line->write_bytes(&m_thr, 1);
  }
  m_thr_waiting = false;
  thr_emptied();
}

void Uart8250::thr_emptied() {
  m_lsr |= lsr::thr_empty | lsr::transmitter_empty;
  if (m_drop_next_thre) {
    // Lost: the latch is gone too, so that switching the interrupt on again
    // later does not bring it back.
    m_drop_next_thre = false;
    m_causes &= static_cast<uint8_t>(~ier::thr_empty);
    return;
  }
  m_causes |= ier::thr_empty;
}

namespace {

// The 8250's priorities: line status, received data, THR empty, modem
// status; indexed by the enabled causes, each at its IER bit.
constexpr std::array<uint8_t, 16> identification = [] {
  std::array<uint8_t, 16> ids{};
  for (unsigned causes = 0; causes < ids.size(); ++causes) {
    uint8_t id = iir::no_interrupt_pending;
    if ((causes & ier::receiver_line_status) != 0)
      id = iir::receiver_line_status;
    else if ((causes & ier::received_data_available) != 0)
      id = iir::received_data;
    else if ((causes & ier::thr_empty) != 0)
      id = iir::thr_empty;
    else if ((causes & ier::modem_status) != 0)
      id = iir::modem_status;
    ids[causes] = id;
  }
  return ids;
}();

}  // namespace

uint8_t Uart8250::interrupt_id(uint8_t causes) const {
  uint8_t id = identification[causes];
  if ((m_fcr & fcr::fifo_enable) != 0) [[unlikely]] {
    // The receiver holds one byte, below any trigger level but one: a
    // 16550 with FIFOs reports it as a character time-out.
    if (id == iir::received_data && (m_fcr & fcr::trigger_mask) != fcr::trigger_1_byte)
      id = iir::character_timeout;
    id |= iir::fifos_enabled;
  }
  return id;
}

// INTR is looked at after nearly every register access: the causes that
// stand are kept, each at its enable bit, with every change of the status
// registers, so that one mask tells whether any is enabled.
void Uart8250::status_changed() {
  m_causes =
      static_cast<uint8_t>((m_causes & ier::thr_empty) | lsr_causes[m_lsr] | msr_causes[m_msr]);
}

void Uart8250::apply_speed() {
  const uint16_t divisor = static_cast<uint16_t>(m_dll | (m_dlm << 8));
  if (divisor == 0 || !m_line)
    return;
  const int32_t speed = uart_base_rate / divisor;
  if (speed == m_speed_applied)
    return;
  m_speed_applied = speed;
  m_line->set_speed(speed);
}

// Each register's read and write that does more than move a byte is a
// function of its own, which read and write jump to: they then save no
// registers for the paths that need them, and the status reads a driver
// makes for every byte it sends stay short.
uint8_t Uart8250::read(uint8_t offset) {
  switch (static_cast<UartRegister>(offset & 7)) {
    case UartRegister::rbr_thr:
      return (m_lcr & lcr::dlab) != 0 ? m_dll : read_rbr();
    case UartRegister::ier:
      return (m_lcr & lcr::dlab) != 0 ? m_dlm : m_ier;
    case UartRegister::iir_fcr:
      return read_iir();
    case UartRegister::lcr:
      return m_lcr;
    case UartRegister::mcr:
      return m_mcr;
    case UartRegister::lsr:
      return read_lsr();
    case UartRegister::msr:
      return read_msr();
    case UartRegister::scr:
      return m_chip == UartChip::ins8250 ? 0xFF : m_scr;
  }
  return 0xFF;
}

namespace {
Uart8250& chip(void* uart) {
  return *static_cast<Uart8250*>(uart);
}
}  // namespace

PortHandler Uart8250::port_handler(uint16_t offset) {
  switch (static_cast<UartRegister>(offset & 7)) {
    case UartRegister::rbr_thr:
      return {rbr_in, thr_out, this};
    case UartRegister::ier:
      return {ier_in, ier_out, this};
    case UartRegister::iir_fcr:
      return {iir_in, fcr_out, this};
    case UartRegister::lcr:
      return {lcr_in, lcr_out, this};
    case UartRegister::mcr:
      return {mcr_in, mcr_out, this};
    case UartRegister::lsr:
      return {lsr_in, status_out, this};
    case UartRegister::msr:
      return {msr_in, status_out, this};
    case UartRegister::scr:
      return {scr_in, scr_out, this};
  }
  return {};
}

uint8_t Uart8250::rbr_in(void* uart, uint16_t /*port*/) {
  Uart8250& u = chip(uart);
  return (u.m_lcr & lcr::dlab) != 0 ? u.m_dll : u.read_rbr();
}
void Uart8250::thr_out(void* uart, uint16_t /*port*/, uint8_t value) {
  Uart8250& u = chip(uart);
  if ((u.m_lcr & lcr::dlab) != 0)
    u.m_dll = value;
  else
    u.write_thr(value);
}
uint8_t Uart8250::ier_in(void* uart, uint16_t /*port*/) {
  const Uart8250& u = chip(uart);
  return (u.m_lcr & lcr::dlab) != 0 ? u.m_dlm : u.m_ier;
}
void Uart8250::ier_out(void* uart, uint16_t /*port*/, uint8_t value) {
  Uart8250& u = chip(uart);
  if ((u.m_lcr & lcr::dlab) != 0)
    u.m_dlm = value;
  else
    u.write_ier(value);
}
uint8_t Uart8250::iir_in(void* uart, uint16_t /*port*/) {
  return chip(uart).read_iir();
}
void Uart8250::fcr_out(void* uart, uint16_t /*port*/, uint8_t value) {
  chip(uart).write_register(static_cast<uint8_t>(UartRegister::iir_fcr), value);
}
uint8_t Uart8250::lcr_in(void* uart, uint16_t /*port*/) {
  return chip(uart).m_lcr;
}
void Uart8250::lcr_out(void* uart, uint16_t /*port*/, uint8_t value) {
  chip(uart).write_register(static_cast<uint8_t>(UartRegister::lcr), value);
}
uint8_t Uart8250::mcr_in(void* uart, uint16_t /*port*/) {
  return chip(uart).m_mcr;
}
void Uart8250::mcr_out(void* uart, uint16_t /*port*/, uint8_t value) {
  chip(uart).write_mcr(value);
}
uint8_t Uart8250::lsr_in(void* uart, uint16_t /*port*/) {
  return chip(uart).read_lsr();
}
uint8_t Uart8250::msr_in(void* uart, uint16_t /*port*/) {
  return chip(uart).read_msr();
}
void Uart8250::status_out(void* /*uart*/, uint16_t /*port*/, uint8_t /*value*/) {}
uint8_t Uart8250::scr_in(void* uart, uint16_t /*port*/) {
  const Uart8250& u = chip(uart);
  return u.m_chip == UartChip::ins8250 ? 0xFF : u.m_scr;
}
void Uart8250::scr_out(void* uart, uint16_t /*port*/, uint8_t value) {
  chip(uart).m_scr = value;
}

uint8_t Uart8250::read_rbr() {
  const uint8_t value = m_rbr;
  m_lsr &= static_cast<uint8_t>(~lsr::data_ready);
  status_changed();
  load_receiver();
  update_interrupt();
  return value;
}

// A read that clears no cause leaves INTR as it was; one that reports THR
// empty clears that cause, and INTR then stands for the others.
uint8_t Uart8250::read_iir() {
  const uint8_t causes = enabled_causes();
  const uint8_t value = interrupt_id(causes);
  if ((value & iir::full_id_mask) != iir::thr_empty)
    return value;
  m_causes &= static_cast<uint8_t>(~ier::thr_empty);
  set_intr((causes & static_cast<uint8_t>(~ier::thr_empty)) != 0);
  return value;
}

uint8_t Uart8250::read_lsr_with_errors() {
  const uint8_t value = m_lsr;
  m_lsr &= static_cast<uint8_t>(~lsr::errors);
  status_changed();
  update_interrupt();
  return value;
}

// The line's state is kept in memory; a change that came without a notice (a
// hang-up signal) shows at the next look. Nearly always the inputs are as
// they were, with no change to report: nothing then to clear or tell.
uint8_t Uart8250::read_msr() {
  if (m_msr == modem_inputs()) [[likely]]
    return m_msr;
  const bool had_deltas = (m_msr & msr::deltas) != 0;
  refresh_modem_inputs();
  const uint8_t value = m_msr;
  m_msr &= static_cast<uint8_t>(~msr::deltas);
  status_changed();
  if (had_deltas)
    update_interrupt();
  return value;
}

void Uart8250::write(uint8_t offset, uint8_t value) {
  switch (static_cast<UartRegister>(offset & 7)) {
    case UartRegister::rbr_thr:
      if ((m_lcr & lcr::dlab) != 0)
        m_dll = value;
      else
        write_thr(value);
      return;
    case UartRegister::ier:
      if ((m_lcr & lcr::dlab) != 0)
        m_dlm = value;
      else
        write_ier(value);
      return;
    case UartRegister::mcr:
      write_mcr(value);
      return;
    default:
      write_register(offset, value);
      return;
  }
}

// Only the MCR moves the pins towards the modem.
void Uart8250::write_mcr(uint8_t value) {
  const ModemPins before = m_modem_pins;
  write_register(static_cast<uint8_t>(UartRegister::mcr), value);
  const ModemPins after = modem_pins();
  tell_modem_pins(before, after);
}

// A byte written over one the host has not taken replaces it.
void Uart8250::write_thr(uint8_t value) {
  m_thr = value;
  m_thr_waiting = true;
  m_causes &= static_cast<uint8_t>(~ier::thr_empty);
  m_lsr &= static_cast<uint8_t>(~(lsr::thr_empty | lsr::transmitter_empty));
  transmit();
  update_interrupt();
}

void Uart8250::write_ier(uint8_t value) {
  const uint8_t old = m_ier;
  m_ier = value & ier::writable;
  // Switching the THRE interrupt on while THR is empty raises it at once.
  if ((old & ier::thr_empty) == 0 && (m_ier & ier::thr_empty) != 0 &&
      (m_lsr & lsr::thr_empty) != 0) {
    thr_emptied();
  }
  update_interrupt();
}

void Uart8250::write_register(uint8_t offset, uint8_t value) {
  const bool dlab = (m_lcr & lcr::dlab) != 0;
  switch (static_cast<UartRegister>(offset & 7)) {
    case UartRegister::rbr_thr:
      if (dlab) {
        m_dll = value;
        return;
      }
      write_thr(value);
      return;
    case UartRegister::ier:
      if (dlab) {
        m_dlm = value;
        return;
      }
      write_ier(value);
      return;
    case UartRegister::iir_fcr:
      if (m_chip == UartChip::ins8250)
        return;
      m_fcr = value & (fcr::fifo_enable | fcr::trigger_mask);
      break;
    case UartRegister::lcr: {
      const bool was_dlab = dlab;
      m_lcr = value;
      if (was_dlab && (m_lcr & lcr::dlab) == 0)
        apply_speed();
      return;
    }
    case UartRegister::mcr:
      set_mcr(value);
      break;
    case UartRegister::lsr:
    case UartRegister::msr:
      return;
    case UartRegister::scr:
      m_scr = value;
      return;
  }
  update_interrupt();
}

void Uart8250::line_event() {
  if (!m_attached)
    return;
  m_call_back_asked = false;
  refresh_modem_inputs();
  load_receiver();
  transmit();
  update_interrupt();
}

void Uart8250::drop_next_transmitter_interrupt() {
  m_drop_next_thre = true;
}

void Uart8250::inject_line_error(uint8_t lsr_error_bits) {
  m_lsr |= lsr_error_bits & lsr::errors;
  status_changed();
  update_interrupt();
}

bool Uart8250::dtr() const {
  return (m_mcr & mcr::dtr) != 0;
}
bool Uart8250::rts() const {
  return (m_mcr & mcr::rts) != 0;
}
bool Uart8250::out2() const {
  return (m_mcr & mcr::out2) != 0;
}
bool Uart8250::intr() const {
  return m_intr;
}
uint16_t Uart8250::divisor() const {
  return static_cast<uint16_t>(m_dll | (m_dlm << 8));
}

}  // namespace talok
