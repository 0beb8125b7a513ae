// The caller's end of the line in whole-door tests: a small ANSI terminal of
// 80 by 25 cells that shows what the caller would see, with colours in PC
// terms so that tests can say "grey on blue" as the door does.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talok {

struct CallerCell {
  uint8_t ch = ' ';
  uint8_t fg = 7;  // PC foreground 0 to 31 (8 added for bright, 16 for blink)
  uint8_t bg = 0;  // PC background 0 to 7
  friend bool operator==(const CallerCell&, const CallerCell&) = default;
};

class CallerTerminal {
 public:
  static constexpr int columns = 80;
  static constexpr int rows = 25;

  CallerTerminal() { reset(); }
  void reset();
  // Bytes as the caller's terminal receives them; a sequence split across two
  // feeds is still understood.
  void feed(std::string_view bytes);

  // 1-based, as ANSI counts.
  const CallerCell& cell(int column, int row) const;
  // The row's characters with trailing blanks removed.
  std::string row_text(int row) const;
  // The whole screen, rows joined by "\n", trailing blanks and empty rows cut.
  std::string screen_text() const;
  int cursor_column() const { return m_column; }
  int cursor_row() const { return m_row; }
  // The colours the next character would get.
  uint8_t current_fg() const;
  uint8_t current_bg() const { return m_bg; }
  int bells() const { return m_bells; }
  // Every SGR sequence's parameter text seen so far, in order ("0;36;43").
  const std::vector<std::string>& sgr_history() const { return m_sgr; }

 private:
  enum class ParseState { text, escape, csi };

  void put(uint8_t ch);
  void line_feed();
  void perform(char final_byte);
  void select_graphic_rendition();
  int parameter(std::size_t index, int fallback) const;
  CallerCell& at(int column, int row);

  std::array<CallerCell, columns * rows> m_cells{};
  int m_column = 1;
  int m_row = 1;
  int m_saved_column = 1;
  int m_saved_row = 1;
  uint8_t m_fg = 7;
  uint8_t m_bg = 0;
  bool m_bold = false;
  bool m_blink = false;
  int m_bells = 0;
  ParseState m_state = ParseState::text;
  std::string m_parameters;
  std::vector<std::string> m_sgr;
};

// The bytes without their ESC "[" ... sequences: the text a caller reads.
std::string strip_ansi(std::string_view bytes);
// ESC shown as "\e" so that expected sequences read well in a test.
std::string show_escapes(std::string_view bytes);

}  // namespace talok
