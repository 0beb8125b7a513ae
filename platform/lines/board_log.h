// The board's log on standard error: a copy of the lines a sysop looks for
// there, kept off the caller's line, which standard error often is.
#pragma once

#include <string>
#include <string_view>

namespace talok {

// A copy for the board's log on standard error, when standard error is not the
// caller's line: error lines, run-time error reports, the carrier-dropped line
// and the FOSSIL warning. Written as board_log_text gives it, for a terminal
// when standard error is one, else for a file, and ended with a line feed.
void log_to_stderr(std::string_view line);

// Where the log's text goes: a terminal, which shows the glyphs of code page
// 437, or a file, pipe or socket, which is read later with tools that take it
// as UTF-8.
enum class LogTarget { terminal, file };
// A line may quote a name or a path from a file, so only printable text
// reaches the log: every control (C0, DEL and, for a file, C1 and the marks
// and separators that reorder or break a line), and for a file every byte
// that is not part of well-formed UTF-8, is shown as \xNN of its bytes, in
// capitals; so is a backslash before an "x", so that every "\x" in the log is
// such an escape and a DOS path reads as it is. A terminal gets each byte
// from 80h up as its glyph; a file keeps well-formed UTF-8 as it is.
std::string board_log_text(std::string_view line, LogTarget target);
// Tells the log, before the call's line is known, whether standard error may
// be the caller's line (then nothing is copied there); forgets the lines
// opened so far.
void set_stderr_is_caller_line(bool is_caller_line);
// The caller's line is standard input and output: nothing is copied while
// standard error is the same terminal, pipe or socket as either of them.
void set_caller_line_on_stdio(bool on_stdio);
// The call's line is open on these descriptors: from now on standard error
// takes the copy unless it is the same terminal, pipe or socket as a line
// opened so, whatever was judged before the line was known.
void log_caller_line_opened(int in_fd, int out_fd);
// Nothing is copied while standard error is the same terminal as this
// descriptor (the terminal the console view draws on, which shows each line
// itself). Taken as the descriptor is now.
void log_avoid_descriptor(int fd);
// Tests: forgets what the log was told.
void board_log_reset();

}  // namespace talok
