// The machine of a fuzz target, built once before the first input as the
// program builds its own in main. Every target brings it back to power-on
// with machine_reset() before it drives it, and builds a fresh call for each
// input.
#include <cstdlib>

#include "platform/pc/machine.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // A run's many error lines go nowhere, not to the host's logger.
  setenv("TALOK_SYSLOG", "/dev/null/talok-fuzz", 0);
  // Lives as long as the fuzzing process; it is never given back.
  static talok::Machine machine(talok::machine_setup_from_environment());
  talok::install_machine(&machine);
  return 0;
}
