// CALLINFO.BBS: one field per line; nine of the first 31 lines are used.
#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"

namespace talok {

namespace {

// "COM2": the port is the fourth character alone.
uint8_t callinfo_port(const std::string& line) {
  constexpr std::size_t digit_position = 3;
  if (line.size() <= digit_position)
    return 0;
  return low_8_bits(text_to_int(line.substr(digit_position, 1)));
}

}  // namespace

DoorState decode_callinfo_bbs(std::string text, DoorState state) {
  DropLines lines(std::move(text));
  const FullName caller = split_full_name(lines.line(1));
  state.user_first_name = caller.first;
  state.user_last_name = caller.last;
  state.security_level = low_16_bits(text_to_int(lines.line(4)));
  state.time_left_minutes = low_16_bits_signed(text_to_int(lines.line(5)));
  state.graphics_mode = upcase_str(lines.line(6)) == "COLOR" ? 3 : 1;
  state.local_mode = upcase_str(lines.line(28)) != "REMOTE";
  state.com_port = callinfo_port(lines.line(29));
  state.baud_rate = text_to_int(lines.line(31));
  return state;
}

void read_callinfo_bbs() {
  door = decode_callinfo_bbs(load_drop_text("callinfo.bbs", "Opening file \"Callinfo.bbs\".",
                                            "Error in opening \"Callinfo.bbs\""),
                             door);
}

}  // namespace talok
