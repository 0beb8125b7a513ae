// DOOR32.SYS: eleven lines, written by today's boards for a caller on a
// socket, a terminal or the door's standard input and output.
#include <string>

#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"
#include "platform/lines/host_line.h"
#include "platform/pc/machine_lines.h"
#include "platform/terminal/fatal_error.h"

namespace talok {

namespace {

constexpr int node_line = 11;

// Whatever the file says, the caller's line stands behind COM1.
constexpr uint8_t door32_port = 1;

// A socket or a pty has no speed, and boards write 0 for one. The fastest
// speed the UART's divisor can give (115200, divisor 1) takes the place of 0:
// nothing divides by it, and a caller's burst is paced at 11520 characters a
// second, not at the slowest speed.
constexpr int32_t speed_of_a_line_without_one = 115200;

constexpr uint8_t graphics_none = 1;
constexpr uint8_t graphics_ansi = 3;
// Emulation numbers: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 ANSI with more;
// every one from 1 on can show ANSI colour.
constexpr int32_t first_ansi_emulation = 1;
constexpr int32_t last_ansi_emulation = 4;

uint8_t door32_graphics(const std::string& line) {
  // Some boards write the word instead of the number.
  if (upcase_str(line) == "ANSI")
    return graphics_ansi;
  const int32_t emulation = text_to_int(line);
  if (emulation >= first_ansi_emulation && emulation <= last_ansi_emulation)
    return graphics_ansi;
  return graphics_none;
}

}  // namespace

Door32Sys decode_door32_sys(std::string text, DoorState state, Door32Node node) {
  DropLines lines(std::move(text));
  // Line 1, the comm type, decides nothing: boards write 0, 1 or 2 for the
  // same live socket. A board that wrote this file has a caller, so the call
  // is never local.
  state.local_mode = false;
  state.com_port = door32_port;
  Door32Sys result;
  result.comm_handle = text_to_int(lines.line(2));
  state.baud_rate = text_to_int(lines.line(3));
  if (state.baud_rate <= 0)
    state.baud_rate = speed_of_a_line_without_one;
  // Lines 4, 5 and 7 (board name, user record, alias) are not used.
  set_caller_name(state, upcase_str(lines.line(6)));
  state.security_level = text_to_field<uint16_t>(lines.line(8));
  // Minutes, as the file's layout says; a board that writes seconds gets
  // more time, which MAXTIME caps.
  state.time_left_minutes = text_to_field<int16_t>(lines.line(9));
  state.graphics_mode = door32_graphics(lines.line(10));
  // The reader has refused a node outside 0 to 255 before this.
  if (node == Door32Node::from_file)
    state.node_number = text_to_field<uint8_t>(lines.line(node_line));
  result.state = state;
  return result;
}

void read_door32_sys(bool node_given) {
  const Door32Node node = node_given ? Door32Node::from_command_line : Door32Node::from_file;
  std::string text = load_drop_text("DOOR32.SYS", "Reading DOOR32.SYS", "Can't open DOOR32.SYS");
  if (node == Door32Node::from_file)
    require_node_line_in_range(text, node_line);
  const Door32Sys decoded = decode_door32_sys(std::move(text), door(), node);
  door() = decoded.state;
  // The descriptor the board named carries the call when it is a connected
  // stream or a terminal. -1, 0 to 2, or one the door does not hold (not
  // handed down) leaves the caller on standard input and output. One that is
  // open but no caller's connection (the board's listening socket, a pipe)
  // would give a call that drops at once or hears nothing until the caller
  // gives up: the door ends, saying what it was given.
  const int fd = decoded.comm_handle;
  const HostDescriptor line = host_descriptor_check(fd);
  if (line.use == HostDescriptor::Use::no_line) {
    door_fatal_error("DOOR32.SYS: no caller on descriptor " + std::to_string(fd) + ", " +
                     line.what);
  }
  set_host_line_setting(door().com_port, line.use == HostDescriptor::Use::caller_line
                                             ? "fd:" + std::to_string(fd)
                                             : "stdio");
}

}  // namespace talok
