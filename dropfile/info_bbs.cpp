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
  state.com_port = low_8_bits(text_to_int(lines.line(3)));
  state.security_level = low_16_bits(text_to_int(lines.line(4)));
  state.local_mode = upcase_str(lines.line(5)) == "TRUE";
  state.time_left_minutes = low_16_bits_signed(text_to_int(lines.line(7)));
  // Unlike the local flag, the ANSI flag counts only in capitals.
  state.graphics_mode = lines.line(8) == "TRUE" ? 3 : 1;
  return state;
}

void read_info_bbs() {
  door = decode_info_bbs(
      load_drop_text("info.bbs", "Opening file \"info.bbs\"", "Error in opening \"info.bbs\""),
      door);
}

}  // namespace talok
