#include "dropfile/dorinfo.h"

#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"

namespace talok {

namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

int32_t number_line(DosTextLines& lines) {
  return text_to_int(trim_blanks(lines.next_line()));
}

}  // namespace

std::string dorinfo_name(std::string_view drop_file_path, uint8_t node_number) {
  return std::string(drop_file_path) + "DORINFO" + int_to_str(node_number) + ".DEF";
}

std::string dorinfo_missing_message(uint8_t node_number) {
  return "Can't open DORINFO" + int_to_str(node_number) + ".DEF";
}

std::string dorinfo_speed_text(std::string_view speed_line) {
  const std::string line = upcase_str(speed_line);
  // The number before "BAUD", blank or not ("2400 BAUD,N,8,1", "2400BAUD");
  // boards that leave the word out write the bare number, perhaps with the
  // rest of the settings after a comma ("57600", "57600,N,8,1").
  const std::size_t baud = line.find("BAUD");
  const std::string_view text = baud != std::string::npos
                                    ? std::string_view(line).substr(0, baud)
                                    : std::string_view(line).substr(0, line.find(','));
  return std::string(trim_blanks(text));
}

DorinfoRecord parse_dorinfo(DosTextLines& lines, bool dorinfo_color1) {
  DorinfoRecord record;
  // Each next_line call uses up one line, even when its result is dropped. Removing one of these
  // skips would shift every later field by a line.
  for (int skipped = 1; skipped <= 3; ++skipped) lines.next_line();  // board and sysop

  record.com_port = com_name_port(lines.next_line());
  if (record.com_port == 0)
    record.local_mode = true;

  const std::string speed = dorinfo_speed_text(lines.next_line());
  record.baud_rate = text_to_int(speed);
  // "LOCA" is what "LOCALBAUD" leaves once the character ahead of "BAUD" is dropped. The port
  // number read above is kept even when the speed makes the call local.
  if (speed == "LOCA" || speed == "LOCAL" || record.baud_rate == 0)
    record.local_mode = true;

  lines.next_line();
  record.user_first_name = upcase_str(lines.next_line());
  record.user_last_name = upcase_str(lines.next_line());
  lines.next_line();  // the caller's location

  // Counted on in 64 bits, so that the largest number a board can write
  // still gives the highest mode.
  const int64_t graphics = number_line(lines);
  // A graphics number of 1 is stored as 2, or as 3 with the flag, and 3 is the lowest mode
  // read_drop_file counts as ANSI.
  record.graphics_mode = clamp_to_field<uint8_t>(graphics + 1 + (dorinfo_color1 ? 1 : 0));
  record.security_level = clamp_to_field<uint16_t>(number_line(lines));
  record.time_left_minutes = clamp_to_field<int16_t>(number_line(lines));
  return record;
}

// Fields that DorinfoRecord does not carry, such as the node number, stay as they were.
void apply_dorinfo(const DorinfoRecord& record, DoorState& state) {
  state.local_mode = record.local_mode;
  state.com_port = record.com_port;
  state.baud_rate = record.baud_rate;
  state.user_first_name = record.user_first_name;
  state.user_last_name = record.user_last_name;
  state.graphics_mode = record.graphics_mode;
  state.security_level = record.security_level;
  state.time_left_minutes = record.time_left_minutes;
}

void read_dorinfo() {
  // QUICK always counts the graphics number one higher; RBBS only with COLOR1.
  if (door().bbs_type == bbs::quick)
    door().dorinfo_color1 = true;
  DosTextLines lines(read_drop_text(dorinfo_name("", door().node_number),
                                    dorinfo_missing_message(door().node_number)));
  apply_dorinfo(parse_dorinfo(lines, door().dorinfo_color1), door());
}

}  // namespace talok
