/*
 * Answers requests for help or the version with text on standard output. main asks info_request
 * first and, unless the result is none, exits with what answer_info_request returns. No machine or
 * call object exists at that point, so the code here must not use app() or other state that
 * belongs to a call; its texts are put together from constants.
 */
#include "app/usage.h"

#include <cstdio>
#include <string_view>

#include "app/app_state.h"
#include "record/door_state.h"

namespace talok {

namespace {

// Arguments are compared whole and in exact case, unlike the DOS switches: --HELP is not a request
// for help.
constexpr std::string_view help_word = "--help";
// The short form every Linux user tries first.
constexpr std::string_view short_help_word = "-h";
constexpr std::string_view version_word = "--version";

// Where an installed talok keeps its README; CMake gives the folder that the
// install step uses.
constexpr std::string_view installed_doc_folder = TALOK_DOC_DIR;

// A raw string: backslashes and line breaks print as they stand, and a closing parenthesis
// followed by a double quote would end it early. It stops in the middle of a sentence, which
// usage_text completes with the folder and a full stop.
constexpr std::string_view usage_body = R"(Usage: talok [switches] [--connect HOST:PORT]
       talok --check [switches]
       talok --help | -h | --version

A BBS door for the description of an uploaded file. The board starts it for
one caller after writing the call's drop file. talok reads TALOK.CFG (current
folder first, then PATH), shows a screen file talok.an1 to talok.an9 and the
entry form, and writes the caller's description to the drop path's
TEMP\FILE_ID.<node>.

Switches, in either case (quote DOS paths in a shell: '/PC:\BBS\NODE2'):
  /B<speed>   lock the port at this speed, not the drop file's
  /C<port>    the caller's port, 1 to 4
  /E          accepted, no effect
  /L          no drop file: local logon at the keyboard
  /M<xx>      control file suffix: /M2 reads TALOK2.CFG
  /N<node>    the node number; names the drop file and FILE_ID.<node>
  /P<folder>  the drop path: the folder of the drop files
  /R          RIP graphics for a local logon
  /V          local screen off: the sysop's screen shows only a notice
  /W          a network is present (time slices through the multiplex release)
A first argument that is a plain number gives the node for a local logon.

  --check     first: look at the set-up as a call with these switches
              would find it (control file, drop file, line, TEMP), print it
              and every problem, touch nothing; exit 0 when a call would
              start, 1 when not

  --connect HOST:PORT, --connect=HOST:PORT
              the caller's line is a connection to this address, for a
              board that listens there and relays its caller raw; whatever
              port the drop file names, the call is on it (an IPv6 address
              in brackets: [::1]:23256)

Environment:
  TALOK_COM1 ... TALOK_COM4
                the caller's line behind COM1 ... COM4: a device path,
                stdio, fd:N (an inherited descriptor), or tcp:HOST:PORT (a
                connection to a board that listens); default stdio
  TALOK_CONSOLE the sysop's screen and keys: tty, a terminal device path,
                or none; by default the terminal on standard input and
                output once it is not the caller's line, and none on a
                line the door connects to
  TALOK_CONSOLE_TERM
                the sysop's terminal type; default TERM
  TALOK_DRIVE_<letter>
                the Linux folder behind a DOS drive letter; default /
  TALOK_FOSSIL  on: a FOSSIL driver is loaded (the default); off: none is
  TALOK_TELNET  on, off, or auto: telnet on a TCP socket line from a caller,
                not on a board's own relay (the default)
  TALOK_SYSLOG  the unix datagram socket syslog lines go to; default
                /dev/log
  TALOK_CHARSET the door's output: cp437, utf8, or auto: ask an ANSI
                caller's terminal (the default); UTF-8 typed is one key
                whatever it says

More in the manual page talok(1) and in README.md, found in talok's source
folder and, once installed, in )";

}  // namespace

// The first match from the left wins, wherever it stands: "--version -h" gives the version, and
// "--check --help" gives help, because main asks here before --check is looked at. A word meant as
// the value of another switch matches too.
InfoRequest info_request(int argc, const char* const* argv) {
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == help_word || argument == short_help_word)
      return InfoRequest::help;
    if (argument == version_word)
      return InfoRequest::version;
  }
  return InfoRequest::none;
}

std::string usage_text() {
  return std::string(usage_body) + std::string(installed_doc_folder) + ".\n";
}

// Uses the same version_text as the entry form and the description's trailer, so a change to it
// shows in all three.
std::string version_line() {
  return std::string(program_title) + " " + std::string(version_text) + "\n";
}

int answer_info_request(InfoRequest request) {
  // Everything but help gets the version line, none included, so the caller must sort out none
  // first; a new kind of request needs its own case here.
  const std::string text = request == InfoRequest::help ? usage_text() : version_line();
  // With an item size of 1, fwrite returns the number of bytes it took, and a smaller number than
  // the text's size means failure.
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // Output is usually buffered, so a full disk may show only at the flush although fwrite took
  // every byte. The flush stands first in the condition so that it runs even after a short write.
  if (std::fflush(stdout) != 0 || !written) {
    std::fputs("talok: cannot write to standard output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace talok
