// A set-up looked at before the first caller: the caller's line and a folder
// the door writes in, found as a call would find them, with nothing opened
// for a call, made or changed.
#pragma once

#include <string>

namespace talok {

class LineRegistry;

struct LineFinding {
  std::string what;     // the line in words: "standard input and output"
  std::string problem;  // why a call could not use it; empty when it could
};
// COM<port>'s line: the setting that stands behind it and whether it is
// there. A device is looked at (it exists, may be read and written) and not
// opened: opening a serial line raises its DTR. A connection is made only at
// the call.
LineFinding caller_line_check(const LineRegistry& lines, int port);

// Why a folder (a host path) cannot take the door's files: missing, no
// folder, or not writable for this user; empty when it can.
std::string folder_write_problem(const std::string& folder);

}  // namespace talok
