// The tests' main: one machine for the whole run, as the program has one,
// powered on from the environment the tests start in. Each fixture that
// drives it brings it back to power-on with machine_reset(). Each test runs
// in a call of its own, as a run of the program does.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/pc/machine.h"
#include "tests/support/fresh_call.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The lines tests log while standard error is taken for the caller's go
  // nowhere, not to the host's logger.
  setenv("TALOK_SYSLOG", "/dev/null/talok-tests", 0);
  talok::Machine machine(talok::machine_setup_from_environment());
  talok::install_machine(&machine);
  talok::testing::give_each_test_a_fresh_call(machine);
  return RUN_ALL_TESTS();
}
