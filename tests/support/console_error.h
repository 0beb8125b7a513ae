// Fixtures for tests of the errors shown on the local console before the port
// is open: the exit code a step halted with, and a test whose halts throw and
// whose clock notes each pause with the console as it stood.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/console_capture.h"

namespace talok::testing {

// The exit code a step halted with; nothing when it returned.
std::optional<int> halt_code(const std::function<void()>& step);

// Starts from a fresh door record and local screen; a halt throws, and the
// run-time error reports stay off the test log.
class ConsoleErrorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The line between two pairs of bells, then the one pause of 2 seconds.
  void expect_error_shown(const std::string& line) const;

  PauseRecordingClock clock;
};

}  // namespace talok::testing
