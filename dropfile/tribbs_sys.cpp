// TRIBBS.SYS: one field per line; the only file that gives the node number
// and a locked port speed.
#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"

namespace talok {

namespace {
constexpr int node_line = 11;
}  // namespace

DoorState decode_tribbs_sys(std::string text, DoorState state) {
  DropLines lines(std::move(text));
  state.local_mode = false;
  // The file's own security level is not used.
  state.security_level = 0;
  set_caller_name(state, upcase_str(lines.line(2)));
  state.graphics_mode = lines.line(6) == "Y" ? 3 : 1;
  state.time_left_minutes = text_to_field<int16_t>(lines.line(7));
  state.node_number = text_to_field<uint8_t>(lines.line(node_line));
  state.com_port = text_to_field<uint8_t>(lines.line(12));
  if (state.com_port == 0)
    state.local_mode = true;
  state.baud_rate = text_to_int(lines.line(13));
  if (state.baud_rate == 0)
    state.local_mode = true;
  // The locked speed is the one the port is opened at, so it replaces the
  // caller's speed.
  state.baud_rate = text_to_int(lines.line(14));
  state.lock_baud = state.baud_rate;
  if (state.baud_rate == 0)
    state.local_mode = true;
  return state;
}

void read_tribbs_sys() {
  std::string text = load_drop_text("TRIBBS.SYS", "Opening TRIBBS.SYS", "Cannot open TRIBBS.SYS");
  require_node_line_in_range(text, node_line);
  door() = decode_tribbs_sys(std::move(text), door());
}

}  // namespace talok
