// Reading the control file: defaults, the command line, then the file, so a
// keyword in the file overrides a switch that sets the same field.
#include "config/control_file.h"

#include <string>

#include "comm/port.h"
#include "config/control_lines.h"
#include "platform/clock.h"
#include "platform/console_io.h"
#include "platform/console_view.h"
#include "platform/dos_files.h"
#include "platform/exit_chain.h"

namespace talok {

namespace {
constexpr const char* two_bells = "\a\a";
constexpr int error_pause_ms = 2000;
}  // namespace

ConfigState& config_state() {
  static ConfigState state;
  return state;
}

void config_state_reset() {
  config_state() = ConfigState{};
}

void config_error(std::string_view message) {
  const std::string line = "ERROR: " + std::string(message);
  console_write(two_bells);
  console_writeln(line);
  log_to_stderr(line);
  console_write(two_bells);
  delay_ms(error_pause_ms);
}

void invalid_parameter() {
  config_error("Invalid parameter");
  halt(0);
}

void read_control_file(std::string_view control_file_path, DoorState& state) {
  const ShortStr<255> given(control_file_path);
  set_control_defaults(state);
  parse_command_line(state);
  // With /L the call is the sysop's logon whatever the file says: the
  // terminal is the sysop's, and an error in the file is shown there.
  if (!config_state().use_drop_file)
    console_attach_local_terminal();
  const std::string path = apply_name_suffix(given, config_state().control_name_suffix);

  DosTextFile file;
  if (!file.open_read(path) && !file.open_read(default_control_name)) {
    config_error("Configuration file, " + path + ", is missing!");
    halt(0);
  }
  DosTextLines lines(file.bytes());
  const ControlLineResult result =
      apply_control_lines(lines, ControlTarget{state, port_layer(), config_state()});
  file.close();
  if (result == ControlLineResult::invalid_parameter)
    invalid_parameter();
  if (result == ControlLineResult::bad_value) {
    config_error(config_state().bad_value);
    halt(0);
  }

  if (!config_state().use_drop_file)
    state.bbs_type = bbs::local;
}

}  // namespace talok
