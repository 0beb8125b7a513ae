// The PC's 80x25 colour text console as an in-memory model. It is the truth of
// what the sysop sees; the terminal view only shows it. Coordinates given to
// and read from the cursor operations are relative to the current window, as
// on the PC (the door's window always starts at column 1, row 1).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace talok {

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows_total = 25;
inline constexpr int text_mode_co80 = 3;

namespace attr {
inline constexpr uint8_t foreground_mask = 0x0F;
inline constexpr uint8_t background_mask = 0x70;
inline constexpr uint8_t blink = 0x80;
inline constexpr int background_shift = 4;
}  // namespace attr

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class TextScreen {
 public:
  TextScreen() { reset(); }

  // Blank screen in light grey on black, full window, cursor home, mode CO80.
  void reset();

  // Window in absolute 1-based coordinates; ignored when it does not fit.
  void set_window(int left, int top, int right, int bottom);
  int window_left() const { return m_left; }
  int window_top() const { return m_top; }
  int window_right() const { return m_right; }
  int window_bottom() const { return m_bottom; }

  // Moves the cursor; a position outside the window is ignored.
  void goto_xy(int column, int row);
  int where_x() const { return m_x; }
  int where_y() const { return m_y; }

  // Writes at the cursor in the current attribute: CR, LF, backspace and BEL
  // act, everything else is a glyph; wraps at the window's right edge and
  // scrolls the window at its bottom.
  void write_char(uint8_t ch) {
    // Most of what is written is a glyph with room after it on its row: a
    // screen file sends every byte here.
    if (ch > last_acting_control && m_cells_after_cursor > 0) {
      Cell& target = m_cells[m_cursor_index];
      const Cell value{ch, m_attr};
      if (!(target == value)) {
        target = value;
        m_dirty_rows |= m_cursor_row_bit;
      }
      ++m_x;
      ++m_cursor_index;
      --m_cells_after_cursor;
      return;
    }
    write_char_slowly(ch);
  }
  void write(std::string_view text);
  void clear_window();
  void clear_eol();

  // TextColor: 0 to 15, a value with bit 4 or bit 7 set adds blink.
  void set_text_color(int colour);
  // TextBackground: 0 to 7.
  void set_text_background(int colour);
  uint8_t text_attr() const { return m_attr; }
  void set_text_attr(uint8_t value) { m_attr = value; }

  int text_mode() const { return m_text_mode; }
  // Switching the mode resets the window and clears the screen, as on the PC.
  void set_text_mode(int mode);

  // Cursor shape as the video BIOS keeps it: start and end scan line; bit 5 of
  // the start line hides the cursor.
  void set_cursor_shape(uint8_t start_line, uint8_t end_line);
  uint8_t cursor_start_line() const { return m_cursor_start; }
  uint8_t cursor_end_line() const { return m_cursor_end; }
  bool cursor_visible() const { return (m_cursor_start & 0x20) == 0; }

  // Absolute 1-based cell access.
  const Cell& cell(int column, int row) const { return m_cells[index(column, row)]; }
  void put_cell(int column, int row, Cell value);

  // Change tracking for the view: one bit per row changed since the last take.
  uint32_t take_dirty_rows();
  uint32_t dirty_rows() const { return m_dirty_rows; }
  // Bells rung since the last take (each count stops at INT_MAX). How many
  // of them the sysop hears is the view's matter.
  int take_bells();
  int bells_rung() const { return m_bells_total; }

 private:
  static int index(int column, int row) { return (row - 1) * screen_columns + (column - 1); }
  // CR, the highest of the characters that act rather than show.
  static constexpr uint8_t last_acting_control = 13;
  void write_char_slowly(uint8_t ch);
  // The cursor's cell, the cells after it on its row inside the window and
  // its row's bit, kept with every move of the cursor or the window for
  // write_char's glyph.
  void place_cursor() {
    m_cursor_index = index(m_left + m_x - 1, m_top + m_y - 1);
    m_cells_after_cursor = m_right - m_left + 1 - m_x;
    m_cursor_row_bit = 1u << (m_top + m_y - 2);
  }
  // The cursor is always inside the window, and the window on the screen.
  void put_at_cursor(uint8_t ch) {
    const int row = m_top + m_y - 1;
    Cell& target = m_cells[index(m_left + m_x - 1, row)];
    const Cell value{ch, m_attr};
    if (target == value)
      return;
    target = value;
    mark_row(row);
  }
  void line_feed();
  void scroll_up();
  void mark_row(int absolute_row) { m_dirty_rows |= 1u << (absolute_row - 1); }

  std::array<Cell, screen_columns * screen_rows_total> m_cells{};
  int m_left = 1, m_top = 1, m_right = screen_columns, m_bottom = screen_rows_total;
  int m_x = 1, m_y = 1;
  int m_cursor_index = 0;
  int m_cells_after_cursor = screen_columns - 1;
  uint32_t m_cursor_row_bit = 1;
  uint8_t m_attr = 0x07;
  int m_text_mode = text_mode_co80;
  uint8_t m_cursor_start = 14, m_cursor_end = 15;
  uint32_t m_dirty_rows = 0;
  int m_bells_pending = 0;
  int m_bells_total = 0;
};

// The current machine's console.
TextScreen& text_screen();

}  // namespace talok
