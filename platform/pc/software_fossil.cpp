#include "platform/pc/software_fossil.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/lines/line_registry.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/machine.h"
#include "platform/pc/multitasker_services.h"

namespace talok {

namespace {

using FossilPort = SoftwareFossil::PortLine;

SoftwareFossil::State& state() {
  return machine().fossil().state();
}

constexpr uint8_t fossil_revision = 5;
constexpr uint8_t highest_function = 0x1B;
constexpr uint16_t timer_tick_vector = 0x1C;
constexpr uint8_t ticks_per_second = 18;
constexpr uint16_t ms_per_tick = 55;
constexpr uint8_t calls_per_look = 8;

// Function 00h's speed: the FOSSIL's extended table, or the BIOS's.
int32_t fossil_rate(uint8_t code) {
  return fossil_code_rates[code >> fossil_speed_code_shift];
}
int32_t bios_rate(uint8_t code) {
  return bios_code_rates[code >> fossil_speed_code_shift];
}

// A port's line is looked up once, at its first call; every call after that
// finds it in the port.
void attach_line(SoftwareFossil::State& fossil, FossilPort& port, uint16_t port_number) {
  port.attached = true;
  port.line = fossil.lines.line(port_number + 1);
  if (port.line)
    fossil.loop.attach(port.line, &port);
}

// The status word's line and modem bits for each state of the carrier, CTS,
// room and idle signals; AL's always-set bit and AH's data-ready bit are
// added to it.
constexpr uint8_t status_signal_bits = LineSignals::carrier_bit | LineSignals::clear_to_send_bit |
                                       LineSignals::output_room_bit | LineSignals::output_idle_bit;
constexpr std::array<uint16_t, status_signal_bits + 1> signal_status = [] {
  std::array<uint16_t, status_signal_bits + 1> words{};
  for (std::size_t bits = 0; bits < words.size(); ++bits) {
    uint8_t line_status = 0;
    uint8_t modem_status = 0;
    if ((bits & LineSignals::output_room_bit) != 0)
      line_status |= fossil_status::thre;
    if ((bits & LineSignals::output_idle_bit) != 0)
      line_status |= fossil_status::tsre;
    if ((bits & LineSignals::carrier_bit) != 0)
      modem_status |= fossil_status::dcd | fossil_status::dsr;
    if ((bits & LineSignals::clear_to_send_bit) != 0)
      modem_status |= fossil_status::cts;
    words[bits] = static_cast<uint16_t>(line_status << 8 | modem_status);
  }
  return words;
}();
constexpr uint16_t status_data_ready = fossil_status::receive_data_ready << 8;

uint8_t always_set_of(bool fossil) {
  return fossil ? fossil_status::always_set : 0;
}

uint16_t signal_status_of(const HostLine& line) {
  return signal_status[line.signals().current_bits() & status_signal_bits];
}

// Asked for every byte a door sends, once for its look at the line and once
// as the answer to the send: whether a key waits asks the line (which may
// decode one), then the rest is the signals' one look.
uint16_t status_of(const HostLine* line, uint8_t always_set) {
  if (line == nullptr)
    return always_set;
  const uint16_t data_ready = line->input_waiting_now() ? status_data_ready : 0;
  return signal_status_of(*line) | data_ready | always_set;
}

[[gnu::noinline]] void answer_status_asking_line(Registers& regs, const HostLine& line,
                                                 uint8_t always_set) {
  const uint16_t data_ready = line.input_waiting() ? status_data_ready : 0;
  regs.ax = signal_status_of(line) | data_ready | always_set;
}

// status_of into AX, where a line that says no key can wait is not asked.
inline void answer_status(Registers& regs, const HostLine* line, uint8_t always_set) {
  if (line == nullptr) {
    regs.ax = always_set;
  } else if (line->input_surely_none()) {
    regs.ax = signal_status_of(*line) | always_set;
  } else {
    answer_status_asking_line(regs, *line, always_set);
  }
}

[[gnu::noinline]] void wait_for_room(HostLine& line) {
  while (!line.signals().output_room()) line_wait();
}

void transmit(HostLine& line, uint8_t byte) {
  if (!line.signals().output_room())
    wait_for_room(line);
  line.write_bytes(&byte, 1);
}

// A byte, waited for; none comes once the carrier is gone.
bool receive(HostLine& line, uint8_t& byte) {
  // Input is tested before the carrier, so bytes that arrived before a hang-up can still be read.
  while (!line.input_waiting()) {
    if (!line.carrier())
      return false;
    line_wait();
  }
  return line.read_some(&byte, 1) == 1;
}

// Waits until the output is gone, or until the watch, fed the count still pending, reports a
// stall.
void flush_output(HostLine& line) {
  StallWatch watch;
  line.flush();
  while (line.pending_output() > 0 && !watch.stalled(line.pending_output())) line_wait();
}

// The BIOS serial services and the FOSSIL's functions that share their form,
// but for the two every byte sent makes (software_fossil_interrupt).
bool serve_common(Registers& regs, HostLine* line, bool fossil) {
  switch (regs.ah()) {
    case fossil_fn::set_speed:
      if (line != nullptr)
        line->set_speed(fossil ? fossil_rate(regs.al()) : bios_rate(regs.al()));
      regs.ax = status_of(line, always_set_of(fossil));
      return true;
    case fossil_fn::receive_wait: {
      uint8_t byte = 0;
      if (line != nullptr && receive(*line, byte)) {
        regs.ax = byte;
      } else {
        regs.ax = static_cast<uint16_t>(fossil_status::time_out << 8);
      }
      return true;
    }
    default:
      return false;
  }
}

void serve_fossil(Registers& regs, FossilPort& port, HostLine* line) {
  switch (regs.ah()) {
    case fossil_fn::init:
      port.initialised = true;
      regs.ax = fossil_signature;
      regs.set_bh(fossil_revision);
      regs.set_bl(highest_function);
      return;
    case fossil_fn::deinit:
      port.initialised = false;
      return;
    case fossil_fn::dtr:
      if (line != nullptr)
        line->set_dtr(regs.al() != 0);
      return;
    case fossil_fn::timer_info:
      regs.set_al(static_cast<uint8_t>(timer_tick_vector));
      regs.set_ah(ticks_per_second);
      regs.dx = ms_per_tick;
      return;
    case fossil_fn::flush_output:
      if (line != nullptr)
        flush_output(*line);
      return;
    case fossil_fn::purge_output:
      if (line != nullptr)
        line->discard_output();
      return;
    case fossil_fn::purge_input:
      if (line != nullptr)
        line->discard_input();
      return;
    default:
      return;
  }
}

// The functions a door calls for every byte, the status and the send, are
// served here; the rest, which a call makes a few times, apart.
[[gnu::noinline]] void serve_other(Registers& regs, FossilPort& port, HostLine* line, bool fossil) {
  if (serve_common(regs, line, fossil))
    return;
  if (fossil)
    serve_fossil(regs, port, line);
}

// The two calls of every byte sent are served without a register saved
// but in the send itself; these take the rest apart.
[[gnu::noinline]] void send_and_answer(Registers& regs, HostLine& line, uint8_t always_set) {
  transmit(line, regs.al());
  answer_status(regs, &line, always_set);
}

[[gnu::noinline]] void look_then_serve(Registers& regs, SoftwareFossil::State& driver,
                                       FossilPort& port, HostLine* line) {
  driver.calls_since_look = 0;
  driver.loop.look();
  if (regs.ah() == fossil_fn::status) {
    answer_status(regs, line, driver.always_set);
    return;
  }
  serve_other(regs, port, line, driver.presence == FossilPresence::loaded);
}

// A port's first call looks its line up, then is served as every call after.
[[gnu::noinline]] void attach_then_serve(Registers& regs, SoftwareFossil::State& driver,
                                         FossilPort& port, uint16_t port_number) {
  attach_line(driver, port, port_number);
  software_fossil_interrupt(regs);
}

}  // namespace

FossilPresence fossil_presence_from_environment() {
  // Unset gives null, which must not reach string_view. The match is exact, so "OFF" leaves the
  // driver loaded.
  const char* value = std::getenv("TALOK_FOSSIL");
  return value != nullptr && std::string_view(value) == "off" ? FossilPresence::none
                                                              : FossilPresence::loaded;
}

void software_fossil_install(FossilPresence presence) {
  state().set_presence(presence);
  set_software_interrupt(vector::serial_fossil, &software_fossil_interrupt);
}

void software_fossil_interrupt(Registers& regs) {
  const uint16_t port_number = regs.dx;
  if (port_number >= port_count)
    return;
  SoftwareFossil::State& driver = state();
  FossilPort& port = driver.ports[port_number];
  if (!port.attached) {
    attach_then_serve(regs, driver, port, port_number);
    return;
  }
  HostLine* line = port.line.get();
  const uint8_t always_set = driver.always_set;
  // The send comes first: it drains the line itself when the line has no
  // room, and the door's look at the status next to it takes the loop's look.
  if (regs.ah() == fossil_fn::transmit_wait) {
    if (line != nullptr) {
      send_and_answer(regs, *line, always_set);
    } else {
      regs.ax = always_set;
    }
    return;
  }
  // A door that polls the FOSSIL's status between its own work has its
  // output drained and its keys brought in meanwhile. A screen file polls
  // it for every byte: the loop is asked on every so many calls, and it
  // reads its clock only on every so many looks itself.
  if (++driver.calls_since_look >= calls_per_look) {
    look_then_serve(regs, driver, port, line);
    return;
  }
  if (regs.ah() == fossil_fn::status) {
    answer_status(regs, line, always_set);
    return;
  }
  serve_other(regs, port, line, driver.presence == FossilPresence::loaded);
}

void software_fossil_reset() {
  machine().fossil().reset();
}

void SoftwareFossil::reset() {
  for (FossilPort& port : m_state.ports) {
    if (port.attached && port.line)
      m_state.loop.detach(&port);
    port.line.reset();
    port.attached = false;
    port.initialised = false;
  }
  m_state.calls_since_look = 0;
}

}  // namespace talok
