/*
 * Checks the arithmetic that warns an idle caller and then ends the call, with limits in seconds
 * and idle times in hundredths of a second. The tests fix when the warning falls due, what a look
 * at the count decides, and how long a waiting key read may sleep. The last test feeds the sleep
 * time back into the decision, so the two cannot drift apart.
 */
#include "door/inactivity.h"

#include <gtest/gtest.h>

#include <string>

namespace talok {
namespace {

TEST(InactivityCount, TheWarningIsAMinuteBeforeTheEndOrHalfWayUnderTwoMinutes) {
  struct Case {
    int32_t limit_seconds;
    int32_t warning_centiseconds;
  };
  // For 300 seconds the warning is due at (300 - 60) * 100 = 24,000. At 120 both rules give 6,000;
  // one second less takes half, 11,900 / 2 = 5,950.
  const Case cases[] = {
      {300, 24'000}, {120, 6'000}, {119, 5'950}, {86'399, 8'633'900}, {10, 500}, {11, 550}, {1, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("INACTIVITY " + std::to_string(c.limit_seconds));
    EXPECT_EQ(inactivity_warning_due(c.limit_seconds), c.warning_centiseconds);
  }
}

TEST(InactivityCount, EachLookWarnsOnceAndEndsAtTheLimit) {
  struct Case {
    const char* name;
    int32_t idle_centiseconds;
    int32_t limit_seconds;
    bool warning_shown;
    InactivityStep step;
  };
  // With a limit of 10 the warning is due at 500 and the end at 1,000. The end wins even if no
  // warning was shown, and a limit of 0 switches the count off.
  const Case cases[] = {
      {"just typed", 0, 10, false, InactivityStep::none},
      {"short of the warning", 499, 10, false, InactivityStep::none},
      {"the warning due", 500, 10, false, InactivityStep::warn},
      {"the warning up", 700, 10, true, InactivityStep::none},
      {"short of the limit", 999, 10, true, InactivityStep::none},
      {"the limit", 1'000, 10, true, InactivityStep::end},
      {"past the limit, never warned", 5'000, 10, false, InactivityStep::end},
      {"off", 8'000'000, 0, false, InactivityStep::none},
      {"the longest limit", 8'639'899, 86'399, true, InactivityStep::none},
      {"the longest limit reached", 8'639'900, 86'399, true, InactivityStep::end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inactivity_step(c.idle_centiseconds, c.limit_seconds, c.warning_shown), c.step);
  }
}

// An idle key wait sleeps until the count's next step: the step is due there
// and not a hundredth of a second before.
TEST(InactivityCount, TheNextStepComesWhereTheSleepEnds) {
  struct Case {
    const char* name;
    int32_t idle_centiseconds;
    int32_t limit_seconds;
    bool warning_shown;
    InactivityStep step;
  };
  const Case cases[] = {
      {"just typed: the warning", 0, 300, false, InactivityStep::warn},
      {"a short limit: half way", 120, 10, false, InactivityStep::warn},
      {"the warning up: the end", 24'500, 300, true, InactivityStep::end},
      {"the warning up at once: the end", 500, 10, true, InactivityStep::end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 120 idle and a limit of 10, the warning at 500 is 380 hundredths away, so 3,800 ms. Ten
    // ms less gives 499 and no step; the full time gives 500 and the warning.
    const int64_t ms = inactivity_ms_to_step(c.idle_centiseconds, c.limit_seconds, c.warning_shown);
    ASSERT_GT(ms, 0);
    const auto idle_after = [&](int64_t later_ms) {
      return static_cast<int32_t>(c.idle_centiseconds + later_ms / 10);
    };
    EXPECT_EQ(inactivity_step(idle_after(ms - 10), c.limit_seconds, c.warning_shown),
              InactivityStep::none);
    EXPECT_EQ(inactivity_step(idle_after(ms), c.limit_seconds, c.warning_shown), c.step);
    // A step that is already due gives 0, which is distinct from the -1 for a count that is
    // switched off.
    EXPECT_EQ(inactivity_ms_to_step(idle_after(ms), c.limit_seconds, c.warning_shown), 0);
  }
  EXPECT_EQ(inactivity_ms_to_step(0, 0, false), -1) << "INACTIVITY 0: no step comes";
}

}  // namespace
}  // namespace talok
