// Every test runs in a call of its own, built fresh before it starts. A test
// whose cases must each start as a new call does asks for a fresh one.
#pragma once

namespace talok {
class Machine;
}

namespace talok::testing {

// From main: a fresh call before each test, on this machine.
void give_each_test_a_fresh_call(Machine& machine);
// The running test's call replaced by a fresh one. Not while a call built
// inside it (a ScriptedPc's) is in place.
void fresh_call();

}  // namespace talok::testing
