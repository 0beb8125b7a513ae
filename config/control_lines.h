// The control file's lines turned into settings, apart from opening the file:
// each line is split into its words and applied to the door's record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/control_file.h"
#include "platform/dos/dos_files.h"
#include "record/door_state.h"

namespace talok {

// The name tried when the control file is missing, in the current directory.
inline constexpr const char* default_control_name = "kelvor.ctl";

// The texts a board's control file replaces.
inline constexpr const char* default_sysop_first_name = "System";
inline constexpr const char* default_sysop_last_name = "Operator";
inline constexpr const char* default_bbs_name = "Local Board";

// Word n (1 to 3) of a line in capitals; empty when the line has fewer words.
std::string control_word(std::string_view line, int n);
// Everything after the keyword and its blanks, trailing blanks removed, in the
// case written.
std::string control_rest(std::string_view line);
// 0 for an empty line or a comment (";" as its first or second character),
// else the number of words among the first three.
int control_word_count(std::string_view line);

// One line as the keyword table sees it.
struct ControlLine {
  int word_count = 0;
  ShortStr<80> keyword;
  ShortStr<80> value;  // the second word
  ShortStr<80> third;  // the third word
  ShortStr<80> rest;
};
ControlLine parse_control_line(std::string_view line);

// A PORTn line: the base read as hexadecimal, the IRQ as a number.
struct PortValue {
  uint16_t base = 0;
  uint8_t irq = 0;
};
PortValue parse_port_value(std::string_view second_word, std::string_view third_word);

// What the lines of a control file change.
struct ControlTarget {
  DoorState& door;
  ConfigState& config;
};

// bad_value: a keyword's value the door cannot use; config.bad_value says
// which keyword and what was wrong.
enum class ControlLineResult { applied, invalid_parameter, bad_value };

// The most seconds INACTIVITY takes: the count runs on the time of day, so it
// cannot reach a whole day.
inline constexpr int32_t most_inactivity_seconds = 86399;

// Applies the first keyword that matches; a line whose keyword matches none
// is kept as the extra keyword and reaches the hook.
ControlLineResult apply_control_line(const ControlLine& line, ControlTarget target);
// Applies every line that is not skipped, until the end or the first line
// refused (invalid parameter or bad value), which is the last one read.
ControlLineResult apply_control_lines(DosTextLines& lines, ControlTarget target);

// The BBSTYPE word of a board type (the first, where two name one).
std::string bbs_type_word(BbsType type);

// The control file's defaults, set before the command line and the file.
void set_control_defaults(DoorState& state);

// The control file's path with the /M suffix put between the name and its
// extension. The path keeps up to 255 characters; the name keeps 8 and the
// extension 4 (with its ".").
std::string apply_name_suffix(std::string_view path, std::string_view suffix);

}  // namespace talok
