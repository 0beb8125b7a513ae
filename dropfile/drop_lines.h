// What the text drop-file readers share: reading a board's file by line
// number, the caller's name, the port of a COMn line, the node's range, and
// opening a file with its notice and its open-failure message. A number goes
// into its field through text_to_field (dropfile/drop_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"
#include "record/door_state.h"

namespace talok {

// The lines of a drop file, asked for by number (from 1) in rising order;
// the lines in between are skipped, lines past the end are empty.
class DropLines {
 public:
  explicit DropLines(std::string text) : m_lines(std::move(text)) {}
  std::string line(int number);

 private:
  DosTextLines m_lines;
  int m_lines_read = 0;
};

// The caller's names from one text, split at its first blank as
// split_full_name splits it.
void set_caller_name(DoorState& state, std::string_view full_name);

// A port written as in COM2: its fourth character alone is the number, so
// COM12 gives 1; a line shorter than four characters gives 0.
uint8_t com_name_port(std::string_view line);

// A node number is one of a machine's, 0 to 255. One outside, held at 255 or
// cut to its low bits, would name another node's files: the door ends with
// the fatal-error pattern before anything is written.
inline constexpr std::string_view invalid_node_message = "Invalid node number";
bool node_in_range(int32_t node);
// Ends the door when line number holds a node outside 0 to 255.
void require_node_line_in_range(const std::string& text, int number);

// No drop file is larger: one that is does not count as one.
inline constexpr std::size_t drop_file_limit = 64 * 1024;

// What is wrong with a drop file that opened but cannot be read as one.
std::string drop_file_too_large_message(std::string_view file_name);
std::string drop_file_empty_message(std::string_view file_name);

// Opens drop_file_path + name and gives its bytes. A file that cannot be
// opened, or is no regular file, ends the door with the open-failure message;
// one larger than drop_file_limit, or empty, ends it with a message saying so.
std::string read_drop_text(std::string_view file_name, std::string_view open_failure);
// A drop file's open failure with the folder searched and the reason:
// "Can't open DORINFO1.DEF in /srv/bbs/node1: No such file or directory".
std::string drop_open_failure(std::string_view open_failure, FileProblem problem);
// Writes the file's notice on the local console, then read_drop_text.
std::string load_drop_text(std::string_view file_name, std::string_view notice,
                           std::string_view open_failure);

}  // namespace talok
