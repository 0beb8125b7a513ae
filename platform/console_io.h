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

// A copy for the board's log on standard error, when standard error is not the
// caller's line: error lines, run-time error reports, the carrier-dropped line
// and the FOSSIL warning.
void log_to_stderr(std::string_view line);
// Tells the log whether standard error is the caller's line (then nothing is
// copied there).
void set_stderr_is_caller_line(bool is_caller_line);
// The caller's line is standard input and output: nothing is copied while
// standard error is the same terminal, pipe or socket as either of them.
void set_caller_line_on_stdio(bool on_stdio);
// Nothing is copied while standard error is the same terminal, pipe or socket
// as this descriptor (the caller's line on an inherited descriptor, the
// terminal the console view draws on). Taken as the descriptor is now.
void log_avoid_descriptor(int fd);
// Tests: forgets what the log was told.
void console_io_reset();

}  // namespace talok
