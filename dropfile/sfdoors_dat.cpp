// SFDOORS.DAT: one field per line; eight of the first eleven lines are used.
#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"

namespace talok {

DoorState decode_sfdoors_dat(std::string text, DoorState state) {
  DropLines lines(std::move(text));
  set_caller_name(state, upcase_str(lines.line(2)));
  state.baud_rate = text_to_int(lines.line(5));
  state.com_port = text_to_field<uint8_t>(lines.line(6));
  // Whether the call is local follows from the port alone, whatever the speed.
  state.local_mode = state.com_port == 0;
  state.time_left_minutes = text_to_field<int16_t>(lines.line(7));
  state.graphics_mode = upcase_str(lines.line(10)) == "TRUE" ? 3 : 1;
  state.security_level = text_to_field<uint16_t>(lines.line(11));
  return state;
}

void read_sfdoors_dat() {
  door() = decode_sfdoors_dat(
      load_drop_text("SFDOORS.DAT", "Opening \"SFDOORS.DAT\".", "Cannot load SFDOORS.DAT"), door());
}

}  // namespace talok
