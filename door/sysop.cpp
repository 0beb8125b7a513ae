// The sysop's function keys and the split-screen chat in rows 19 to 24. The
// chat reads its keys through the door's key wait, so the other function keys
// stay active inside it. At its end the rows show again what they held, and
// the caller's cursor and colours are where they were.
#include "door/sysop.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "door/colour.h"
#include "door/door_call.h"
#include "door/door_output.h"
#include "door/key_input.h"
#include "door/multitasker.h"
#include "door/status_line.h"
#include "platform/dos/clock.h"
#include "platform/dos/key_codes.h"
#include "platform/dos/short_str.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"

namespace talok {

namespace {

constexpr int chat_banner_row = 19;
constexpr int chat_first_row = 20;
constexpr int upper_half_last_row = 21;
constexpr int lower_half_first_row = 22;
constexpr int chat_last_row = 24;
constexpr int wrap_after_column = 75;
constexpr int minutes_per_press = 5;
constexpr int farewell_pause_ms = 500;

// 175 of code page 437 starts every row begun by Enter.
constexpr std::string_view row_marker = "\xAF";
constexpr std::string_view chat_banner = " The SYSOP wants to chat with you.       [ESC] to exit.";
constexpr std::string_view farewell =
    "The SYSOP has terminated the game and is returning you to the BBS!";

enum class Side { caller, sysop };

SysopState& state() {
  return CallPart<SysopState>::get();
}

// The chat reads the local console's cursor, which follows the caller's
// while the local screen is on.
int cursor_row() {
  return text_screen().where_y();
}
int cursor_column() {
  return text_screen().where_x();
}

void write_key(uint8_t ch) {
  door_write(std::string(1, static_cast<char>(ch)));
}

void adjust_time(int minutes) {
  const int adjusted = door().time_adjust_minutes + minutes;
  door().time_adjust_minutes = static_cast<int16_t>(std::clamp<int>(
      adjusted, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

}  // namespace

uint8_t sysop_function(uint8_t number) {
  switch (number) {
    case 1:
      status_help_toggle();
      return 0;
    case 2:
      if (door().in_chat)
        return 0;
      door().in_chat = true;
      sysop_chat();
      door().in_chat = false;
      state().chat_ended = true;
      return key::ctrl_c;
    case 7:
      adjust_time(minutes_per_press);
      return 0;
    case 8:
      adjust_time(-minutes_per_press);
      return 0;
    case 10:
      sysop_eject();
      halt(0);
    default:
      return 0;
  }
}

bool sysop_chat_ended() {
  const bool ended = state().chat_ended;
  state().chat_ended = false;
  return ended;
}

void sysop_eject() {
  door_writeln("");
  door_writeln("");
  door_set_color(colour::white, colour::black);
  door_write(farewell);
  give_time_slice();
  delay_ms(farewell_pause_ms);
  give_time_slice();
}

void clear_rows(int column, int first_row, int last_row) {
  for (int row = first_row; row <= last_row; ++row) {
    door_goto_xy(column, row);
    door_clear_eol();
  }
}

void chat_newline(bool wrap) {
  if (cursor_row() == chat_last_row) {
    clear_rows(1, chat_banner_row, upper_half_last_row);
    door_goto_xy(1, chat_banner_row);
    door_write(row_marker);
  } else if (wrap) {
    door_writeln("");
  }
  if (cursor_row() == lower_half_first_row) {
    clear_rows(1, lower_half_first_row, chat_last_row);
    door_goto_xy(1, lower_half_first_row);
  }
}

void sysop_chat() {
  // Where the caller was and what the chat draws over, given back at ESC.
  const DoorCallerPlace place = door_caller_place();
  const CoveredRows covered = door_cover_rows(chat_banner_row, chat_last_row);
  door_goto_xy(1, chat_banner_row);
  door_set_color(colour::black, colour::brown);
  door_write(chat_banner);
  door_clear_eol();
  door_set_color(colour::light_grey, colour::black);
  clear_rows(1, chat_first_row, chat_last_row);
  door_goto_xy(1, chat_first_row);
  door_write(row_marker);
  door_set_fg(colour::light_cyan);

  Side previous_side = Side::sysop;
  int wrap_column = 0;  // 0: no blank typed on this row yet
  ShortStr<255> word;   // typed since the last blank
  uint8_t k = 0;
  do {
    k = door_read_key();
    // Rows drawn again at once want no ESC echoed before them: on the
    // caller's terminal it would run into the redraw's first sequence.
    if (k == key::esc && door_rows_redrawn())
      break;
    const Side side = door().last_key_remote ? Side::caller : Side::sysop;
    if (side != previous_side) {
      door_set_fg(side == Side::caller ? colour::yellow : colour::light_cyan);
      previous_side = side;
    }
    write_key(k);

    if (k == key::backspace) {
      door_write(" \b");  // completes an erasing backspace
      word.pop_back();
    } else if (k == key::enter) {
      // The echoed CR has already brought the cursor back to column 1.
      if (cursor_row() == chat_last_row) {
        chat_newline(false);
      } else {
        door_write("\n");
        if (cursor_row() == lower_half_first_row)
          chat_newline(false);
        door_write(row_marker);
      }
      wrap_column = 0;
      word.clear();
    } else if (k == key::space) {
      wrap_column = cursor_column();
      word.clear();
    } else {
      word.push_back(static_cast<char>(k));
    }

    if (cursor_column() > wrap_after_column) {
      if (wrap_column == 0) {
        chat_newline(true);
      } else {
        // Counted once: with the local screen off the local cursor only moves
        // right, and a loop that watched it would never end.
        for (int n = cursor_column() - wrap_column; n > 0; --n) door_write("\b \b");
        chat_newline(true);
        door_write(word);
        // The word now opens the new row, which has no blank on it yet: a
        // word run on past the edge again moves on without being retyped
        // over what the row above still shows.
        wrap_column = 0;
      }
    }
  } while (k != key::esc);

  if (door_put_rows_back(covered, place))
    return;
  // Nothing to redraw from: the rows are left blank.
  door_set_color(colour::light_grey, colour::black);
  clear_rows(1, chat_banner_row, chat_last_row);
}

}  // namespace talok
