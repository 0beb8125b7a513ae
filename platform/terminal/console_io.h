// The program's standard output and input as a DOS program had them: the
// local console (the text screen and the local keyboard), never the process's
// own standard output, which is often the caller's line.
#pragma once

#include <string>
#include <string_view>

namespace talok {

// Writes at the console cursor in the console's current colours. A bell
// rings in its place in the text: the view draws what comes before it first.
void console_write(std::string_view text);
void console_writeln(std::string_view text);
// Reads one line typed on the local keyboard, echoed on the console and
// edited with backspace, ended by Enter (not stored). A keyboard that is
// missing or reaches its end ends the program through the exit chain.
std::string console_read_line();

// Tests: forgets the console's state (and the board's log's).
void console_io_reset();

}  // namespace talok
