// The signals a board or the host sends to a door. Handlers only note the
// signal and wake the main flow; the main flow acts at its next waiting point.
#pragma once

#include <chrono>

namespace talok {

// Program load: SIGTERM, SIGINT and SIGHUP end the door at the next waiting
// point (a system call blocking in the main flow returns at once, whichever
// thread the signal reached), SIGWINCH is noted for the terminal view, SIGPIPE and SIGTSTP are
// ignored, and a crash (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT)
// restores the saved terminal modes before the signal takes its course.
// Installed before any terminal library starts, which then leaves them alone.
void signals_install();
// Tests: the dispositions found before signals_install, and nothing noted.
void signals_reset();
// A caller who has gone must not end the program by a signal: a write's
// EPIPE says it. For the whole process from the first call on (the machine's
// power-on, signals_install); signals_reset leaves it.
void signals_ignore_broken_pipe();

// A halt begins: from here on an ending signal lets a blocking system call
// go on, so that the exit chain's own calls (restoring a terminal) finish.
void signals_halting();

// The waiting point's part: SIGTERM, SIGINT, and SIGHUP unless it is the
// caller's hang-up, halt with code 0 (once).
void signal_service();

// A remote call whose caller is on standard input and output: SIGHUP is the
// caller hanging up, a lost carrier, and does not itself end the door.
void signals_set_sighup_is_caller_hangup(bool is_caller_hangup);
// A SIGHUP that is not the caller's may be the sysop's console hanging up,
// when its terminal is the controlling one: the check says whether it is and
// takes it, once. Such a SIGHUP is the console's loss, which the console
// itself answers; it does not end the door. Null: every such SIGHUP ends it.
void signals_set_console_hangup_check(bool (*check)());
// SIGHUP came while it counts as the caller's hang-up; answered from memory,
// and stays true.
bool hangup_signal_seen();
// Takes a noted SIGHUP that counts as the caller's hang-up (once).
bool take_hangup_signal();

// A door that an ending signal ends is gone within signal_end_limit of the
// signal, however the caller's line stands. The drains on the way out (the
// driver's, the FOSSIL's, the line's last flush) share the first
// signal_end_drain_limit of it, counted from the signal; the rest is for the
// end's own steps (threads stopped, terminals restored, the process's exit).
inline constexpr std::chrono::milliseconds signal_end_limit{100};
inline constexpr std::chrono::milliseconds signal_end_drain_limit{50};

// An ending signal came: SIGTERM or SIGINT, or a SIGHUP that a waiting point
// took as ending the door (neither the caller's hang-up nor the console's).
// Answered from memory, and stays true.
bool ending_on_signal();
// What is left of the drains' time after that signal, in milliseconds (0 once
// it is over); -1 while no signal is ending the door.
int signal_end_drain_ms_left();

// The terminal's size changed since the last take.
bool take_resize_signal();

}  // namespace talok
