/*
 * Replays door output on a grid of cells while tracking cursor and colours. Each byte passes
 * through a three-state parser in feed: text goes to put, which draws it or acts on a control
 * character, while the bytes after ESC "[" gather in m_parameters until a final byte hands them to
 * perform. The parser's state and parameters are members, so they outlast a call to feed. Erasing,
 * scrolling and drawing use the background set by the latest colour sequence.
 */
#include "tests/support/caller_terminal.h"

#include <algorithm>
#include <cctype>

namespace talok {

namespace {
constexpr uint8_t esc = 27;
constexpr uint8_t bel = 7;
constexpr uint8_t bs = 8;
constexpr uint8_t tab = 9;
constexpr uint8_t lf = 10;
constexpr uint8_t cr = 13;

// ANSI colour index to PC colour and back: red and blue trade places.
constexpr std::array<uint8_t, 8> ansi_to_pc{0, 4, 2, 6, 1, 5, 3, 7};

// Digits and ";" lie below this range and so count as parameters. The "[" that opens a sequence is
// 0x5B, inside the range, so it must be stepped over before this test is applied.
bool is_final_byte(uint8_t ch) {
  return ch >= 0x40 && ch <= 0x7E;
}
}  // namespace

void CallerTerminal::reset() {
  m_cells.fill(CallerCell{});
  m_column = m_row = 1;
  m_saved_column = m_saved_row = 1;
  m_fg = 7;
  m_bg = 0;
  m_bold = m_blink = false;
  m_bells = 0;
  m_state = ParseState::text;
  m_parameters.clear();
  m_sgr.clear();
}

CallerCell& CallerTerminal::at(int column, int row) {
  // Column 80 of row 25 gives 24 * 80 + 79 = 1999, the last of the 2000 cells. Nothing is checked
  // here, so both arguments must already be in range.
  return m_cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
}

const CallerCell& CallerTerminal::cell(int column, int row) const {
  return m_cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
}

uint8_t CallerTerminal::current_fg() const {
  // Bold and blink are kept apart from m_fg so that a later colour choice does not lose them:
  // "1;31" and "31;1" both give 4 + 8 = 12.
  return static_cast<uint8_t>(m_fg + (m_bold ? 8 : 0) + (m_blink ? 16 : 0));
}

void CallerTerminal::feed(std::string_view bytes) {
  for (char byte : bytes) {
    const auto ch = static_cast<uint8_t>(byte);
    switch (m_state) {
      case ParseState::text:
        if (ch == esc) {
          m_state = ParseState::escape;
        } else {
          put(ch);
        }
        break;
      case ParseState::escape:
        if (ch == '[') {
          m_state = ParseState::csi;
          m_parameters.clear();
        } else {
          // ESC before anything but "[" is dropped together with that byte; neither is drawn.
          m_state = ParseState::text;
        }
        break;
      case ParseState::csi:
        if (is_final_byte(ch)) {
          perform(static_cast<char>(ch));
          m_state = ParseState::text;
        } else {
          m_parameters.push_back(static_cast<char>(ch));
        }
        break;
    }
  }
}

void CallerTerminal::line_feed() {
  if (m_row < rows) {
    ++m_row;
    return;
  }
  // Rows are copied from the top down, so each one is read before it is overwritten. The cursor
  // stays on the bottom row, and its column is kept.
  for (int row = 1; row < rows; ++row) {
    for (int column = 1; column <= columns; ++column) at(column, row) = cell(column, row + 1);
  }
  for (int column = 1; column <= columns; ++column) at(column, rows) = CallerCell{' ', 7, m_bg};
}

// Control characters act as on a PC's ANSI driver; a character written in the
// last column moves the cursor to the start of the next row at once.
void CallerTerminal::put(uint8_t ch) {
  switch (ch) {
    case cr:
      m_column = 1;
      return;
    case lf:
      line_feed();
      return;
    case bs:
      if (m_column > 1)
        --m_column;
      return;
    case bel:
      ++m_bells;
      return;
    case tab:
      // Stops are at columns 9, 17 and so on: column 8 goes to 9 and column 9 to 17. From column
      // 73 on the sum is 81, which is cut to 80.
      m_column = std::min(columns, (m_column - 1) / 8 * 8 + 9);
      return;
    default:
      break;
  }
  at(m_column, m_row) = CallerCell{ch, current_fg(), m_bg};
  // After column 80 of row 25 this scrolls, so the character just written ends up on row 24.
  if (++m_column > columns) {
    m_column = 1;
    line_feed();
  }
}

// Skips index semicolons, then reads digits. For "5;10" index 1 gives 10 and index 2 the fallback;
// an empty field, or one with a non-digit in it, also gives the fallback.
int CallerTerminal::parameter(std::size_t index, int fallback) const {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = m_parameters.find(';', start);
    if (start == std::string::npos)
      return fallback;
    ++start;
  }
  int value = 0;
  bool any = false;
  for (std::size_t i = start; i < m_parameters.size() && m_parameters[i] != ';'; ++i) {
    if (std::isdigit(static_cast<unsigned char>(m_parameters[i])) == 0)
      return fallback;
    value = value * 10 + (m_parameters[i] - '0');
    any = true;
  }
  return any ? value : fallback;
}

