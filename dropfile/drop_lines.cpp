#include "dropfile/drop_lines.h"

#include "door/door_state.h"
#include "dropfile/drop_file.h"
#include "platform/console_io.h"

namespace talok {

std::string DropLines::line(int number) {
  std::string text;
  while (m_lines_read < number) {
    text = m_lines.next_line().str();
    ++m_lines_read;
  }
  return text;
}

std::string load_drop_text(std::string_view file_name, std::string_view notice,
                           std::string_view open_failure) {
  console_writeln(notice);
  DosTextFile file;
  if (!file.open_read(door.drop_file_path.str() + std::string(file_name))) {
    door_fatal_error(open_failure);
  }
  std::string text = file.bytes();
  file.close();
  return text;
}

}  // namespace talok
