#include "app/description_file.h"

#include <cstdint>

#include "app/app_state.h"
#include "app/application.h"
#include "door/door_output.h"
#include "dropfile/drop_file.h"

namespace talok {

namespace {
// The output file lives from write_description to finish_description.
DosTextOutput& description_output() {
  static DosTextOutput output;
  return output;
}

std::string node_text(const DoorState& state) {
  return int_to_str(state.node_number);
}

// One leading blank and every trailing blank go before a number is read.
std::string trim_number(std::string_view text) {
  if (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

int32_t number_line(DosTextLines& lines) {
  return text_to_int(trim_number(lines.next_line()));
}

uint8_t port_of(std::string_view line) {
  constexpr std::size_t port_digit = 3;  // the digit in "COM1"
  if (line.size() <= port_digit)
    return 0;
  return static_cast<uint8_t>(text_to_int(line.substr(port_digit, 1)));
}

// The text ahead of the blank that precedes "BAUD", less one leading blank.
std::string speed_text(std::string_view speed_line) {
  const std::string upper = upcase_str(speed_line);
  const std::size_t baud = upper.find("BAUD");
  if (baud == std::string::npos || baud < 2)
    return {};
  std::string_view text = std::string_view(upper).substr(0, baud - 1);
  if (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  return std::string(text);
}
}  // namespace

std::string dorinfo_file_name(const DoorState& state) {
  return state.drop_file_path.str() + "DORINFO" + node_text(state) + ".DEF";
}

std::string description_file_name(const DoorState& state) {
  return state.drop_file_path.str() + "\\TEMP\\FILE_ID." + node_text(state);
}

void reread_dorinfo_lines(DosTextLines& lines, DoorState& state) {
  state.local_mode = false;
  for (int skipped = 1; skipped <= 3; ++skipped) lines.next_line();

  state.com_port = port_of(lines.next_line().view());
  if (state.com_port == 0)
    state.local_mode = true;

  const std::string speed = speed_text(lines.next_line().view());
  state.baud_rate = text_to_int(speed);
  if (speed == "LOCA" || speed == "LOCAL")
    state.local_mode = true;
  if (state.baud_rate == 0)
    state.local_mode = true;

  lines.next_line();
  state.user_first_name = lines.next_line().view();
  state.user_last_name = lines.next_line().view();
  lines.next_line();

  const int32_t graphics = number_line(lines) + 1 + (state.dorinfo_color1 ? 1 : 0);
  state.graphics_mode = static_cast<uint8_t>(graphics);
  state.security_level = static_cast<uint16_t>(number_line(lines));
  state.time_left_minutes = static_cast<int16_t>(static_cast<uint16_t>(number_line(lines)));

  state.user_first_name = upcase_str(state.user_first_name.view());
  state.user_last_name = upcase_str(state.user_last_name.view());
}

void reread_dorinfo() {
  if (door.local_mode)
    return;
  DosTextFile file;
  if (!file.open_read(dorinfo_file_name(door))) {
    app_fatal_error("Can't open DORINFO" + node_text(door) + ".DEF");
  }
  DosTextLines lines(file.bytes());
  reread_dorinfo_lines(lines, door);
  file.close();
}

void write_description() {
  door_clear_screen();
  DosTextOutput& output = description_output();
  output.create(description_file_name(door));
  output.write_line(app.description_lines[0].view());
  for (int k = 1; k < description_line_count; ++k) {
    if (!app.description_lines[k].empty())
      output.write_line(app.description_lines[k].view());
  }
}

void finish_description() {
  DosTextOutput& output = description_output();
  output.write_line(std::string(trailer_prefix) + std::string(version_text));
  output.close();
}

}  // namespace talok
