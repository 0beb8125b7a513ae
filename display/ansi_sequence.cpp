/*
 * Carries out one collected sequence on the text screen. The last character picks the action; the
 * cursor is read first because relative moves and the save start from it. Parameters are parsed
 * straight from the collected text by position, and anything absent falls back to 1 in cursor
 * moves. Colour sequences work in two passes: each number is applied as it is met, then the
 * colours left unsaid are settled from flags in the shared state. Bold, blink and the foreground
 * index outlive the sequence, so one sequence colours the next.
 */
#include "display/ansi_sequence.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/pc/text_colours.h"

namespace talok {

namespace {

// Added to a colour from 0 to 15, so blinking 12 is passed on as 140.
constexpr int blink_bit = 128;
constexpr int last_row = 25;
constexpr int last_column = 80;

// Indexed by ANSI colour, giving the PC colour: ANSI 1 (red) is PC 4. The bright table is the same
// order plus 8.
constexpr std::array<int, 8> pc_colour_of_ansi{0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::array<int, 8> bright_pc_colour_of_ansi{8, 12, 10, 14, 9, 13, 11, 15};

namespace sgr {
inline constexpr int reset = 0;
inline constexpr int bold = 1;
inline constexpr int clear = 2;
inline constexpr int blink = 5;
inline constexpr int fg_first = 30;
inline constexpr int fg_last = 37;
inline constexpr int bg_first = 40;
inline constexpr int bg_last = 47;
}  // namespace sgr

// Positions outside the text answer false, which lets number_at look one past its digit without a
// check of its own.
bool is_digit(const AnsiSequenceText& sequence, std::size_t position) {
  if (position < 1 || position > sequence.size())
    return false;
  const uint8_t ch = sequence.byte_at(position - 1);
  return ch >= '0' && ch <= '9';
}

// Does no checking: is_digit must have accepted the position first.
int digit_at(const AnsiSequenceText& sequence, std::size_t position) {
  return sequence.byte_at(position - 1) - '0';
}

// A number is one digit, or two when the next is a digit too; a third digit
// starts the next number. Positions count from 1, "[" being at 1.
struct Number {
  int value;
  std::size_t digits;
};

std::optional<Number> number_at(const AnsiSequenceText& sequence, std::size_t position) {
  if (!is_digit(sequence, position))
    return std::nullopt;
  if (is_digit(sequence, position + 1)) {
    return Number{digit_at(sequence, position) * 10 + digit_at(sequence, position + 1), 2};
  }
  return Number{digit_at(sequence, position), 1};
}

// "[A" has no digit at position 2 and counts as 1; "[10C" gives 10.
int count_or_one(const AnsiSequenceText& sequence) {
  const auto number = number_at(sequence, 2);
  return number ? number->value : 1;
}

int with_blink(int colour, bool blink) {
  return blink ? colour + blink_bit : colour;
}

// The row is read at position 2; one character after it (the ";") is skipped
// without being looked at, so after a three-digit row the column is read at
// the ";" and is 1.
void move_to_position(const AnsiSequenceText& sequence, TextScreen& screen) {
  const auto row_number = number_at(sequence, 2);
  const int row = row_number ? row_number->value : 1;
  // For "[5;10H" this is 2 + 1 + 1 = 4, where the 10 starts. Without a row, as in "[;5H", the
  // column is looked for at 3.
  const std::size_t column_position = row_number ? 2 + row_number->digits + 1 : 3;
  int column = 1;
  // The last position holds the final character, so "[H" (size 2) keeps column 1.
  if (column_position < sequence.size()) {
    const auto column_number = number_at(sequence, column_position);
    if (column_number)
      column = column_number->value;
  }
  screen.goto_xy(column, row);
}

void apply_attribute(AnsiLocalState& state, TextScreen& screen, int n) {
  if (n == sgr::reset) {
    // Only noted here: the default colours wait until all numbers are read, since a later one may
    // name a colour. Bold and blink go off at once, so that in "0;1;31" the 1 still counts.
    state.reset_seen = true;
    state.attr_changed = true;
    state.bold = false;
    state.blink = false;
  } else if (n == sgr::bold) {
    // Leaves attr_changed alone, so a sequence holding just 1 gets the last foreground brightened
    // at the end: index 1 becomes 12.
    state.bold = true;
  } else if (n == sgr::clear) {
    screen.clear_window();
    // Keeps "[2J" from being taken for a sequence without attributes, which would brighten the
    // foreground.
    state.attr_changed = true;
  } else if (n == sgr::blink) {
    state.blink = true;
    state.attr_changed = true;
  } else if (n >= sgr::fg_first && n <= sgr::fg_last) {
    state.attr_changed = true;
    state.fg_given = true;
    state.current_fg_index = static_cast<uint16_t>(n - sgr::fg_first);
    // Bold as it stands at this number decides the table: "1;31" gives 12, "31" without bold gives
    // 4.
    const auto& table = state.bold ? bright_pc_colour_of_ansi : pc_colour_of_ansi;
    screen.set_text_color(with_blink(table[state.current_fg_index], state.blink));
  } else if (n >= sgr::bg_first && n <= sgr::bg_last) {
    state.attr_changed = true;
    state.bg_given = true;
    screen.set_text_background(pc_colour_of_ansi[n - sgr::bg_first]);
  }
}

// "m" and "J" alike: every number in the parameters is an attribute, and what
// the sequence did not say is settled afterwards from bold, blink and the last
// foreground index.
void process_attributes(AnsiLocalState& state, TextScreen& screen) {
  const AnsiSequenceText& sequence = state.sequence;
  std::size_t position = 2;
  // Stops before the final character. In "[1;31m" the numbers are read at 2 and 4, and the ";" is
  // stepped over.
  while (position < sequence.size()) {
    if (const auto number = number_at(sequence, position)) {
      apply_attribute(state, screen, number->value);
      position += number->digits;
    } else {
      ++position;
    }
  }

  if (state.reset_seen) {
    if (!state.fg_given && !state.bg_given) {
      screen.set_text_color(colour::light_grey);
      screen.set_text_background(colour::black);
      state.current_fg_index = 7;
    }
    if (state.bg_given && !state.fg_given) {
      screen.set_text_color(colour::light_grey);
      state.current_fg_index = 7;
    }
    const int now = state.current_fg_index;
    if (state.bold && !state.fg_given)
      screen.set_text_color(bright_pc_colour_of_ansi[now]);
    if (state.blink && !state.fg_given) {
      screen.set_text_color(with_blink(pc_colour_of_ansi[now], true));
    }
    if (state.blink && state.bold && !state.fg_given) {
      screen.set_text_color(with_blink(bright_pc_colour_of_ansi[now], true));
    }
    // "0;31" names no background, so the reset's black is set here.
    if (state.fg_given && !state.bg_given)
      screen.set_text_background(colour::black);
  }
  if (!state.attr_changed) {
    screen.set_text_color(bright_pc_colour_of_ansi[state.current_fg_index]);
  }
  if (state.bold && !state.fg_given) {
    screen.set_text_color(bright_pc_colour_of_ansi[state.current_fg_index]);
  }
  // These four describe a single sequence; a leftover fg_given would stop a later bold from
  // brightening the text.
  state.reset_seen = false;
  state.attr_changed = false;
  state.fg_given = false;
  state.bg_given = false;
}

void show_as_text(const AnsiSequenceText& sequence, TextScreen& screen) {
  // The ESC is not shown, as collecting begins after it.
  screen.write(sequence.view());
  screen.write("\r\n");
}

}  // namespace

void ansi_execute_sequence(AnsiLocalState& state, TextScreen& screen) {
  const AnsiSequenceText& sequence = state.sequence;
  // Also keeps size() - 1 below from wrapping round.
  if (sequence.empty())
    return;
  const uint8_t final = sequence.byte_at(sequence.size() - 1);
  const int column = screen.where_x();
  const int row = screen.where_y();
  switch (final) {
    case 'K':
    case 'k':
      screen.clear_eol();
      break;
    case 's':
      state.saved_column = static_cast<uint16_t>(column);
      state.saved_row = static_cast<uint16_t>(row);
      break;
    case 'u':
      screen.goto_xy(state.saved_column, state.saved_row);
      break;
    case 'A': {
      const int n = count_or_one(sequence);
      // A move that would leave the screen is dropped whole, not cut short: from row 3, "[5A" does
      // nothing. The other three directions do the same at their edges.
      if (row - n >= 1)
        screen.goto_xy(column, row - n);
      break;
    }
    case 'B': {
      const int n = count_or_one(sequence);
      if (row + n <= last_row)
        screen.goto_xy(column, row + n);
      break;
    }
    case 'C': {
      const int n = count_or_one(sequence);
      if (column + n <= last_column)
        screen.goto_xy(column + n, row);
      break;
    }
    case 'D': {
      const int n = count_or_one(sequence);
      if (column - n >= 1)
        screen.goto_xy(column - n, row);
      break;
    }
    case 'H':
    case 'f':
      move_to_position(sequence, screen);
      break;
    case 'm':
    case 'J':
      process_attributes(state, screen);
      break;
    default:
      // The end of ANSI music (14), or a sequence whose final character did not
      // fit: the sysop sees the text.
      show_as_text(sequence, screen);
      break;
  }
}

}  // namespace talok
