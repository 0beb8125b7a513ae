// The sysop's logon at the keyboard when there is no board and no drop file.
#include <cstdint>
#include <string>

#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"
#include "platform/dos/dos_files.h"
#include "platform/terminal/console_io.h"
#include "platform/terminal/console_view.h"
#include "record/door_state.h"

namespace talok {

namespace {

// Code page 437 box, 33 characters wide.
const std::string box_top = "\xDA" + std::string(31, '\xC4') + "\xBF";
const std::string box_middle =
    "\xB3" + std::string(10, ' ') + "Local Logon" + std::string(10, ' ') + "\xB3";
const std::string box_bottom = "\xC0" + std::string(31, '\xC4') + "\xD9";
constexpr const char* input_mark = ">";

constexpr uint8_t local_graphics_mode = 3;  // ANSI colour
constexpr int16_t local_minutes = 120;
constexpr uint16_t local_security = 255;

std::string read_answer() {
  console_write(input_mark);
  return console_read_line();
}

}  // namespace

void local_logon() {
  // A first parameter that is a plain positive number is the node.
  const int32_t node = text_to_int(param_str(1));
  if (node > 0 && !node_in_range(node))
    door_fatal_error(invalid_node_message);
  if (node > 0)
    door().node_number = static_cast<uint8_t>(node);
  door().local_mode = true;
  // The call is the sysop's: the logon box is shown on the local screen.
  console_begin_call(CallKind::local, door().com_port);

  console_writeln("");
  console_writeln(box_top);
  console_writeln(box_middle);
  console_writeln(box_bottom);
  console_writeln("");
  console_writeln("Please enter your name below (or leave blank for " +
                  door().sysop_first_name.str() + " " + door().sysop_last_name.str() + "):");
  const std::string answer = read_answer();
  if (answer.empty()) {
    door().user_first_name = upcase_str(door().sysop_first_name);
    door().user_last_name = upcase_str(door().sysop_last_name);
  } else {
    const FullName name = split_full_name(upcase_str(answer));
    door().user_first_name = name.first;
    door().user_last_name = name.last;
    if (door().user_last_name.empty()) {
      console_writeln("Please enter your last name:");
      door().user_last_name = upcase_str(ShortStr<30>(read_answer()));
    }
  }
  door().graphics_mode = local_graphics_mode;
  door().time_left_minutes = local_minutes;
  door().security_level = local_security;
}

}  // namespace talok
