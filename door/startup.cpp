// Start-up and shutdown of the door. door_startup, on a fresh call, joins the
// exit chain with door_exit, reads the control file and the drop file, opens
// the caller's port unless the call is local, sets the first colours and
// names the multitasker. door_exit runs
// at every end of the program and leaves the port and the console as the
// board expects to find them, the caller's terminal with them.
#include "door/startup.h"

#include <string>

#include "comm/port.h"
#include "config/control_file.h"
#include "display/cursor.h"
#include "door/colour.h"
#include "door/door_output.h"
#include "door/multitasker.h"
#include "dropfile/drop_file.h"
#include "platform/dos/clock.h"
#include "platform/dos/short_str.h"
#include "platform/lines/board_log.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/serial_pc.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "platform/terminal/console_io.h"
#include "platform/terminal/console_view.h"
#include "record/door_state.h"

namespace talok {

namespace {

constexpr uint8_t door_screen_rows = 25;
constexpr int fossil_warning_pause_ms = 1500;
constexpr uint8_t graphics_request_rip = 4;
constexpr uint8_t graphics_rip = 5;
constexpr uint8_t graphics_ansi_colour = 3;
constexpr std::string_view fossil_warning_1 =
    "Fossil was not initialized properly! You should change to INTERNAL";
constexpr std::string_view fossil_warning_2 = "communications routines.";

// The door's local window leaves the last row to the status line.
void clear_local_screen_and_set_window() {
  TextScreen& screen = text_screen();
  screen.clear_window();
  screen.set_window(1, 1, screen_columns, door().screen_rows - 1);
}

}  // namespace

void door_program_load() {
  detect_multitasker();
}

void door_startup(std::string_view control_file_path) {
  const Str255 path(control_file_path);

  // The record holds its start values already (a call starts fresh); what
  // is set here is what only the running PC knows, or what the control file
  // and the drop file may have changed.
  door().saved_text_mode = static_cast<uint16_t>(text_screen().text_mode());
  clear_local_screen_and_set_window();

  door().saved_exit_proc = exit_proc();
  set_exit_proc(door_exit);

  read_control_file(path, door());

  door().screen_rows = door_screen_rows;
  clear_local_screen_and_set_window();
  local_set_fg(colour::light_grey);
  local_set_bg(colour::black);
  door().default_fg = colour::light_grey;
  door().default_bg = colour::black;

  // The caller's time counts from here: after the control file, before the
  // drop file.
  const TimeOfDay now = time_of_day();
  door().start_hour = static_cast<uint16_t>(now.hour);
  door().start_minute = static_cast<uint16_t>(now.minute);
  door().start_second = static_cast<uint16_t>(now.second);

  read_drop_file(door().bbs_type, config_state().node_given);
  // The drop file has said what the call is; the console decides from it
  // where the local screen goes and whether the call outlives the console.
  console_begin_call(door().local_mode ? CallKind::local : CallKind::remote, door().com_port);
  set_caller_terminal_ansi(door().ansi_capable);
  set_caller_line_speed(door().lock_baud != 0 ? door().lock_baud : door().baud_rate);

  port_set_addresses(door().port_base, door().port_irq);
  if (!door().local_mode) {
    if (door().use_fossil) {
      port_select_fossil();
    } else {
      port_select_internal();
    }
    // A port that cannot work would give a call that sees a carrier and
    // passes no byte until the caller's time runs out: the door ends at once
    // and says why, on the console and in the board's log.
    const std::string problem = port_open_problem(door().com_port);
    if (!problem.empty())
      door_fatal_error(problem);
    door_open_port();
    if (!door().use_fossil && !port_layer().port_open_ok) {
      door_fatal_error("COM" + std::to_string(door().com_port) +
                       " cannot carry the call: its UART cannot be opened");
    }
  }
  if (door().use_fossil && !port_layer().port_open_ok && !door().local_mode) {
    console_writeln("");
    console_writeln(fossil_warning_1);
    console_writeln(fossil_warning_2);
    log_to_stderr(fossil_warning_1);
    log_to_stderr(fossil_warning_2);
    delay_ms(fossil_warning_pause_ms);
  }
  if (door().graphics_request == graphics_request_rip && door().local_mode) {
    door().graphics_mode = graphics_rip;
  }
  desqview_init();

  door().remote_fg = door().default_fg;
  door().remote_bg = door().default_bg;
  if (door().graphics_mode == graphics_ansi_colour) {
    door_set_fg(door().status_fg);
    door_set_bg(door().status_bg);
  }
  door().user_first_name = upcase_str(door().user_first_name);
  door().user_last_name = upcase_str(door().user_last_name);
  if (door().node_number == 0)
    door().node_number = 1;
  MultitaskerState& multitasker = multitasker_state();
  if (!door().network_present && multitasker.multitasker == multitasker_kind::dos5_network) {
    multitasker.multitasker = multitasker_kind::dos5;
  }
  show_multitasker();
}

void door_open_port() {
  port_layer().fossil_already_active = config_state().fossil_already_active;
  port_open(door().com_port);
  port_set_speed(door().lock_baud != 0 ? door().lock_baud : door().baud_rate);
  // Set even when the open failed: the exit still closes what it can.
  door().port_opened = true;
}

void door_close_port() {
  if (door().port_opened)
    port_flush_output();
  // A FOSSIL that the board left running is left exactly as it was.
  if (!config_state().fossil_already_active)
    port_close(door().com_port);
  door().port_opened = false;
}

void door_exit() {
  // Before the port is flushed and closed, so that these bytes go too.
  if (door().port_opened && (door().use_fossil || port_layer().port_open_ok))
    door_leave_caller_clean();
  if (!door().local_mode || door().port_opened)
    door_close_port();
  if (text_screen().text_mode() != door().saved_text_mode) {
    text_screen().set_text_mode(door().saved_text_mode);
  }
  cursor_normal();
  set_exit_proc(door().saved_exit_proc);
}

}  // namespace talok
