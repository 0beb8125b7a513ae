// The DORINFOn.DEF drop file: its name, and its twelve lines turned into the
// caller's fields. The description program's re-read of the node's file uses
// the same name and the same conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"
#include "record/door_state.h"

namespace talok {

// The drop path (used as it stands, no separator added), "DORINFO", the node
// number and ".DEF".
std::string dorinfo_name(std::string_view drop_file_path, uint8_t node_number);
// The message when it cannot be opened: "Can't open DORINFO<n>.DEF".
std::string dorinfo_missing_message(uint8_t node_number);

struct DorinfoRecord {
  bool local_mode = false;
  uint8_t com_port = 0;
  int32_t baud_rate = 0;
  ShortStr<30> user_first_name;  // upper-cased
  ShortStr<30> user_last_name;   // upper-cased
  uint8_t graphics_mode = 0;
  uint16_t security_level = 0;
  int16_t time_left_minutes = 0;
};

// The speed line (line 5): the number before "BAUD", or the whole line up
// to its first comma when the word is left out, without blanks around it.
// "LOCAL BAUD" gives "LOCAL"; "2400BAUD" gives "2400"; "57600" gives "57600".
std::string dorinfo_speed_text(std::string_view speed_line);

// The file's lines; the graphics number counts one more with the COLOR1 flag.
DorinfoRecord parse_dorinfo(DosTextLines& lines, bool dorinfo_color1);
void apply_dorinfo(const DorinfoRecord& record, DoorState& state);

}  // namespace talok
