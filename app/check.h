// talok --check: a board's set-up looked at as a call would find it, before
// the first caller, with nothing opened for the call, made or changed.
#pragma once

namespace talok {

// Reads the control file and the drop file as a call does, looks at the
// caller's line and the description's folder, prints what it found and
// every problem in the door's words, and returns 0 when a call would start,
// 1 when not. The command line is set before.
int run_check();

}  // namespace talok
