// The one way the door reports a fault it cannot go on from: two bells, an
// "ERROR: " line on the console (and on standard error), two bells, a pause
// of two seconds so the sysop can read it, and, for a fatal fault, a halt
// with exit code 1, so that the board, systemd or inetd that started the door
// sees it failed. The control file, the drop files and the application all
// report through here.
#pragma once

#include <string_view>

namespace talok {

// The bells, the error line and the pause; the caller decides what follows.
void config_error(std::string_view message);
// The exit code of every fatal configuration or drop-file error; orderly ends
// use 0 and run-time errors their DOS code.
inline constexpr int fatal_error_exit_code = 1;

// config_error, then halt(fatal_error_exit_code).
[[noreturn]] void door_fatal_error(std::string_view message);

}  // namespace talok
