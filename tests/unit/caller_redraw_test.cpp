// The caller's screen drawn again once the caller's line has switched to
// UTF-8 in the middle of the call.
#include "door/caller_redraw.h"

#include <gtest/gtest.h>

#include <string>

#include "door/colour.h"
#include "door/door_output.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"
#include "tests/support/caller_terminal.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

class CallerRedraw : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.open_caller_line();
    door().ansi_capable = true;
    text_screen().set_window(1, 1, 80, 24);
    // A screen of boxes in colours, then the door writing on elsewhere in
    // colours of its own.
    door_set_color(colour::yellow, colour::blue);
    door_write_at(10, 5, "\xc9\xcd\xbb");
    door_set_color(colour::light_red | 16, colour::black);
    door_write_at(1, 24, "\xb0\xb1 bottom row");
    door_set_color(colour::light_cyan, colour::magenta);
    door_goto_xy(3, 7);
    pc.take_received();
  }
  ScriptedPc pc;
};

TEST_F(CallerRedraw, EveryRowOfTheWindowIsSentAgainAndTheCursorPutBack) {
  const int fg = door().remote_fg;
  const int bg = door().remote_bg;
  const uint8_t local_attr = text_screen().text_attr();
  note_caller_charset_switch();
  caller_redraw_after_charset_switch();
  // What was sent alone draws the screen the sysop sees, on a terminal that
  // had nothing on it.
  CallerTerminal fresh;
  fresh.feed(pc.take_received());
  for (int row = 1; row <= 24; ++row) {
    SCOPED_TRACE(row);
    for (int column = 1; column <= 80; ++column) {
      const Cell cell = text_screen().cell(column, row);
      const CallerCell& sent = fresh.cell(column, row);
      ASSERT_EQ(sent.ch, cell.ch) << column;
      ASSERT_EQ(sent.fg, (cell.attr & 0x0F) | ((cell.attr & 0x80) ? 16 : 0)) << column;
      ASSERT_EQ(sent.bg, (cell.attr >> 4) & 0x07) << column;
    }
  }
  EXPECT_EQ(fresh.row_text(25), "") << "the status row is the sysop's";
  EXPECT_EQ(fresh.cursor_column(), 3);
  EXPECT_EQ(fresh.cursor_row(), 7);
  EXPECT_EQ(fresh.current_fg(), colour::light_cyan);
  EXPECT_EQ(fresh.current_bg(), colour::magenta);
  EXPECT_EQ(door().remote_fg, fg);
  EXPECT_EQ(door().remote_bg, bg);
  EXPECT_EQ(text_screen().where_x(), 3);
  EXPECT_EQ(text_screen().where_y(), 7);
  EXPECT_EQ(text_screen().text_attr(), local_attr);
  // The switch is drawn once.
  caller_redraw_after_charset_switch();
  EXPECT_EQ(pc.take_received(), "");
}

TEST_F(CallerRedraw, NothingIsSentWithoutASwitch) {
  caller_redraw_after_charset_switch();
  EXPECT_EQ(pc.take_received(), "");
}

TEST_F(CallerRedraw, ACallerWithoutAnsiIsNeverSentIt) {
  door().ansi_capable = false;
  note_caller_charset_switch();
  caller_redraw_after_charset_switch();
  EXPECT_EQ(pc.take_received(), "");
  door().ansi_capable = true;
  caller_redraw_after_charset_switch();
  EXPECT_EQ(pc.take_received(), "") << "the switch was taken";
}

// A screen file's sequence may stand half sent; with the local screen off
// the cells are not the caller's picture. The redraw comes once that is over.
TEST_F(CallerRedraw, WhileTheLocalScreenDoesNotHoldThePictureItWaits) {
  struct Case {
    const char* what;
    bool local_ansi, screen_off;
  };
  const Case cases[] = {
      {"a screen file is being shown", true, false},
      {"the local screen is off", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    door().local_ansi = c.local_ansi;
    door().local_screen_off = c.screen_off;
    note_caller_charset_switch();
    caller_redraw_after_charset_switch();
    EXPECT_EQ(pc.take_received(), "");
    door().local_ansi = false;
    door().local_screen_off = false;
    caller_redraw_after_charset_switch();
    CallerTerminal fresh;
    fresh.feed(pc.take_received());
    EXPECT_EQ(fresh.row_text(5), std::string(9, ' ') + "\xc9\xcd\xbb");
    EXPECT_EQ(fresh.row_text(24), "\xb0\xb1 bottom row");
    EXPECT_EQ(fresh.cursor_row(), 7);
  }
}

}  // namespace
}  // namespace talok
