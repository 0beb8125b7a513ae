// Where the sysop's screen is shown: the terminal view attached to the
// terminal that TALOK_CONSOLE names, or to the terminal on standard input and
// output once the door knows that it is not the caller's line.
#pragma once

#include <string>

namespace talok {

// Program load: decides whether standard error may be the caller's line,
// reads TALOK_CONSOLE, installs signal handlers, the DOS and BIOS services
// and the waiting-point hooks; attaches at once to a named terminal device.
// The sysop's terminal type is TALOK_CONSOLE_TERM, else TERM.
void platform_init();
// The door knows now that the terminal on standard input and output is not
// the caller's line (a local logon begins, the drop file made the call local,
// or the caller's port is not on standard input and output): attach the view
// and the local keyboard there, unless TALOK_CONSOLE says otherwise. Drawing
// shows the whole text screen at once.
void console_attach_local_terminal();
// The door knows now whether the call is remote. On a remote call the
// sysop's console going away (its terminal hung up) detaches it and the call
// goes on without the local screen and keys, as standard error says; on a
// local call, and until this is said, it ends the door.
void console_set_call_is_remote(bool remote);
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
