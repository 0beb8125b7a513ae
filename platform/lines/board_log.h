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
// When standard error cannot take it, the line goes to syslog instead; it
// goes to the door's own log file (LOGFILE) as well, whatever standard error
// is.
void log_to_stderr(std::string_view line);

// Where syslog lines go: the unix datagram socket TALOK_SYSLOG names, else
// /dev/log, as syslog(3) writes them (facility user, ident "talok"), so that
// "journalctl -t talok" shows them. A container without a logger inside can
// name the host's socket.
std::string syslog_socket_path();
// One line to syslog, escaped as for a file. False when no logger took it.
bool log_to_syslog(std::string_view line);
// True once a line of the board's log went to syslog because standard error
// could not take it.
bool log_went_to_syslog();

// The door's own log file (the control file's LOGFILE): opened at once,
// appended to, never followed through a symbolic link and taken only when it
// is a regular file, so that a name planted by someone else cannot turn the
// door's lines into a write elsewhere. Each line is one write, so nodes
// writing at once do not interleave. Returns the problem when the file cannot
// be used (then no file is kept), else an empty text. An empty path keeps no
// file; while an observer is set (a set-up check) the file is only looked at.
std::string log_set_file(std::string_view path);
// What log_set_file would find, with nothing created or opened for writing.
std::string log_file_problem(std::string_view path);
// One line in the door's log file, after the time and the process: as
// board_log_text gives it for a file. Nothing when there is no log file.
void log_to_file(std::string_view line);
// Started by hand at a terminal: standard error is the foreground job's
// terminal in a shell's session and no caller's line was opened, so the
// terminal is the sysop's, not a caller's.
bool log_started_by_hand();
// On the way out: when lines went to syslog and the door was started by
// hand, one line on standard error says where they went. Never on a call's
// line.
void log_tell_where_it_went();
// While set, the board's log lines reach this observer and nowhere else:
// standard error, syslog and the log file stay untouched (a set-up check).
using LogObserver = void (*)(std::string_view line);
void set_log_observer(LogObserver observer);
// The last line of the board's log (an "ERROR:" line, a run-time error, the
// carrier lost, a warning): what a call that did not end well last said.
std::string log_last_line();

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
