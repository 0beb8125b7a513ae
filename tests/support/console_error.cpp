#include "tests/support/console_error.h"

#include <vector>

#include "platform/lines/board_log.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"

namespace talok::testing {

std::optional<int> halt_code(const std::function<void()>& step) {
  try {
    step();
  } catch (const Halted& halted) {
    return halted.exit_code;
  }
  return std::nullopt;
}

void ConsoleErrorTest::SetUp() {
  exit_chain_reset();
  set_halt_throws(true);
  set_stderr_is_caller_line(true);
  set_clock(&clock);
  text_screen().reset();
}

void ConsoleErrorTest::TearDown() {
  set_clock(nullptr);
  set_stderr_is_caller_line(false);
  set_halt_throws(false);
  exit_chain_reset();
}

void ConsoleErrorTest::expect_error_shown(const std::string& line) const {
  ASSERT_EQ(clock.pauses().size(), 1u);
  const PauseRecordingClock::Pause& pause = clock.pauses().front();
  EXPECT_EQ(pause.milliseconds, 2000);
  EXPECT_EQ(pause.bells_before, 4);
  // A message longer than the screen's 80 columns runs on to the next rows;
  // each row but the last was full, blanks at its end included.
  constexpr std::size_t columns = 80;
  std::string shown;
  for (std::size_t i = 0; i < pause.rows.size(); ++i) {
    shown += pause.rows[i];
    if (i + 1 < pause.rows.size() && pause.rows[i].size() < columns)
      shown.append(columns - pause.rows[i].size(), ' ');
  }
  EXPECT_EQ(shown, line);
}

}  // namespace talok::testing
