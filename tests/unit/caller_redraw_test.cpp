// The caller's screen drawn again once the caller's line has switched to
// UTF-8 in the middle of the call.
#include "door/caller_redraw.h"

#include <gtest/gtest.h>

#include <string>

#include "door/colour.h"
#include "door/door_output.h"
#include "platform/lines/host_line.h"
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
    door.ansi_capable = true;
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
  const int fg = door.remote_fg;
  const int bg = door.remote_bg;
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
  EXPECT_EQ(door.remote_fg, fg);
  EXPECT_EQ(door.remote_bg, bg);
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

TEST_F(CallerRedraw, OnlyACallerWithAnsiWhoseScreenTheSysopHoldsIsSentIt) {
  struct Case {
    const char* what;
    bool ansi, screen_off, local_ansi;
  };
  const Case cases[] = {
      {"no ANSI", false, false, false},
      {"the local screen is off", true, true, false},
      {"the local screen shows ANSI as text", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    door.ansi_capable = c.ansi;
    door.local_screen_off = c.screen_off;
    door.local_ansi = c.local_ansi;
    note_caller_charset_switch();
    caller_redraw_after_charset_switch();
    EXPECT_EQ(pc.take_received(), "");
    // Taken all the same: it is not drawn later either.
    door.ansi_capable = true;
    door.local_screen_off = false;
    door.local_ansi = false;
    caller_redraw_after_charset_switch();
    EXPECT_EQ(pc.take_received(), "");
  }
}

}  // namespace
}  // namespace talok
