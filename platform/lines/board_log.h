// The board's log on standard error: a copy of the lines a sysop looks for
// there, kept off the caller's line, which standard error often is.
#pragma once

#include <string_view>

namespace talok {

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
void board_log_reset();

}  // namespace talok
