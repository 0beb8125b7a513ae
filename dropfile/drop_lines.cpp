/*
 * Turns a drop file on disk into text that line-based decoders can walk. A reader calls
 * load_drop_text, which writes the notice and passes on to read_drop_text; that one opens the
 * file, checks its size and ends the door on failure. The text then goes to DropLines, from which
 * a decoder takes its fields in rising line order. The folder comes from door(), so drop_file_path
 * must be set first.
 */
#include "dropfile/drop_lines.h"

#include "dropfile/drop_file.h"
#include "platform/terminal/console_io.h"
#include "record/door_state.h"

namespace talok {

std::string DropLines::line(int number) {
  std::string text;
  while (m_lines_read < number) {
    text = m_lines.next_line().str();
    ++m_lines_read;
  }
  return text;
}

void set_caller_name(DoorState& state, std::string_view full_name) {
  // "Ada van Dyk" gives "Ada" and "vanDyk"; the case is left as the caller passed it.
  const FullName name = split_full_name(full_name);
  state.user_first_name = name.first;
  state.user_last_name = name.last;
}

uint8_t com_name_port(std::string_view line) {
  constexpr std::size_t digit_position = 3;
  if (line.size() <= digit_position)
    return 0;
  return text_to_field<uint8_t>(line.substr(digit_position, 1));
}

std::string drop_file_too_large_message(std::string_view file_name) {
  return upcase_str(file_name) + " " + file_problem_text(FileProblem::too_large, drop_file_limit);
}

std::string drop_file_empty_message(std::string_view file_name) {
  return upcase_str(file_name) + " is empty";
}

namespace {
// The reason in the words the system gives for the same failure.
std::string_view open_reason(FileProblem problem) {
  switch (problem) {
    case FileProblem::missing:
      return "No such file or directory";
    case FileProblem::folder:
      return "Is a directory";
    case FileProblem::fifo:
      return "a FIFO, not a file";
    case FileProblem::device:
      return "a device, not a file";
    case FileProblem::socket:
      return "a socket, not a file";
    case FileProblem::no_access:
      return "Permission denied";
    case FileProblem::too_large:
    case FileProblem::none:
    case FileProblem::unopenable:
      break;
  }
  return "cannot be opened";
}
}  // namespace

std::string drop_open_failure(std::string_view open_failure, FileProblem problem) {
  // The folder as the host names it: the drop path a board gave is often a
  // DOS path, and a missing folder stays as it was written.
  return std::string(open_failure) + " in " + dos_fexpand(door().drop_file_path.view()) + ": " +
         std::string(open_reason(problem));
}

std::string read_drop_text(std::string_view file_name, std::string_view open_failure) {
  DosTextFile file;
  // The name is joined straight onto the path, which must therefore already end in its separator.
  if (!file.open_read(door().drop_file_path.str() + std::string(file_name)))
    door_fatal_error(drop_open_failure(open_failure, file.problem()));
  if (!file.read_whole(drop_file_limit))
    door_fatal_error(drop_file_too_large_message(file_name));
  file.close();
  if (file.bytes().empty())
    door_fatal_error(drop_file_empty_message(file_name));
  return file.bytes();
}

std::string load_drop_text(std::string_view file_name, std::string_view notice,
                           std::string_view open_failure) {
  console_writeln(notice);
  return read_drop_text(file_name, open_failure);
}

bool node_in_range(int32_t node) {
  return node >= 0 && node <= 255;
}

void require_node_line_in_range(const std::string& text, int number) {
  DropLines lines(text);
  if (!node_in_range(text_to_int(lines.line(number))))
    door_fatal_error(invalid_node_message);
}

}  // namespace talok
