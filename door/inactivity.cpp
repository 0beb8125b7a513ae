// The inactivity count of the key wait. The count runs on the time of day,
// in hundredths of a second, and starts again at every key wait and at every
// key from either side, the keys the door consumes (a sysop's function key,
// Ctrl-A) included. The wait looks at it on every hundredth idle pass, just
// before it gives up a time slice, and an idle door's sleep ends at the
// count's next step, so the warning and the end come on their time.
//
// The count applies to local calls as well: the time limit does too, and a
// local session the sysop walked away from holds the node just as a caller's
// does. A sysop who wants a local session kept open sets INACTIVITY 0.
//
// The warning and the end notice go on a row of their own, below the entry
// form's question and above the chat, so that nothing the caller is typing
// is overwritten; the cursor and the colours go back exactly where they were,
// and the row what it was when the warning goes.
#include "door/inactivity.h"

#include <string>
#include <string_view>

#include "door/colour.h"
#include "door/door_call.h"
#include "door/door_output.h"
#include "platform/dos/clock.h"
#include "platform/dos/short_str.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"

namespace talok {

namespace {

constexpr int32_t seconds_per_day = 24 * 3600;
constexpr int32_t centiseconds_per_day = seconds_per_day * centiseconds_per_second;
constexpr int32_t seconds_warned_before = 60;
constexpr int32_t limit_warned_half_way = 2 * seconds_warned_before;

constexpr int warning_row = 16;
// Taken when the cursor itself is on the warning row.
constexpr int other_warning_row = 17;

constexpr std::string_view ended_text = "No key was pressed: the call has ended for inactivity.";

InactivityState& state() {
  return CallPart<InactivityState>::get();
}

int32_t centiseconds_of_day(const TimeOfDay& time) {
  return ((time.hour * 60 + time.minute) * 60 + time.second) * centiseconds_per_second +
         time.hundredths;
}

// The count stays right across midnight, when the time of day starts again.
int32_t idle_since(int32_t since) {
  const int32_t now = centiseconds_of_day(time_of_day());
  return ((now - since) % centiseconds_per_day + centiseconds_per_day) % centiseconds_per_day;
}

// Whole seconds, rounded up: the end comes at the first look past the limit,
// so a part of a second still counts as one.
int32_t seconds_left(int32_t idle_centiseconds, int32_t limit_seconds) {
  const int32_t left = limit_seconds * centiseconds_per_second - idle_centiseconds;
  return (left + centiseconds_per_second - 1) / centiseconds_per_second;
}

std::string warning_text(int32_t seconds) {
  return "No key for a while: the call ends in " + int_to_str(seconds) +
         (seconds == 1 ? " second" : " seconds") + " unless you press a key.";
}

void show_warning(int32_t seconds) {
  InactivityState& inactivity = state();
  inactivity.warning = door_show_notice(warning_row, other_warning_row, warning_text(seconds));
  inactivity.warning_shown = true;
}

// What the warning covered comes back, as the time warnings' rows do.
void take_warning_away() {
  InactivityState& inactivity = state();
  door_take_notice_away(inactivity.warning);
  inactivity.warning_shown = false;
}

// As the time limit ends a call: the notice, a line end, and a halt with
// code 0, which leaves no description file (the form was never accepted).
[[noreturn]] void end_the_call() {
  const InactivityState& inactivity = state();
  const DoorCallerPlace place = door_caller_place();
  const int row = inactivity.warning_shown   ? inactivity.warning.row
                  : place.row == warning_row ? other_warning_row
                                             : warning_row;
  door_write_notice_row(row, ended_text);
  door_set_color(place.remote_fg, place.remote_bg);
  door_writeln("");
  halt(0);
}

}  // namespace

int32_t inactivity_warning_due(int32_t limit_seconds) {
  if (limit_seconds < limit_warned_half_way)
    return limit_seconds * centiseconds_per_second / 2;
  return (limit_seconds - seconds_warned_before) * centiseconds_per_second;
}

InactivityStep inactivity_step(int32_t idle_centiseconds, int32_t limit_seconds,
                               bool warning_shown) {
  if (limit_seconds <= 0)
    return InactivityStep::none;
  if (idle_centiseconds >= limit_seconds * centiseconds_per_second)
    return InactivityStep::end;
  if (!warning_shown && idle_centiseconds >= inactivity_warning_due(limit_seconds))
    return InactivityStep::warn;
  return InactivityStep::none;
}

int64_t inactivity_ms_to_step(int32_t idle_centiseconds, int32_t limit_seconds,
                              bool warning_shown) {
  if (limit_seconds <= 0)
    return -1;
  const int32_t step = warning_shown ? limit_seconds * centiseconds_per_second
                                     : inactivity_warning_due(limit_seconds);
  return idle_centiseconds >= step ? 0 : int64_t{step - idle_centiseconds} * 10;
}

int64_t inactivity_ms_to_next_step() {
  const InactivityState& inactivity = state();
  return inactivity_ms_to_step(idle_since(inactivity.count_since), door().inactivity_seconds,
                               inactivity.warning_shown);
}

void inactivity_restart() {
  state().count_since = centiseconds_of_day(time_of_day());
  if (state().warning_shown)
    take_warning_away();
}

void inactivity_key_came() {
  if (state().warning_shown)
    take_warning_away();
}

void inactivity_check() {
  const InactivityState& inactivity = state();
  const int32_t idle = idle_since(inactivity.count_since);
  switch (inactivity_step(idle, door().inactivity_seconds, inactivity.warning_shown)) {
    case InactivityStep::none:
      return;
    case InactivityStep::warn:
      show_warning(seconds_left(idle, door().inactivity_seconds));
      return;
    case InactivityStep::end:
      end_the_call();
  }
}

}  // namespace talok
