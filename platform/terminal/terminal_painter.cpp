#include "platform/terminal/terminal_painter.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/dos/cp437.h"

namespace talok {

namespace {

// The PC's colour numbers (blue is 1) to the ANSI ones (red is 1).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int bright = 8;
// A cursor move costs some six to eight bytes; a gap this short is rewritten.
constexpr int longest_rewritten_gap = 4;
// White on red: the notice is the view's, not the door's.
constexpr uint8_t notice_attribute = 0x4F;

bool blank(const Cell& cell) {
  return (cell.ch == ' ' || cell.ch == 0 || cell.ch == 0xFF) &&
         (cell.attr & attr::background_mask) == 0;
}

// Two cells that show the same: equal, or blanks on the same background
// (a row cleared in another foreground colour is no news).
bool look_alike(const Cell& a, const Cell& b) {
  const auto blank_glyph = [](uint8_t ch) { return ch == ' ' || ch == 0 || ch == 0xFF; };
  return a == b || (blank_glyph(a.ch) && blank_glyph(b.ch) &&
                    (a.attr & attr::background_mask) == (b.attr & attr::background_mask));
}

const HostDeviceClock host_clock;

// The rows the followed window is taken from: all but the status row.
constexpr int followed_last_row = screen_rows_total - 1;

}  // namespace

int window_top_for_cursor(int top, int cursor_row, uint32_t changed_rows) {
  const int last_top = followed_last_row - followed_rows + 1;
  top = std::clamp(top, 1, last_top);
  const auto changed = [changed_rows](int row) { return (changed_rows & (1u << (row - 1))) != 0; };
  // Towards the highest changed row above the window, else the lowest below.
  int wanted = top;
  for (int row = top - 1; row >= 1; --row) {
    if (changed(row))
      wanted = row;
  }
  for (int row = followed_last_row; row >= top + followed_rows && wanted == top; --row) {
    if (changed(row))
      wanted = row - followed_rows + 1;
  }
  top = wanted;
  if (cursor_row < 1 || cursor_row > followed_last_row)
    return top;
  return std::clamp(top, std::max(1, cursor_row - followed_rows + 1),
                    std::min(cursor_row, last_top));
}

int BellRate::take(int bells, TimePoint now) {
  if (bells <= 0)
    return 0;
  if (!m_started) {
    m_started = true;
    m_refilled = now;
  } else if (now > m_refilled) {
    const auto earned = (now - m_refilled) / refill;
    if (earned >= burst - m_ready) {
      m_ready = burst;  // a full burst earns nothing more while it waits
      m_refilled = now;
    } else {
      m_ready += static_cast<int>(earned);
      m_refilled += earned * refill;
    }
  }
  const int rung = std::min(bells, m_ready);
  m_ready -= rung;
  return rung;
}

TerminalPainter::TerminalPainter(TerminalCaps caps, const DeviceClock* clock)
    : m_caps(std::move(caps)), m_clock(clock != nullptr ? clock : &host_clock) {}

void TerminalPainter::set_size(int rows, int columns) {
  if (rows < 1 || columns < 1)
    return;
  if (rows == m_rows && columns == m_columns)
    return;
  m_rows = rows;
  m_columns = columns;
  m_everything = true;
  m_notice.clear();
  if (too_small() && !follows_cursor()) {
    m_notice = "Terminal " + std::to_string(columns) + "x" + std::to_string(rows) +
               " is smaller than the door's 80x25: the screen is cut off";
  }
}

int TerminalPainter::door_row(int terminal_row) const {
  if (!follows_cursor())
    return terminal_row;
  return terminal_row == m_rows ? screen_rows_total : m_top + terminal_row - 1;
}

int TerminalPainter::terminal_row(int door_row) const {
  if (!follows_cursor())
    return door_row <= visible_rows() ? door_row : 0;
  if (door_row == screen_rows_total)
    return m_rows;
  const int row = door_row - m_top + 1;
  return row >= 1 && row <= followed_rows ? row : 0;
}

Cell TerminalPainter::wanted(const TextScreen& screen, int column, int row) const {
  if (row != 1 || m_notice.empty())
    return screen.cell(column, door_row(row));
  const auto at = static_cast<std::size_t>(column - 1);
  const uint8_t ch = at < m_notice.size() ? static_cast<uint8_t>(m_notice[at]) : ' ';
  return Cell{ch, notice_attribute};
}

std::string TerminalPainter::move_to(int row, int column) const {
  return output_cap(format_cap(m_caps.cursor_address, row - 1, column - 1));
}

void TerminalPainter::set_colours(std::string& out, int foreground, int background) const {
  if (!m_caps.set_foreground.empty() && m_caps.colours >= 8) {
    int fg = ansi_colour[foreground & 7];
    if ((foreground & bright) != 0 && m_caps.colours >= 16)
      fg += bright;
    out += output_cap(format_cap(m_caps.set_foreground, fg));
    out += output_cap(format_cap(m_caps.set_background, ansi_colour[background & 7]));
  } else if (!m_caps.set_pc_foreground.empty() && m_caps.colours >= 8) {
    out += output_cap(format_cap(m_caps.set_pc_foreground, foreground & 7));
    out += output_cap(format_cap(m_caps.set_pc_background, background & 7));
  }
}

void TerminalPainter::set_attribute(std::string& out, uint8_t attribute) {
  if (m_attribute == attribute)
    return;
  m_attribute = attribute;
  const int foreground = attribute & attr::foreground_mask;
  const int background = (attribute & attr::background_mask) >> attr::background_shift;
  const bool has_colour =
      m_caps.colours >= 8 && (!m_caps.set_foreground.empty() || !m_caps.set_pc_foreground.empty());
  out += output_cap(m_caps.exit_attributes);
  // Bright colours as bold where the terminal has only eight.
  const bool bright_as_bold = !has_colour || m_caps.colours < 16 || m_caps.set_foreground.empty();
  if ((foreground & bright) != 0 && bright_as_bold)
    out += output_cap(m_caps.bold);
  if ((attribute & attr::blink) != 0)
    out += output_cap(m_caps.blink);
  if (has_colour) {
    set_colours(out, foreground, background);
  } else if (background != 0) {
    out += output_cap(m_caps.reverse);  // a monochrome terminal shows a lit background reversed
  }
}

bool TerminalPainter::short_gap_ahead(const TextScreen& screen, int row, int column) const {
  for (int gap = 0; gap < longest_rewritten_gap && column + gap <= visible_columns(); ++gap) {
    const Cell cell = wanted(screen, column + gap, row);
    const Cell& shown =
        m_shown[static_cast<std::size_t>((row - 1) * screen_columns + column + gap - 1)];
    if (cell != shown)
      return true;  // a change follows the gap
    if (cell.attr != m_attribute || (m_rows == row && m_columns == column + gap))
      return false;
  }
  return false;
}

std::string TerminalPainter::paint(const TextScreen& screen, uint32_t dirty_rows, int bells) {
  std::string out;
  if (!can_draw())
    return out;
  const int cursor_row = screen.window_top() + screen.where_y() - 1;
  const int cursor_column = screen.window_left() + screen.where_x() - 1;
  // A window that moves brings other rows of the door onto every row of the
  // terminal: each is compared with what it shows.
  bool moved = false;
  if (follows_cursor()) {
    // News out of sight is a row that looks different, not one merely
    // written again (the chat's rows cleared as they were).
    uint32_t changed = take_changed_rows(screen, m_everything ? ~0u : dirty_rows);
    if (m_everything)
      changed = 0;  // all of it is drawn anew: nothing in it is news, the cursor decides
    const int top = window_top_for_cursor(m_top, cursor_row, changed);
    moved = top != m_top;
    m_top = top;
  }
  const bool everything = m_everything;
  if (everything) {
    m_everything = false;
    m_attribute = -1;
    m_cursor_row = -1;
    m_cursor_shown = -1;
    out += output_cap(m_caps.exit_attributes);
    out += output_cap(m_caps.clear_screen, m_rows);
  }
  // Writing the bottom-right cell would scroll a terminal that wraps at once.
  const bool avoid_corner = m_caps.auto_margins && !m_caps.eat_newline_glitch &&
                            visible_rows() == m_rows && visible_columns() == m_columns;
  bool drew = false;
  for (int row = 1; row <= visible_rows(); ++row) {
    if (!everything && !moved && (dirty_rows & (1u << (door_row(row) - 1))) == 0)
      continue;
    bool in_run = false;
    for (int column = 1; column <= visible_columns(); ++column) {
      const Cell cell = wanted(screen, column, row);
      Cell& shown = m_shown[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
      if (avoid_corner && row == m_rows && column == m_columns) {
        in_run = false;
        continue;
      }
      if (!everything && cell == shown) {
        // A short gap of unchanged cells in the current attribute is cheaper
        // to write again than to move over.
        if (in_run && !short_gap_ahead(screen, row, column))
          in_run = false;
        if (!in_run)
          continue;
      }
      if (!in_run) {
        out += move_to(row, column);
        in_run = true;
      }
      set_attribute(out, cell.attr);
      append_utf8(out, cp437_to_unicode(cell.ch));
      shown = cell;
      drew = true;
    }
  }
  const int shown_row = terminal_row(cursor_row);
  const bool on_view = shown_row != 0 && cursor_column <= visible_columns();
  const int want_shown = screen.cursor_visible() && on_view ? 1 : 0;
  if (on_view && (drew || shown_row != m_cursor_row || cursor_column != m_cursor_column)) {
    out += move_to(shown_row, cursor_column);
    m_cursor_row = shown_row;
    m_cursor_column = cursor_column;
  } else if (drew) {
    m_cursor_row = -1;
  }
  if (want_shown != m_cursor_shown) {
    out += output_cap(want_shown == 1 ? m_caps.cursor_normal : m_caps.cursor_invisible);
    m_cursor_shown = want_shown;
  }
  if (bells > 0) {
    const int rung = m_bell_rate.take(bells, m_clock->now());
    for (int i = 0; i < rung; ++i) out += output_cap(m_caps.bell);
  }
  return out;
}

uint32_t TerminalPainter::take_changed_rows(const TextScreen& screen, uint32_t dirty_rows) {
  uint32_t changed = 0;
  for (int row = 1; row <= screen_rows_total; ++row) {
    if ((dirty_rows & (1u << (row - 1))) == 0)
      continue;
    for (int column = 1; column <= screen_columns; ++column) {
      Cell& seen = m_door_seen[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)];
      const Cell cell = screen.cell(column, row);
      if (!look_alike(cell, seen))
        changed |= 1u << (row - 1);
      seen = cell;
    }
  }
  return changed;
}

int TerminalPainter::lowest_used_row() const {
  for (int row = visible_rows(); row >= 1; --row) {
    for (int column = 1; column <= visible_columns(); ++column) {
      if (!blank(m_shown[static_cast<std::size_t>((row - 1) * screen_columns + column - 1)]))
        return row;
    }
  }
  return 0;
}

std::string TerminalPainter::finish() const {
  std::string out = reset_text();
  if (!can_draw())
    return out;
  // The shell's prompt comes next: on a line of its own below all of the
  // door's picture (the door's cursor may stand anywhere in it), never into
  // it. The picture is left in the terminal, with no alternate screen to
  // take it away, so that the sysop keeps the call's last screen in view and
  // in the scrollback.
  const int row = lowest_used_row();
  if (row == 0) {
    out += move_to(1, 1);  // nothing drawn: the prompt takes the first row
  } else {
    out += move_to(row, 1);
    out += "\r\n";
  }
  return out;
}

std::string TerminalPainter::reset_text() const {
  return output_cap(m_caps.exit_attributes) + output_cap(m_caps.cursor_normal);
}

}  // namespace talok