void CallerTerminal::perform(char final_byte) {
  switch (final_byte) {
    case 'H':
    case 'f':
      // The row comes first in the sequence. Clamping keeps the cursor inside the grid, which at
      // relies on: "99;99" lands on row 25, column 80.
      m_row = std::clamp(parameter(0, 1), 1, rows);
      m_column = std::clamp(parameter(1, 1), 1, columns);
      break;
    case 'A':
      m_row = std::max(1, m_row - parameter(0, 1));
      break;
    case 'B':
      m_row = std::min(rows, m_row + parameter(0, 1));
      break;
    case 'C':
      m_column = std::min(columns, m_column + parameter(0, 1));
      break;
    case 'D':
      m_column = std::max(1, m_column - parameter(0, 1));
      break;
    case 'J':
      if (parameter(0, 0) == 2) {
        for (CallerCell& c : m_cells) c = CallerCell{' ', 7, m_bg};
        m_column = m_row = 1;
      }
      break;
    case 'K':
      for (int column = m_column; column <= columns; ++column) {
        at(column, m_row) = CallerCell{' ', 7, m_bg};
      }
      break;
    case 's':
      // There is one saved position, and reset puts it at 1,1, so a restore without a save goes to
      // the top left.
      m_saved_column = m_column;
      m_saved_row = m_row;
      break;
    case 'u':
      m_column = m_saved_column;
      m_row = m_saved_row;
      break;
    case 'm':
      select_graphic_rendition();
      break;
    default:
      break;
  }
}

void CallerTerminal::select_graphic_rendition() {
  m_sgr.push_back(m_parameters);
  for (std::size_t i = 0;; ++i) {
    // A bare "m" reads as 0, while a later field that is absent reads as -1 and ends the loop.
    // "0;36;43" resets, sets foreground 3 and background 6, then stops at index 3.
    const int value = parameter(i, i == 0 ? 0 : -1);
    if (value < 0)
      break;
    if (value == 0) {
      m_fg = 7;
      m_bg = 0;
      m_bold = m_blink = false;
    } else if (value == 1) {
      m_bold = true;
    } else if (value == 5) {
      m_blink = true;
    } else if (value >= 30 && value <= 37) {
      m_fg = ansi_to_pc[static_cast<std::size_t>(value - 30)];
    } else if (value >= 40 && value <= 47) {
      m_bg = ansi_to_pc[static_cast<std::size_t>(value - 40)];
    }
  }
}

std::string CallerTerminal::row_text(int row) const {
  std::string text;
  for (int column = 1; column <= columns; ++column) {
    text.push_back(static_cast<char>(cell(column, row).ch));
  }
  // For an all-blank row the search returns npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string CallerTerminal::screen_text() const {
  std::string text;
  for (int row = 1; row <= rows; ++row) {
    text += row_text(row);
    text.push_back('\n');
  }
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

std::string strip_ansi(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<uint8_t>(bytes[i]) == esc && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Steps past ESC and "[", then the loop stops on the final byte, which the outer increment
      // passes. A sequence with no final byte swallows the rest of the text.
      i += 2;
      while (i < bytes.size() && !is_final_byte(static_cast<uint8_t>(bytes[i]))) ++i;
      continue;
    }
    text.push_back(bytes[i]);
  }
  return text;
}

std::string show_escapes(std::string_view bytes) {
  std::string shown;
  for (char ch : bytes) {
    if (static_cast<uint8_t>(ch) == esc) {
      shown += "\\e";
    } else {
      shown.push_back(ch);
    }
  }
  return shown;
}

}  // namespace talok
