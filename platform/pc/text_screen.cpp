/*
 * Runs an 80x25 character screen held as an array of cells, with a window and a window-relative
 * cursor. Glyphs, clears and scrolls store cells only where they differ and set the row's dirty
 * bit, which the view collects with take_dirty_rows. Code that changes the window or cursor must
 * call place_cursor afterwards, because the inline write_char relies on the position it caches.
 */
#include "platform/pc/text_screen.h"

#include <limits>

#include "platform/pc/machine.h"

namespace talok {

namespace {
constexpr uint8_t char_bel = 7;
constexpr uint8_t char_bs = 8;
constexpr uint8_t char_lf = 10;
constexpr uint8_t char_cr = 13;
// Bit 0 is row 1 and bit 24 is row 25, so this is 0x1FFFFFF.
constexpr uint32_t all_rows = (1u << screen_rows_total) - 1;

// A count of bells stops at its top: a door left with no view to take them
// may be sent bells for as long as it runs.
void count_bell(int& count) {
  if (count < std::numeric_limits<int>::max())
    ++count;
}
}  // namespace

TextScreen& text_screen() {
  return machine().screen();
}

void TextScreen::reset() {
  m_cells.fill(Cell{});
  m_left = 1;
  m_top = 1;
  m_right = screen_columns;
  m_bottom = screen_rows_total;
  m_x = 1;
  m_y = 1;
  place_cursor();
  m_attr = 0x07;
  m_text_mode = text_mode_co80;
  m_cursor_start = 14;
  m_cursor_end = 15;
  // The fill above bypasses put_cell, so the rows must be marked here.
  m_dirty_rows = all_rows;
  m_bells_pending = 0;
  m_bells_total = 0;
}

void TextScreen::set_window(int left, int top, int right, int bottom) {
  // A refused window leaves the old window and cursor as they were.
  if (left < 1 || top < 1 || right > screen_columns || bottom > screen_rows_total || left > right ||
      top > bottom) {
    return;
  }
  m_left = left;
  m_top = top;
  m_right = right;
  m_bottom = bottom;
  m_x = 1;
  m_y = 1;
  place_cursor();
}

void TextScreen::goto_xy(int column, int row) {
  if (column < 1 || row < 1 || column > m_right - m_left + 1 || row > m_bottom - m_top + 1) {
    return;
  }
  m_x = column;
  m_y = row;
  place_cursor();
}

void TextScreen::put_cell(int column, int row, Cell value) {
  if (column < 1 || row < 1 || column > screen_columns || row > screen_rows_total)
    return;
  Cell& target = m_cells[index(column, row)];
  if (target == value)
    return;
  target = value;
  mark_row(row);
}

void TextScreen::scroll_up() {
  for (int row = m_top; row < m_bottom; ++row) {
    for (int column = m_left; column <= m_right; ++column) {
      // Going downwards, each row is read before it is overwritten.
      put_cell(column, row, cell(column, row + 1));
    }
  }
  for (int column = m_left; column <= m_right; ++column) {
    put_cell(column, m_bottom, Cell{' ', m_attr});
  }
}

void TextScreen::line_feed() {
  if (m_y < m_bottom - m_top + 1) {
    ++m_y;
    place_cursor();
  } else {
    // The cursor stays on the bottom row, in its column.
    scroll_up();
  }
}

void TextScreen::write_char_slowly(uint8_t ch) {
  // write_char sends only codes up to this one, and glyphs in the window's last column, here; an
  // acting code above CR would be drawn as a glyph.
  static_assert(char_cr == last_acting_control);
  switch (ch) {
    case char_bel:
      count_bell(m_bells_pending);
      count_bell(m_bells_total);
      return;
    case char_bs:
      if (m_x > 1)
        --m_x;
      place_cursor();
      return;
    case char_lf:
      line_feed();
      return;
    case char_cr:
      m_x = 1;
      place_cursor();
      return;
    default:
      break;
  }
  put_at_cursor(ch);
  if (m_x < m_right - m_left + 1) {
    ++m_x;
  } else {
    m_x = 1;
    line_feed();
  }
  // A scroll in line_feed does not place the cursor, so the return to column 1 is cached here.
  place_cursor();
}

void TextScreen::write(std::string_view text) {
  for (char ch : text) write_char(static_cast<uint8_t>(ch));
}

void TextScreen::clear_window() {
  for (int row = m_top; row <= m_bottom; ++row) {
    for (int column = m_left; column <= m_right; ++column) {
      put_cell(column, row, Cell{' ', m_attr});
    }
  }
  m_x = 1;
  m_y = 1;
  place_cursor();
}

void TextScreen::clear_eol() {
  // Window row 1 is screen row m_top, hence the minus one.
  const int row = m_top + m_y - 1;
  for (int column = m_left + m_x - 1; column <= m_right; ++column) {
    put_cell(column, row, Cell{' ', m_attr});
  }
}

void TextScreen::set_text_color(int colour) {
  // The mask drops the old blink bit: attribute 0x17 with colour 0x1C gives 0x1C, then 0x9C with
  // blink.
  uint8_t value = static_cast<uint8_t>((m_attr & attr::background_mask) | (colour & 0x0F));
  if ((colour & 0x10) != 0 || (colour & 0x80) != 0)
    value |= attr::blink;
  m_attr = value;
}

void TextScreen::set_text_background(int colour) {
  m_attr = static_cast<uint8_t>((m_attr & (attr::foreground_mask | attr::blink)) |
                                ((colour & 0x07) << attr::background_shift));
}

void TextScreen::set_text_mode(int mode) {
  m_text_mode = mode;
  m_left = 1;
  m_top = 1;
  m_right = screen_columns;
  m_bottom = screen_rows_total;
  m_attr = 0x07;
  // Clears with the window and attribute just set, so those must come first.
  clear_window();
}

void TextScreen::set_cursor_shape(uint8_t start_line, uint8_t end_line) {
  if (start_line == m_cursor_start && end_line == m_cursor_end)
    return;
  m_cursor_start = start_line;
  m_cursor_end = end_line;
  m_dirty_rows |= 1u;  // the view re-checks the cursor on any change
}

uint32_t TextScreen::take_dirty_rows() {
  const uint32_t rows = m_dirty_rows;
  m_dirty_rows = 0;
  return rows;
}

int TextScreen::take_bells() {
  // Only the pending count is taken; the total runs on until reset.
  const int bells = m_bells_pending;
  m_bells_pending = 0;
  return bells;
}

}  // namespace talok
