#include "platform/pc/text_screen.h"

#include <gtest/gtest.h>

#include <string_view>

namespace talok {
namespace {

TEST(TextScreen, WritesWrapAtColumn80AndScrollInsideTheWindow) {
  TextScreen screen;
  screen.set_window(1, 1, 80, 24);
  screen.goto_xy(80, 24);
  // The A fills the window's last cell and the wrap scrolls it up to row 23, so the B starts row
  // 24.
  screen.write("AB");
  EXPECT_EQ(screen.cell(80, 23).ch, 'A');  // scrolled up one row
  EXPECT_EQ(screen.cell(1, 24).ch, 'B');
  EXPECT_EQ(screen.cell(1, 25).ch, ' ');  // the status row stays outside
  EXPECT_EQ(screen.where_x(), 2);
  EXPECT_EQ(screen.where_y(), 24);
}

TEST(TextScreen, ControlCharactersAndIgnoredMoves) {
  TextScreen screen;
  screen.set_window(1, 1, 80, 24);
  screen.goto_xy(10, 5);
  // The backspace steps back without erasing, so y replaces x; the bell takes no cell.
  screen.write("x\by\a");
  EXPECT_EQ(screen.cell(10, 5).ch, 'y');
  EXPECT_EQ(screen.bells_rung(), 1);
  screen.goto_xy(1, 25);  // outside the window
  EXPECT_EQ(screen.where_y(), 5);
  screen.write("\r\n");
  EXPECT_EQ(screen.where_x(), 1);
  EXPECT_EQ(screen.where_y(), 6);
  screen.goto_xy(81, 1);
  EXPECT_EQ(screen.where_x(), 1);
}

// The window is placed away from the screen's corner so that a glyph put at
// the wrong cell, or a row marked that did not change, shows.
TEST(TextScreen, GlyphsLandInTheWindowAndMarkOnlyTheRowsTheyChange) {
  TextScreen screen;
  screen.set_window(11, 3, 20, 10);
  screen.take_dirty_rows();
  const auto row_bit = [](int row) { return 1u << (row - 1); };
  const std::string_view text =
      "\x01\x0b\xb1"
      "AB";  // control codes that show, then text
  screen.set_text_attr(0x1E);
  screen.goto_xy(8, 2);
  screen.write(text);
  const struct {
    int column, row;
    uint8_t ch;
  } cells[] = {{18, 4, 0x01}, {19, 4, 0x0b}, {20, 4, 0xb1}, {11, 5, 'A'}, {12, 5, 'B'}};
  for (const auto& c : cells) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(screen.cell(c.column, c.row), (Cell{c.ch, 0x1E}));
  }
  EXPECT_EQ(screen.cell(17, 4), Cell{}) << "left of the cursor's start";
  EXPECT_EQ(screen.cell(21, 4), Cell{}) << "right of the window";
  EXPECT_EQ(screen.where_x(), 3);
  EXPECT_EQ(screen.where_y(), 3);
  EXPECT_EQ(screen.take_dirty_rows(), row_bit(4) | row_bit(5));

  screen.goto_xy(8, 2);
  screen.write(text);
  EXPECT_EQ(screen.take_dirty_rows(), 0u) << "the same cells again change nothing";
  screen.goto_xy(8, 2);
  screen.set_text_attr(0x07);
  screen.write("\x01");
  EXPECT_EQ(screen.take_dirty_rows(), row_bit(4)) << "a new attribute is a change";
}

// Whatever moved the cursor last, the next glyph lands at the cursor and
// marks its row. The window starts at column 11, row 3 and is 10 by 8.
TEST(TextScreen, AGlyphLandsWhereverTheCursorWasMovedTo) {
  struct Case {
    const char* name;
    void (*move)(TextScreen&);
    int column, row;  // absolute, where the glyph lands
  };
  const Case cases[] = {
      {"a move", [](TextScreen& s) { s.goto_xy(4, 5); }, 14, 7},
      {"backspace", [](TextScreen& s) { s.write("ab\b"); }, 15, 6},
      {"carriage return", [](TextScreen& s) { s.write("ab\r"); }, 11, 6},
      {"line feed", [](TextScreen& s) { s.write("ab\n"); }, 16, 7},
      {"a wrap at the right edge", [](TextScreen& s) { s.write("0123456"); }, 11, 7},
      {"a scroll at the bottom", [](TextScreen& s) { s.goto_xy(5, 8), s.write("\n"); }, 15, 10},
      {"the window set again", [](TextScreen& s) { s.set_window(2, 2, 30, 20); }, 2, 2},
      {"the window cleared", [](TextScreen& s) { s.clear_window(); }, 11, 3},
      {"the text mode set", [](TextScreen& s) { s.set_text_mode(text_mode_co80); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    screen.set_window(11, 3, 20, 10);
    screen.goto_xy(4, 4);
    c.move(screen);
    screen.take_dirty_rows();
    screen.write("Q");
    EXPECT_EQ(screen.cell(c.column, c.row).ch, 'Q');
    EXPECT_EQ(screen.take_dirty_rows(), 1u << (c.row - 1));
  }
}

TEST(TextScreen, ColoursWithBlinkAndClearToEndOfRow) {
  TextScreen screen;
  // Adding 16 to a colour asks for blink, which ends up in bit 7 of the attribute.
  screen.set_text_color(14 + 16);
  screen.set_text_background(1);
  EXPECT_EQ(screen.text_attr(), 0x80 | 0x10 | 14);
  screen.goto_xy(5, 3);
  screen.clear_eol();
  EXPECT_EQ(screen.cell(4, 3).attr, 0x07);
  EXPECT_EQ(screen.cell(5, 3).attr, screen.text_attr());
  EXPECT_EQ(screen.cell(80, 3).attr, screen.text_attr());
}

}  // namespace
}  // namespace talok
