// The status row on the last local row, and the caller's time limit.
#pragma once

#include <cstdint>

namespace talok {

struct ElapsedTime {
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
};

ElapsedTime elapsed_time(int32_t hour, int32_t minute, int32_t second, int32_t start_hour,
                         int32_t start_minute, int32_t start_second);
int16_t minutes_left();
// Milliseconds from an elapsed time (and the hundredths of its second under
// way) to the moment the time limit ends the call; 0 once it has come.
int64_t ms_to_time_up(const ElapsedTime& elapsed, int32_t hundredths);
// The same from now.
int64_t ms_to_time_up_now();
// To the time limit's next step: the end or a warning not yet given.
int64_t ms_to_time_step(const ElapsedTime& elapsed, int32_t hundredths);
int64_t ms_to_time_step_now();
void status_line_update();
// The time limit alone, for a door whose status row is off: the time-up end
// when the caller's time is up, without drawing anything.
void time_limit_check();
[[noreturn]] void end_at_time_up();
// A key from either side takes the time warning away, the row put back.
void time_warning_key_came();
void status_help_toggle();

}  // namespace talok
