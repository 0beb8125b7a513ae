// Where the sysop's screen is shown: the terminal view attached to the
// terminal that TALOK_CONSOLE names, or to the terminal on standard input and
// output once the door's call shows that it is not the caller's line.
#pragma once

#include <string>

namespace talok {

// Program load: decides whether standard error may be the caller's line,
// reads TALOK_CONSOLE, installs signal handlers, the DOS and BIOS services
// and the waiting-point hooks; attaches at once to a named terminal device.
// The sysop's terminal type is TALOK_CONSOLE_TERM, else TERM.
void platform_init();
// What the door knows of its call: the sysop's own at the console (a local
// logon, or a drop file that says so), or a caller's on a COM port.
enum class CallKind { local, remote };
// The door says what its call is, as soon as it knows; saying it again (a
// local call is known before the drop file is read and again after) is
// harmless. From the host's side this decides two things:
// - whether the terminal on standard input and output is the sysop's: on a
//   local call it is, on a remote one unless COM<com_port>'s line is standard
//   input and output. If it is, the view and the local keyboard attach there,
//   unless TALOK_CONSOLE says otherwise, and the whole text screen is drawn.
// - what the console's going away (its terminal hung up) means: on a remote
//   call it is detached and the call goes on without the local screen and
//   keys, as standard error says; on a local call, and until this is said,
//   it ends the door.
void console_begin_call(CallKind kind, int com_port);
// True while a terminal view is attached.
bool console_view_attached();
// Draws what changed on the text screen; called at every waiting point.
void console_view_flush();

// What TALOK_CONSOLE says.
enum class ConsoleSetting {
  automatic,  // unset: standard input and output, once known not to be the caller's
  tty,        // the same, said outright
  none,       // never a view or local keys
  device,     // the terminal device named
};
struct ConsoleChoice {
  ConsoleSetting setting = ConsoleSetting::automatic;
  std::string device;
};
ConsoleChoice parse_console_setting(const char* value);

// Ends the view: draws the last state, leaves the cursor below it, stops the
// keyboard and restores the terminal modes found. Halt does this itself.
void console_detach();
// Tests: undoes platform_init (detaches, puts back the signal dispositions
// found, clears the waiting-point hooks), so that the next one starts over.
void platform_reset();

}  // namespace talok
