// Brings a host terminal from what it shows to what the text screen holds:
// the cells of changed rows, the cursor, the bells. It only ever sends the
// terminal's own control strings and the Unicode glyphs of cells, so nothing a
// caller typed or a file held reaches the terminal as a control.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/pc/device_clock.h"
#include "platform/pc/text_screen.h"
#include "platform/terminal/terminal_caps.h"

namespace talok {

// How often the sysop's terminal may ring: a burst of a few bells at once
// (the fatal-error pattern's two pairs), then one every quarter second. The
// door rings as many bells as the caller or a file asks for, one paint each in
// chat; the sysop hears a few a second of them, and the rest are dropped, not
// kept for later.
class BellRate {
 public:
  using TimePoint = DeviceClock::TimePoint;
  static constexpr int burst = 4;
  static constexpr std::chrono::milliseconds refill{250};

  // Of the bells asked for now, how many may ring.
  int take(int bells, TimePoint now);

 private:
  int m_ready = burst;
  TimePoint m_refilled{};  // the time the last bell counted into m_ready was earned
  bool m_started = false;
};

// A terminal of one row fewer than the text screen shows the status row on
// its last row and, above it, this many of the door's other rows: a window
// that moves with the cursor, so that the row being typed on is always seen.
inline constexpr int followed_rows = screen_rows_total - 2;
// The first of the door's rows that window shows, when it showed rows from
// top before and the cursor is now on cursor_row: the cursor's row is always
// in sight (a cursor on the status row asks for nothing), and the window
// moves only as far as brings it there, or, where the cursor leaves room,
// as far as brings in rows out of sight whose cells changed (changed_rows,
// bit 0 is row 1; those above first): a first row drawn anew, a line a
// screen file leaves at the bottom.
int window_top_for_cursor(int top, int cursor_row, uint32_t changed_rows = 0);

class TerminalPainter {
 public:
  // The bells are paced by clock (the host's steady clock when none is given;
  // it must outlive the painter).
  explicit TerminalPainter(TerminalCaps caps, const DeviceClock* clock = nullptr);

  // A terminal without cursor addressing cannot show the screen.
  bool can_draw() const { return !m_caps.cursor_address.empty(); }
  // The terminal's size; a change redraws everything at the next paint. A
  // terminal of one row short (and wide enough) follows the cursor; one
  // smaller still shows, while it stays so, a notice on its first row in
  // place of the screen's first row.
  void set_size(int rows, int columns);
  bool too_small() const { return m_rows < screen_rows_total || m_columns < screen_columns; }
  bool follows_cursor() const {
    return m_rows == screen_rows_total - 1 && m_columns >= screen_columns;
  }
  int rows() const { return m_rows; }
  int columns() const { return m_columns; }
  // The next paint clears the terminal and draws every cell.
  void invalidate() { m_everything = true; }

  // The bytes for the rows marked in dirty_rows (bit 0 is row 1), the cursor
  // and as many of the bells as BellRate lets ring; empty when the terminal
  // already shows the screen.
  std::string paint(const TextScreen& screen, uint32_t dirty_rows, int bells);
  // After the last paint: attributes off, the cursor shown and on a fresh
  // line below the lowest row the door's picture uses (scrolling the picture
  // up one row when that is the terminal's last), the picture left as it is.
  std::string finish() const;
  // Attributes off and the cursor shown, for the end after a crash.
  std::string reset_text() const;

 private:
  void set_attribute(std::string& out, uint8_t attribute);
  void set_colours(std::string& out, int foreground, int background) const;
  // From this unchanged cell, a few more unchanged cells in the current
  // attribute lead to a changed one.
  bool short_gap_ahead(const TextScreen& screen, int row, int column) const;
  // What the terminal should show at a cell of its own row: the screen's
  // cell, or the notice's on the first row of a terminal too small.
  Cell wanted(const TextScreen& screen, int column, int row) const;
  // The door's row that a row of the terminal shows, and back (0: not shown).
  int door_row(int terminal_row) const;
  int terminal_row(int door_row) const;
  // The lowest row whose shown cells are not all blank, or 0.
  int lowest_used_row() const;
  // The door's rows among dirty_rows that look different from what they
  // showed at the last paint, which is brought up to date.
  uint32_t take_changed_rows(const TextScreen& screen, uint32_t dirty_rows);
  std::string move_to(int row, int column) const;
  int visible_rows() const { return m_rows < screen_rows_total ? m_rows : screen_rows_total; }
  int visible_columns() const { return m_columns < screen_columns ? m_columns : screen_columns; }

  TerminalCaps m_caps;
  const DeviceClock* m_clock;
  BellRate m_bell_rate;
  std::string m_notice;  // CP437, for the first row while the terminal is too small
  int m_rows = screen_rows_total;
  int m_columns = screen_columns;
  bool m_everything = true;
  int m_top = 1;  // the door's row on the first row while following the cursor
  // While following the cursor: the door's cells as of the last paint, for
  // the rows out of sight too.
  std::array<Cell, screen_columns * screen_rows_total> m_door_seen{};
  std::array<Cell, screen_columns * screen_rows_total> m_shown{};  // by terminal row
  int m_attribute = -1;   // the terminal's current attribute; -1: not known
  int m_cursor_row = -1;  // the terminal's row
  int m_cursor_column = -1;
  int m_cursor_shown = -1;  // -1: not known
};

}  // namespace talok
