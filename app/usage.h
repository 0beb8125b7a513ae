// What talok answers without starting the door: --help and --version. A
// board's switches start with one slash and never with two dashes, so these
// two words change the meaning of no command line a board writes.
#pragma once

#include <cstdint>
#include <string>

namespace talok {

enum class InfoRequest : uint8_t { none, help, version };

// The first argument after the program's name that is exactly "--help" or
// "--version"; none when there is no such argument.
InfoRequest info_request(int argc, const char* const* argv);

// The usage: the switches, the TALOK_* variables, and where the manual and
// the README are.
std::string usage_text();
// The program's title and version, on one line.
std::string version_line();

// Writes the answer to a request to standard output before anything of the
// door is set up. Returns the exit code: 0, or 1 when standard output could
// not take the text (said on standard error).
int answer_info_request(InfoRequest request);

}  // namespace talok
