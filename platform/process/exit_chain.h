// The exit-procedure chain and halt of the program's run time. One procedure
// pointer is called when the program ends; a procedure that joins the chain
// saves the pointer it finds, installs itself, and puts the saved one back when
// it runs, and the chain then goes on with that one.
#pragma once

#include <functional>
#include <string_view>

namespace talok {

using ExitProc = void (*)();

ExitProc exit_proc();
void set_exit_proc(ExitProc procedure);

// Runs the chain once, then the platform's own shutdown (threads stopped,
// every changed terminal restored), then ends the process with the code.
[[noreturn]] void halt(int exit_code);
// The exit code of the halt under way, for the procedures of the chain.
int halt_exit_code();
// Reports a run-time error on the console and standard error
// ("Runtime error <code>."), then halts with the code as exit code. The
// detail, when given, is the report's second line: the file and the reason
// in words ("Writing /srv/bbs/node1/TEMP/FILE_ID.1: the disk is full"), as a
// bare number tells the sysop nothing of what to mend.
[[noreturn]] void run_error(int code, std::string_view detail = {});
// Shows a run-time error's report; the platform's start sets one that writes
// it on the console and the board's log. Without one the code alone ends the
// program. Kept by exit_chain_reset: it is wiring, not state.
using ErrorReporter = void (*)(std::string_view report);
void set_run_error_reporter(ErrorReporter reporter);

// Run-time error codes used by the door.
namespace runtime_error {
inline constexpr int file_not_found = 2;
inline constexpr int path_not_found = 3;
inline constexpr int access_denied = 5;
inline constexpr int disk_read_error = 100;
inline constexpr int disk_write_error = 101;
inline constexpr int heap_overflow = 203;
}  // namespace runtime_error

// Platform shutdown steps (restore a terminal, stop a thread), run after the
// exit chain, last added first. Each runs once.
void add_shutdown_step(std::function<void()> step);
// Runs the shutdown steps now (the halt does this itself).
void run_shutdown_steps();

// Tests: instead of ending the process, halt runs the chain and the shutdown
// steps and then throws Halted.
struct Halted {
  int exit_code;
};
void set_halt_throws(bool throws);
// Clears the chain and the shutdown steps.
void exit_chain_reset();

}  // namespace talok
