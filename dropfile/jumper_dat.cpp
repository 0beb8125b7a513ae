// JUMPER.DAT: one field per line; the names come on two lines of their own.
#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"

namespace talok {

DoorState decode_jumper_dat(std::string text, DoorState state) {
  DropLines lines(std::move(text));
  state.local_mode = false;
  state.security_level = 0;
  state.user_first_name = lines.line(5);
  state.user_last_name = lines.line(6);
  state.time_left_minutes = text_to_field<int16_t>(lines.line(8));
  state.com_port = text_to_field<uint8_t>(lines.line(9));
  if (state.com_port == 0)
    state.local_mode = true;
  state.baud_rate = text_to_int(lines.line(10));
  if (state.baud_rate == 0)
    state.local_mode = true;
  // Line 15 asks for ANSI, line 16 for colour; the flags count in capitals only.
  const std::string ansi_flag = lines.line(15);
  const std::string colour_flag = lines.line(16);
  state.graphics_mode = 1;
  if (ansi_flag == "TRUE" && colour_flag == "FALSE")
    state.graphics_mode = 2;
  if (colour_flag == "TRUE")
    state.graphics_mode = 3;
  return state;
}

void read_jumper_dat() {
  door() = decode_jumper_dat(
      load_drop_text("JUMPER.DAT", "Opening JUMPER.DAT", "Cannot open JUMPER.DAT"), door());
}

}  // namespace talok
