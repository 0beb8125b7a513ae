// DOOR.SYS: one field per line; eight of the first twenty lines are used.
#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"

namespace talok {

namespace {

// "COM1:" loses "COM" and then the character after the port digit, so a
// two-digit port such as COM10: leaves "1:", which is no number.
uint8_t door_sys_port(std::string line) {
  line.erase(0, 3);
  if (line.size() >= 2)
    line.erase(1, 1);
  return text_to_field<uint8_t>(line);
}

uint8_t door_sys_graphics(const std::string& word) {
  if (word == "GR")
    return 3;
  if (word == "RIP")
    return 5;
  return 1;
}

}  // namespace

DoorState decode_door_sys(std::string text, DoorState state) {
  DropLines lines(std::move(text));
  state.com_port = door_sys_port(lines.line(1));
  state.local_mode = state.com_port == 0;
  state.baud_rate = text_to_int(lines.line(5));
  set_caller_name(state, upcase_str(lines.line(10)));
  state.security_level = text_to_field<uint16_t>(lines.line(15));
  state.time_left_minutes = text_to_field<int16_t>(lines.line(19));
  state.graphics_mode = door_sys_graphics(lines.line(20));
  return state;
}

void read_door_sys() {
  door() = decode_door_sys(
      load_drop_text("DOOR.SYS", "Opening \"DOOR.SYS\".", "Cannot load DOOR.SYS"), door());
}

}  // namespace talok
