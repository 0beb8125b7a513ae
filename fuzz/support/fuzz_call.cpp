#include "fuzz/support/fuzz_call.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "comm/port.h"
#include "comm/uart.h"
#include "config/control_file.h"
#include "display/ansi_local.h"
#include "door/inactivity.h"
#include "door/key_input.h"
#include "door/multitasker.h"
#include "door/startup.h"
#include "door/sysop.h"
#include "platform/lines/board_log.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/pc_services.h"
#include "platform/pc/software_fossil.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "platform/process/wake.h"
#include "record/door_state.h"

namespace talok::fuzzing {

namespace {

// Thrown out of a step to stop a door whose script has run out.
struct ScriptEnded {};

// Steps with nothing left in the script before the door is stopped: enough
// for the driver to hand on what the caller typed last.
constexpr int idle_steps_after_script = 4;

constexpr int32_t caller_speed = 38400;
constexpr int16_t minutes_of_the_call = 60;

void reset_machine() {
  machine_reset();
  exit_chain_reset();
  clear_waiting_point_hooks();
  // "Carrier Dropped" and the other lines the board's log would get stay out
  // of the fuzzer's output.
  set_stderr_is_caller_line(true);
}

}  // namespace

FuzzCall::FuzzCall(Driver driver, const uint8_t* script, std::size_t size)
    : m_driver(driver), m_script(script), m_size(size), m_line(std::make_shared<MemoryLine>()) {
  // The sysop's screen is the text screen only, never a real terminal.
  setenv("TALOK_CONSOLE", "none", 1);
  reset_machine();
  set_host_line(1, m_line);
  // The other ports have no line; none may fall back to standard input.
  for (int port = 2; port <= port_count; ++port) set_host_line(port, nullptr);
  set_local_keyboard(&m_keyboard);
  m_clock.set(10, 0, 0);
  set_clock(&m_clock);
  set_halt_throws(true);
  install_pc_services();
  software_fossil_install(FossilPresence::loaded);
  set_release_hook([this] { step(); });
  set_line_wait_hook([this] { step(); });
}

FuzzCall::~FuzzCall() {
  set_release_hook({});
  set_line_wait_hook({});
  set_local_keyboard(nullptr);
  set_clock(nullptr);
  uart_close_all();
  reset_machine();
  set_halt_throws(false);
}

void FuzzCall::open_caller_line() {
  door().local_mode = false;
  door().com_port = 1;
  door().baud_rate = caller_speed;
  door().use_fossil = m_driver == Driver::fossil;
  port_set_addresses(door().port_base, door().port_irq);
  if (door().use_fossil) {
    port_select_fossil();
  } else {
    port_select_internal();
  }
  door_open_port();
  const TimeOfDay now = m_clock.now();
  door().start_hour = static_cast<uint16_t>(now.hour);
  door().start_minute = static_cast<uint16_t>(now.minute);
  door().start_second = static_cast<uint16_t>(now.second);
  door().time_left_minutes = minutes_of_the_call;
}

void FuzzCall::run(const std::function<void()>& body) {
  try {
    body();
  } catch (const Halted&) {
  } catch (const ScriptEnded&) {
  }
}

uint8_t FuzzCall::next_byte() {
  return m_at < m_size ? m_script[m_at++] : 0;
}

void FuzzCall::step() {
  if (m_observer)
    m_observer();
  if (left() == 0) {
    if (++m_idle_steps > idle_steps_after_script)
      throw ScriptEnded{};
    return;
  }
  const uint8_t op = next_byte();
  const uint8_t arg = next_byte();
  const auto bytes = [this](std::size_t most) {
    const std::size_t count = std::min(most, left());
    const std::string_view text(reinterpret_cast<const char*>(m_script) + m_at, count);
    m_at += count;
    return text;
  };
  switch (op % 8) {
    case 0:
    case 1:
    case 2:
      m_line->caller_types(bytes(arg % 8 + 1));
      break;
    case 3:
      m_keyboard.type(bytes(arg % 4 + 1));
      break;
    case 4:
      m_keyboard.press_function_key(arg % 10 + 1);
      break;
    case 5:
      m_keyboard.press_extended(arg);
      break;
    case 6:
      m_clock.advance_ms((arg % 16) * 1000);
      break;
    default:
      switch (arg % 8) {
        case 0:
          m_line->drop_carrier();
          break;
        case 1:
          m_line->raise_carrier();
          break;
        case 2:
          m_line->set_clear_to_send(false);
          break;
        case 3:
          m_line->set_clear_to_send(true);
          break;
        case 4:
          m_line->set_caller_reading(false);
          break;
        case 5:
          m_line->set_caller_reading(true);
          break;
        default:
          m_line->take_received();
          break;
      }
  }
}

}  // namespace talok::fuzzing
