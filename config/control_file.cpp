// Reading the control file: defaults, the command line, then the file, so a
// keyword in the file overrides a switch that sets the same field.
#include "config/control_file.h"

#include <string>

#include "config/control_lines.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos_files.h"
#include "platform/process/exit_chain.h"
#include "platform/terminal/console_io.h"
#include "platform/terminal/console_view.h"
#include "record/call_part.h"

namespace talok {

namespace {

// Opens and reads a control file whole: FileProblem::none when it was taken.
FileProblem load_control_file(std::string_view path, DosTextFile& file) {
  if (!file.open_read(path) || !file.read_whole(control_file_limit))
    return file.problem();
  return FileProblem::none;
}

// What the error line says when neither name gave a control file: what is
// wrong with the file named, else with the fallback, else both are missing.
// The current directory stands for "nothing found along PATH". A missing
// file is named by its full path, and the fallback tried after it too, so
// that the sysop sees where the door looked.
std::string control_file_problem(const std::string& path, FileProblem problem,
                                 FileProblem fallback_problem) {
  const bool nothing_found =
      problem == FileProblem::missing ||
      (problem == FileProblem::folder && dos_fexpand(path) == dos_fexpand(""));
  if (!nothing_found)
    return "Configuration file, " + path + ", " + file_problem_text(problem, control_file_limit) +
           "!";
  if (fallback_problem != FileProblem::missing) {
    return "Configuration file, " + std::string(default_control_name) + ", " +
           file_problem_text(fallback_problem, control_file_limit) + "!";
  }
  const std::string full_path = dos_fexpand(path);
  std::string tried = full_path == path ? std::string() : full_path + " and ";
  return "Configuration file, " + path + ", is missing! Tried " + tried +
         dos_fexpand(default_control_name);
}
}  // namespace

ConfigState& config_state() {
  return CallPart<ConfigState>::get();
}

std::string refused_line_place(std::string_view file) {
  if (file.empty())
    return {};
  return " in " + std::string(file) + ", line " + std::to_string(config_state().refused_line);
}

void invalid_parameter(std::string_view file) {
  const ConfigState& config = config_state();
  std::string message = "Invalid parameter";
  if (!config.refused_keyword.empty()) {
    message += ": " + config.refused_keyword +
               (config.refused_value.empty() ? std::string(" with no value")
                                             : " \"" + config.refused_value + "\"");
  }
  door_fatal_error(message + refused_line_place(file));
}

void read_control_file(std::string_view control_file_path, DoorState& state) {
  const ShortStr<255> given(control_file_path);
  set_control_defaults(state);
  parse_command_line(state);
  // With /L the call is the sysop's logon whatever the file says, and an
  // error in the file is shown on the local screen.
  if (!config_state().use_drop_file)
    console_begin_call(CallKind::local, state.com_port);
  const std::string path = apply_name_suffix(given, config_state().control_name_suffix);

  // A file that cannot be opened (it is missing, or no regular file) leaves
  // the fallback; one that opens but is too large ends the door.
  DosTextFile file;
  const FileProblem problem = load_control_file(path, file);
  if (problem == FileProblem::too_large)
    door_fatal_error(control_file_problem(path, problem, FileProblem::none));
  std::string used = path;
  if (problem != FileProblem::none) {
    const FileProblem fallback_problem = load_control_file(default_control_name, file);
    if (fallback_problem != FileProblem::none)
      door_fatal_error(control_file_problem(path, problem, fallback_problem));
    used = default_control_name;
  }
  DosTextLines lines(file.bytes());
  const ControlLineResult result = apply_control_lines(lines, ControlTarget{state, config_state()});
  file.close();
  if (result == ControlLineResult::invalid_parameter)
    invalid_parameter(dos_fexpand(used));
  if (result == ControlLineResult::bad_value)
    door_fatal_error(config_state().bad_value + refused_line_place(dos_fexpand(used)));

  if (!config_state().use_drop_file)
    state.bbs_type = bbs::local;
}

}  // namespace talok
