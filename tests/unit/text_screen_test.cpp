/*
 * Tests how TextScreen writes, wraps, scrolls and colours its cells, each test on a fresh screen.
 */
#include "platform/pc/text_screen.h"

#include <gtest/gtest.h>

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
