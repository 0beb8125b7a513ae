#include "app/description_file.h"

#include "app/app_state.h"
#include "app/application.h"
#include "door/door_output.h"
#include "dropfile/dorinfo.h"
#include "dropfile/drop_lines.h"

namespace talok {

namespace {
struct DescriptionFile {
  // Lives from write_description to finish_description.
  DosTextOutput output;
  // The host name of an earlier caller's file that the start of the call
  // removed: the new file takes its case, as it would have replaced it.
  std::string earlier_name;
};

DescriptionFile& description() {
  static DescriptionFile file;
  return file;
}

DosTextOutput& description_output() {
  return description().output;
}

// The description file's name, its last part in the case of the file it
// replaces.
std::string name_to_create(const DoorState& state) {
  std::string name = description_file_name(state);
  const std::string& earlier = description().earlier_name;
  if (!earlier.empty())
    name.replace(name.rfind('\\') + 1, std::string::npos, earlier);
  return name;
}
}  // namespace

std::string dorinfo_file_name(const DoorState& state) {
  return dorinfo_name(state.drop_file_path.view(), state.node_number);
}

std::string description_file_name(const DoorState& state) {
  return state.drop_file_path.str() + "\\TEMP\\FILE_ID." + int_to_str(state.node_number);
}

void remove_stale_description() {
  const std::string name = description_file_name(door);
  description().earlier_name.clear();
  if (dos_erase(name, &description().earlier_name) != 0)
    app_fatal_error("Can't remove " + name + " of an earlier call");
  // What a door killed while it wrote this node's file left beside it.
  std::string abandoned;
  if (dos_erase_abandoned_outputs(name, &abandoned) != 0)
    app_fatal_error("Can't remove " + abandoned + " of an earlier call");
}

void reread_dorinfo_lines(DosTextLines& lines, DoorState& state) {
  // The same layout and conversions as the door's own DORINFO reader, with
  // the COLOR1 flag only read, never set.
  apply_dorinfo(parse_dorinfo(lines, state.dorinfo_color1), state);
}

void reread_dorinfo() {
  if (door.local_mode)
    return;
  // A board that writes another drop file writes no DORINFO file: what
  // start-up read describes the caller, and the description is kept. A file
  // too large to be one counts as none.
  const bool dorinfo_board = door.bbs_type == bbs::quick || door.bbs_type == bbs::rbbs;
  DosTextFile file;
  if (!file.open_read(dorinfo_file_name(door))) {
    if (!dorinfo_board)
      return;
    app_fatal_error(dorinfo_missing_message(door.node_number));
  }
  if (!file.read_whole(drop_file_limit)) {
    if (!dorinfo_board)
      return;
    app_fatal_error(drop_file_too_large_message(dorinfo_name("", door.node_number)));
  }
  file.close();
  DosTextLines lines(file.bytes());
  reread_dorinfo_lines(lines, door);
}

void write_description() {
  door_clear_screen();
  DosTextOutput& output = description_output();
  output.create(name_to_create(door));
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
