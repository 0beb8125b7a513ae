#include "app/description_file.h"

#include "app/app_state.h"
#include "app/application.h"
#include "door/door_output.h"
#include "dropfile/dorinfo.h"

namespace talok {

namespace {
// The output file lives from write_description to finish_description.
DosTextOutput& description_output() {
  static DosTextOutput output;
  return output;
}
}  // namespace

std::string dorinfo_file_name(const DoorState& state) {
  return dorinfo_name(state.drop_file_path.view(), state.node_number);
}

std::string description_file_name(const DoorState& state) {
  return state.drop_file_path.str() + "\\TEMP\\FILE_ID." + int_to_str(state.node_number);
}

void reread_dorinfo_lines(DosTextLines& lines, DoorState& state) {
  // The same layout and conversions as the door's own DORINFO reader, with
  // the COLOR1 flag only read, never set.
  apply_dorinfo(parse_dorinfo(lines, state.dorinfo_color1), state);
}

void reread_dorinfo() {
  if (door.local_mode)
    return;
  DosTextFile file;
  if (!file.open_read(dorinfo_file_name(door))) {
    // A board that writes another drop file writes no DORINFO file: what
    // start-up read describes the caller, and the description is kept.
    if (door.bbs_type != bbs::quick && door.bbs_type != bbs::rbbs)
      return;
    app_fatal_error(dorinfo_missing_message(door.node_number));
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
