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

}  // namespace
}  // namespace talok
