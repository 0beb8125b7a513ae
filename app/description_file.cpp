#include "app/description_file.h"

#include <string>

#include "app/app_call.h"
#include "app/app_state.h"
#include "app/application.h"
#include "door/colour.h"
#include "door/door_output.h"
#include "dropfile/dorinfo.h"
#include "dropfile/drop_lines.h"
#include "platform/dos/clock.h"
#include "platform/lines/board_log.h"

namespace talok {

namespace {
DescriptionFile& description() {
  return CallPart<DescriptionFile>::get();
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

// The caller should have a moment to read that the description is lost,
// as long as the sysop has for a fatal error.
constexpr int lost_notice_pause_ms = 2000;

// The lines the file would have held are the sysop's only copy of them: the
// log gets them before the caller's line is touched, which may be gone.
void description_lost(int /*code*/, OutputProblem problem) {
  const std::string name = name_to_create(door());
  log_to_stderr("ERROR: Can't save the description to " + name + ": " +
                description_problem_text(name, problem) + "; the caller's lines follow");
  for (int k = 0; k < description_line_count; ++k) {
    if (!app().description_lines[k].empty())
      log_to_stderr("Line " + std::to_string(k + 1) + ": " + app().description_lines[k].str());
  }
  door_set_color(colour::light_red, colour::black);
  // Ended, so that whatever the board shows next starts on a line of its own.
  door_goto_xy(1, 1);
  door_writeln(description_lost_text);
  delay_ms(lost_notice_pause_ms);
}

// Start-up's values stand in for what the re-read could not give.
void keep_startup_details(const std::string& path, const std::string& problem) {
  log_to_stderr("Can't open " + dorinfo_name("", door().node_number) + " again: " + path + " " +
                problem + "; the description is written with what start-up read");
}
}  // namespace

std::string description_problem_text(std::string_view name, OutputProblem problem) {
  const std::size_t cut = name.find_last_of('\\');
  const std::string folder(cut == std::string_view::npos ? std::string_view()
                                                         : name.substr(0, cut));
  const std::string file(cut == std::string_view::npos ? name : name.substr(cut + 1));
  switch (problem) {
    case OutputProblem::no_folder:
      return "the folder " + folder + " does not exist";
    case OutputProblem::not_a_folder:
      return folder + " is not a folder";
    case OutputProblem::not_writable:
      return "the folder " + folder + " is not writable";
    case OutputProblem::name_is_folder:
      return file + " is a folder";
    case OutputProblem::disk_full:
      return "the disk of " + folder + " is full";
    case OutputProblem::disk_error:
      return "the disk of " + folder + " failed to write it";
    case OutputProblem::none:
    case OutputProblem::other:
      break;
  }
  return "the folder " + folder + " takes no new file";
}

void check_description_folder() {
  const std::string name = description_file_name(door());
  const OutputTrial trial = dos_output_trial(name);
  if (trial.error != dos_error::none)
    app_fatal_error("Can't create " + name + ": " + description_problem_text(name, trial.problem));
}

std::string dorinfo_file_name(const DoorState& state) {
  return dorinfo_name(state.drop_file_path.view(), state.node_number);
}

std::string description_file_name(const DoorState& state) {
  return state.drop_file_path.str() + "\\TEMP\\FILE_ID." + int_to_str(state.node_number);
}

void remove_stale_description() {
  const std::string name = description_file_name(door());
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
  if (door().local_mode)
    return;
  // The caller's lines are worth more than refreshed details: what start-up
  // read stands whenever the file cannot be read. A board that writes
  // another drop file writes no DORINFO file, so its missing one is no news;
  // one that names the file and lost it, or a file there that cannot be
  // read, is worth the sysop's notice.
  const bool dorinfo_board = door().bbs_type == bbs::quick || door().bbs_type == bbs::rbbs;
  const std::string path = dorinfo_file_name(door());
  DosTextFile file;
  if (!file.open_read(path)) {
    if (dorinfo_board || file.problem() != FileProblem::missing)
      keep_startup_details(path, file_problem_text(file.problem()));
    return;
  }
  if (!file.read_whole(drop_file_limit)) {
    keep_startup_details(path, file_problem_text(FileProblem::too_large, drop_file_limit));
    return;
  }
  file.close();
  DosTextLines lines(file.bytes());
  reread_dorinfo_lines(lines, door());
}

void write_description() {
  door_clear_screen();
  DosTextOutput& output = description_output();
  output.set_failure_handler(description_lost);
  output.create(name_to_create(door()));
  output.write_line(app().description_lines[0].view());
  for (int k = 1; k < description_line_count; ++k) {
    if (!app().description_lines[k].empty())
      output.write_line(app().description_lines[k].view());
  }
}

void finish_description() {
  DosTextOutput& output = description_output();
  output.write_line(std::string(trailer_prefix) + std::string(version_text));
  output.close();
}

}  // namespace talok
