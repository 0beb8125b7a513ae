// CHAIN.TXT: one field per line; besides the caller it names the board and
// its sysop.
#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"

namespace talok {

namespace {

// Seconds left come as "2820.00" from some boards and as "2820" from others:
// the decimal point and what follows it are dropped when there is one. The
// count is an unsigned 16-bit number, held within 0 to 65535.
int16_t chain_minutes_left(std::string line) {
  line.erase(0, line.find_first_not_of(' '));
  const std::size_t point = line.find('.');
  if (point != std::string::npos)
    line.erase(point);
  const uint16_t seconds = text_to_field<uint16_t>(line);
  return static_cast<int16_t>(seconds / 60);
}

}  // namespace

DoorState decode_chain_txt(std::string text, DoorState state) {
  DropLines lines(std::move(text));
  set_caller_name(state, lines.line(2));
  state.security_level = text_to_field<uint16_t>(lines.line(11));
  state.graphics_mode = lines.line(14) == "0" ? 1 : 3;
  state.local_mode = lines.line(15) == "0";
  state.time_left_minutes = chain_minutes_left(lines.line(16));
  state.baud_rate = text_to_int(lines.line(20));
  state.com_port = text_to_field<uint8_t>(lines.line(21));
  state.bbs_name = lines.line(22);
  const FullName sysop = split_full_name(lines.line(23));
  state.sysop_first_name = sysop.first;
  state.sysop_last_name = sysop.last;
  return state;
}

void read_chain_txt() {
  door() = decode_chain_txt(
      load_drop_text("chain.txt", "Opening file \"Chain.txt\"", "Error in opening \"Chain.txt\""),
      door());
}

}  // namespace talok
