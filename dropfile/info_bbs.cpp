// INFO.BBS: one field per line, nine lines.
#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"

namespace talok {

DoorState decode_info_bbs(std::string text, DoorState state) {
  DropLines lines(std::move(text));
  set_caller_name(state, lines.line(1));
  state.baud_rate = text_to_int(lines.line(2));
  state.com_port = text_to_field<uint8_t>(lines.line(3));
  state.security_level = text_to_field<uint16_t>(lines.line(4));
  state.local_mode = upcase_str(lines.line(5)) == "TRUE";
  state.time_left_minutes = text_to_field<int16_t>(lines.line(7));
  // Unlike the local flag, the ANSI flag counts only in capitals.
  state.graphics_mode = lines.line(8) == "TRUE" ? 3 : 1;
  return state;
}

void read_info_bbs() {
  door() = decode_info_bbs(
      load_drop_text("info.bbs", "Opening file \"info.bbs\"", "Error in opening \"info.bbs\""),
      door());
}

}  // namespace talok
