// The control file and the command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/terminal/fatal_error.h"
#include "record/door_state.h"

namespace talok {

// No control file is larger: one that is does not count as one.
inline constexpr std::size_t control_file_limit = 64 * 1024;

struct ConfigState {
  ShortStr<80> extra_keyword;
  ShortStr<80> extra_value;
  ShortStr<80> extra_rest;
  void (*extra_keyword_hook)() = nullptr;
  bool use_drop_file = true;
  ShortStr<2> control_name_suffix;
  // The command line gave /N: a drop file that names the node does not
  // override it.
  bool node_given = false;
  // XFOSSIL: the board left its FOSSIL running; the door opens it with purges
  // only and leaves it open. The door hands this to the port layer.
  bool fossil_already_active = false;
  // Why the control file's last line read was refused as a bad value.
  std::string bad_value;
  // The line refused (invalid parameter or bad value): its number from 1,
  // its keyword and its value word as written, so the error can point at it.
  int refused_line = 0;
  std::string refused_keyword;
  std::string refused_value;
};

ConfigState& config_state();

void read_control_file(std::string_view control_file_path, DoorState& state);
void parse_command_line(DoorState& state);
// /P names a drop path that does not fit 255 characters with its closing
// separator: the door ends with this error.
inline constexpr std::string_view drop_path_too_long_message =
    "Drop path of /P too long: more than 255 characters with its closing \\";
// "Invalid parameter", then what config_state() says of the line refused:
// ': BBSTYPE "PCB16" in /srv/talok/TALOK.CFG, line 7'.
[[noreturn]] void invalid_parameter(std::string_view file = {});
// Where a refused line stands: " in <file>, line <n>"; empty without a file.
std::string refused_line_place(std::string_view file);
// --connect with no address after it ends the door with this error.
inline constexpr std::string_view connect_needs_address_message =
    "--connect needs the address of the board to connect to: HOST:PORT";

}  // namespace talok
