// The status row on the last local row: who is on line, the program and node,
// and the time left counting down. Its update is also where the caller's time
// limit is enforced. Nothing of the row is ever sent to the caller.
#include "door/status_line.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "display/cursor.h"
#include "door/colour.h"
#include "door/door_call.h"
#include "door/door_output.h"
#include "platform/dos/clock.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"

namespace talok {

namespace {

constexpr int countdown_column = 74;
constexpr int title_centre_column = 40;
constexpr int seconds_per_hour = 3600;
constexpr int seconds_per_minute = 60;

// 179 is the vertical line of code page 437.
constexpr std::string_view help_text =
    " F1=Help Toggel \xB3 F2=Chat \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject \xB3";

// What the drawing changes on the local console and gives back afterwards.
struct SavedConsole {
  int x = 1;
  int y = 1;
  uint16_t fg = 7;
  uint16_t bg = 0;
};

// Hides the cursor, opens the window over the status row and takes the
// status colours.
SavedConsole begin_status_drawing() {
  TextScreen& screen = text_screen();
  SavedConsole saved{screen.where_x(), screen.where_y(), door().local_fg, door().local_bg};
  cursor_hide();
  screen.set_window(1, 1, screen_columns, door().screen_rows);
  local_set_fg(door().status_fg);
  local_set_bg(door().status_bg);
  return saved;
}

void end_status_drawing(const SavedConsole& saved) {
  TextScreen& screen = text_screen();
  local_set_fg(static_cast<uint8_t>(saved.fg));
  local_set_bg(static_cast<uint8_t>(saved.bg));
  screen.set_window(1, 1, screen_columns, door().screen_rows - 1);
  screen.goto_xy(saved.x, saved.y);
}

void show_cursor_unless_screen_off() {
  if (!door().local_screen_off)
    cursor_normal();
}

// Clears the status row from the column on, in the current colours.
void clear_status_from(int column) {
  TextScreen& screen = text_screen();
  screen.goto_xy(column, door().screen_rows);
  screen.clear_eol();
}

// Puts the text on the status row as glyphs: a byte of a caller's name never
// acts as a control character there, and the last column is filled without
// the wrap that would scroll the whole screen.
void put_status_text(int column, std::string_view text) {
  TextScreen& screen = text_screen();
  for (char ch : text) {
    if (column > screen_columns)
      break;
    screen.put_cell(column, door().screen_rows, Cell{static_cast<uint8_t>(ch), screen.text_attr()});
    ++column;
  }
}

std::string two_digits(int32_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

void draw_names_and_title() {
  clear_status_from(1);
  std::string names = door().user_first_name.str();
  names += ' ';
  names += door().user_last_name.view();
  put_status_text(1, names);
  std::string middle = program_title;
  middle += " - Node ";
  middle += int_to_str(door().node_number);
  put_status_text(title_centre_column - static_cast<int>(middle.size()) / 2, middle);
}

// The caller's minutes, with the sysop's changes, less the whole minutes gone.
int32_t minutes_left_after(const ElapsedTime& elapsed) {
  return int32_t{door().time_left_minutes} + door().time_adjust_minutes -
         (elapsed.hours * 60 + elapsed.minutes);
}

ElapsedTime elapsed_since_start() {
  const TimeOfDay now = time_of_day();
  return elapsed_time(now.hour, now.minute, now.second, door().start_hour, door().start_minute,
                      door().start_second);
}

// The caller is told at these minutes left, on the row the inactivity
// warning takes, and the notice stays until the next key.
constexpr std::array<int16_t, 2> warned_at_minutes{2, 1};
constexpr int notice_row = 16;
constexpr int other_notice_row = 17;
constexpr std::string_view time_up_text = "Your time is up.";

TimeWarning& warning() {
  return CallPart<TimeWarning>::get();
}

std::string minutes_left_text(int16_t minutes) {
  return "You have " + int_to_str(minutes) + (minutes == 1 ? " minute" : " minutes") + " left.";
}

// Once per threshold crossed downwards: the sysop's F7 that lifts the time
// above one again lets it warn again; an F8 past two of them warns once.
void warn_when_a_threshold_is_crossed(int16_t left) {
  TimeWarning& time_warning = warning();
  if (time_warning.warned_at != 0 && left > time_warning.warned_at)
    time_warning.warned_at = 0;
  int16_t crossed = 0;
  for (const int16_t minutes : warned_at_minutes) {
    if (left <= minutes)
      crossed = minutes;
  }
  if (crossed == 0 || left < door().time_up_threshold ||
      (time_warning.warned_at != 0 && crossed >= time_warning.warned_at))
    return;
  time_warning.warned_at = crossed;
  if (time_warning.shown) {
    door_show_notice_again(time_warning.notice, minutes_left_text(left));
  } else {
    time_warning.notice = door_show_notice(notice_row, other_notice_row, minutes_left_text(left));
    time_warning.shown = true;
  }
}

// Milliseconds until fewer than `below` minutes are left.
int64_t ms_to_fewer_minutes_than(const ElapsedTime& elapsed, int32_t hundredths, int64_t below) {
  const int64_t ending_minute =
      int64_t{door().time_left_minutes} + door().time_adjust_minutes - below + 1;
  const int64_t elapsed_seconds = int64_t{elapsed.hours} * seconds_per_hour +
                                  elapsed.minutes * seconds_per_minute + elapsed.seconds;
  const int64_t seconds_left = ending_minute * seconds_per_minute - elapsed_seconds;
  if (seconds_left <= 0)
    return 0;
  return seconds_left * 1000 - int64_t{hundredths} * 10;
}

}  // namespace

ElapsedTime elapsed_time(int32_t hour, int32_t minute, int32_t second, int32_t start_hour,
                         int32_t start_minute, int32_t start_second) {
  if (hour < start_hour)
    hour += 24;  // midnight has passed
  int32_t d = (hour * seconds_per_hour + minute * seconds_per_minute + second) -
              (start_hour * seconds_per_hour + start_minute * seconds_per_minute + start_second);
  ElapsedTime elapsed;
  elapsed.hours = d >= seconds_per_hour ? d / seconds_per_hour : 0;
  d -= (d / seconds_per_hour) * seconds_per_hour;
  elapsed.minutes = d >= seconds_per_minute ? d / seconds_per_minute : 0;
  d -= (d / seconds_per_minute) * seconds_per_minute;
  elapsed.seconds = d;
  return elapsed;
}

// Whole elapsed minutes count; the seconds of the current minute do not.
int16_t minutes_left() {
  const int32_t left = minutes_left_after(elapsed_since_start());
  // Held within the 16-bit range, so that a large balance never wraps round
  // to a negative one that would end the call.
  return static_cast<int16_t>(std::clamp<int32_t>(left, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

int64_t ms_to_time_up(const ElapsedTime& elapsed, int32_t hundredths) {
  // The call ends once minutes_left() falls below the threshold: at the first
  // whole elapsed minute past the caller's minutes less the threshold.
  return ms_to_fewer_minutes_than(elapsed, hundredths, door().time_up_threshold);
}

int64_t ms_to_time_step(const ElapsedTime& elapsed, int32_t hundredths) {
  int64_t step = ms_to_time_up(elapsed, hundredths);
  const int16_t warned_at = warning().warned_at;
  for (const int16_t minutes : warned_at_minutes) {
    if (warned_at != 0 && minutes >= warned_at)
      continue;
    const int64_t ms = ms_to_fewer_minutes_than(elapsed, hundredths, minutes + 1);
    if (ms > 0)
      step = std::min(step, ms);
  }
  return step;
}

int64_t ms_to_time_up_now() {
  const TimeOfDay now = time_of_day();
  return ms_to_time_up(elapsed_time(now.hour, now.minute, now.second, door().start_hour,
                                    door().start_minute, door().start_second),
                       now.hundredths);
}

int64_t ms_to_time_step_now() {
  const TimeOfDay now = time_of_day();
  return ms_to_time_step(elapsed_time(now.hour, now.minute, now.second, door().start_hour,
                                      door().start_minute, door().start_second),
                         now.hundredths);
}

// Both screens say so on the notice row, then the caller gets a line end and
// the door ends with code 0, as for any call that ends at the time limit.
[[noreturn]] void end_at_time_up() {
  cursor_normal();
  TimeWarning& time_warning = warning();
  const uint8_t caller_fg = door().remote_fg;
  const uint8_t caller_bg = door().remote_bg;
  if (time_warning.shown) {
    door_show_notice_again(time_warning.notice, time_up_text);
  } else {
    time_warning.notice = door_show_notice(notice_row, other_notice_row, time_up_text);
  }
  door_goto_xy(static_cast<int>(time_up_text.size()) + 1, time_warning.notice.row);
  door_set_color(caller_fg, caller_bg);
  door_writeln("");
  halt(0);
}

void time_limit_check() {
  const int16_t left = minutes_left();
  if (left < door().time_up_threshold)
    end_at_time_up();
  warn_when_a_threshold_is_crossed(left);
}

void time_warning_key_came() {
  TimeWarning& time_warning = warning();
  if (!time_warning.shown)
    return;
  door_take_notice_away(time_warning.notice);
  time_warning.shown = false;
}

void status_line_update() {
  const SavedConsole saved = begin_status_drawing();
  if (door().status_redraw) {
    draw_names_and_title();
    door().status_redraw = false;
  }
  const ElapsedTime elapsed = elapsed_since_start();

  if (minutes_left() < door().time_up_threshold) {
    // The console is given back first, so that the line end lands in the
    // door's window where the caller's cursor is, not on the status row.
    end_status_drawing(saved);
    end_at_time_up();
  }

  // The minute under way is shown as seconds counting down from 60.
  int32_t mm = minutes_left_after(elapsed) - 1;
  int32_t ss = seconds_per_minute - elapsed.seconds;
  if (ss == seconds_per_minute) {
    ++mm;
    ss = 0;
  }
  clear_status_from(countdown_column);
  put_status_text(countdown_column, std::to_string(mm) + ":" + two_digits(ss));

  end_status_drawing(saved);
  show_cursor_unless_screen_off();
  warn_when_a_threshold_is_crossed(minutes_left());
}

// The first press puts the help up and it stays, the countdown going on
// beside it; the second writes it once more and asks the next update for the
// normal row.
void status_help_toggle() {
  const SavedConsole saved = begin_status_drawing();
  clear_status_from(1);
  put_status_text(1, help_text);
  end_status_drawing(saved);
  show_cursor_unless_screen_off();
  if (!door().status_help_shown) {
    door().status_help_shown = true;
  } else {
    door().status_redraw = true;
    door().status_help_shown = false;
  }
}

}  // namespace talok
