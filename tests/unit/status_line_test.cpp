#include "door/status_line.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "platform/dos/clock.h"
#include "platform/lines/host_line.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/fake_video_bios.h"
#include "tests/support/fresh_call.h"

namespace talok {
namespace {

// Reads characters straight from the screen cells, both ends included, so the door's window and
// cursor play no part and control bytes come back as they are stored.
std::string row_text(int row, int from = 1, int to = screen_columns) {
  std::string text;
  for (int column = from; column <= to; ++column) {
    text.push_back(static_cast<char>(text_screen().cell(column, row).ch));
  }
  return text;
}

// Row 25 without its trailing blanks.
std::string status_row() {
  std::string text = row_text(25);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased and the result is empty.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The countdown owns columns 74 to 80, seven characters. Only blanks at the right are cut, so a
// countdown that starts in the wrong column fails the comparison.
std::string countdown() {
  std::string text = row_text(25, 74);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class ElapsedTimeTest : public ::testing::Test {};

TEST_F(ElapsedTimeTest, BetweenTwoTimesOfDay) {
  struct Case {
    const char* name;
    int now_h, now_m, now_s, start_h, start_m, start_s;
    int hours, minutes, seconds;
  };
  // A time of day earlier than the start means that midnight has passed. From 23:58:00 to 0:01:30
  // is two minutes up to midnight and 1:30 after it, so 3:30.
  const Case cases[] = {
      {"same second", 10, 0, 0, 10, 0, 0, 0, 0, 0},
      {"seconds only", 10, 0, 59, 10, 0, 0, 0, 0, 59},
      {"borrowing a minute", 10, 1, 5, 10, 0, 50, 0, 0, 15},
      {"borrowing an hour", 11, 0, 0, 10, 59, 30, 0, 0, 30},
      {"over an hour", 12, 3, 4, 10, 0, 0, 2, 3, 4},
      {"across midnight", 0, 1, 30, 23, 58, 0, 0, 3, 30},
      {"across midnight, hours", 2, 0, 0, 22, 30, 0, 3, 30, 0},
      {"one second before midnight to midnight", 0, 0, 0, 23, 59, 59, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ElapsedTime e = elapsed_time(c.now_h, c.now_m, c.now_s, c.start_h, c.start_m, c.start_s);
    EXPECT_EQ(e.hours, c.hours);
    EXPECT_EQ(e.minutes, c.minutes);
    EXPECT_EQ(e.seconds, c.seconds);
  }
}

// Gives each test a screen, clock, video BIOS and call of its own. Since halting throws here, a
// test can watch the end of a call without the process ending.
class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exit_chain_reset();
    set_halt_throws(true);
    text_screen().reset();
    // The door's window stops at row 24, which leaves row 25 to the status line.
    text_screen().set_window(1, 1, screen_columns, 24);
    clock.set(14, 0, 0);
    // The global clock now points at a member of this object, so TearDown has to take it away
    // before the object is destroyed.
    set_clock(&clock);
    start_call();
    testing::install_fake_video_bios(testing::vga_adapter);
    // A caller on every port: the notices go out on a line, and the event
    // loop looks at it; the process's own standard input is no caller.
    for (int port = 1; port <= 4; ++port) set_host_line(port, std::make_shared<MemoryLine>());
  }
  // The call every test starts in: 30 minutes from 14:00 for JOHN DOE on node 3.
  static void start_call() {
    // Sets only these fields. Others, such as time_adjust_minutes and local_mode, keep their
    // values, so a test that loops over several calls has to reset those itself.
    door().start_hour = 14;
    door().start_minute = 0;
    door().start_second = 0;
    door().time_left_minutes = 30;
    door().user_first_name = "JOHN";
    door().user_last_name = "DOE";
    door().node_number = 3;
  }
  void TearDown() override {
    host_lines_reset();
    testing::remove_fake_video_bios();
    set_clock(nullptr);
    set_halt_throws(false);
    exit_chain_reset();
  }

  // An update that must not end the call.
  void update() {
    try {
      status_line_update();
    } catch (const Halted& halted) {
      ADD_FAILURE() << "the update ended the call with code " << halted.exit_code;
    }
  }

  FixedClock clock;
};

TEST_F(StatusLineTest, MinutesLeftCountsWholeMinutesAndAdjustments) {
  struct Case {
    const char* name;
    int16_t time_left, adjust;
    int elapsed_seconds;
    int16_t left;
  };
  // Only whole elapsed minutes are taken off: 5400 seconds are 90 minutes, and 120 - 90 leaves 30.
  // The sysop's adjustment is added as it is, and the result may go below zero, as 5 - 10 = -5
  // shows.
  const Case cases[] = {
      {"at once", 30, 0, 0, 30},
      {"seconds of a minute do not count", 30, 0, 59, 30},
      {"a whole minute", 30, 0, 60, 29},
      {"an hour and a half", 120, 0, 5400, 30},
      {"three presses of F7", 30, 15, 0, 45},
      {"F8 below zero", 5, -10, 0, -5},
      {"used up", 1, 0, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door().time_left_minutes = c.time_left;
    door().time_adjust_minutes = c.adjust;
    clock.set(14, 0, 0);
    clock.advance_ms(c.elapsed_seconds * 1000LL);
    EXPECT_EQ(minutes_left(), c.left);
  }
}

// The sleep of an idle key wait ends at the time-up moment: the limit holds
// there and not a hundredth of a second before.
TEST_F(StatusLineTest, TimeUpComesWhereTheSleepEnds) {
  struct Case {
    const char* name;
    int16_t time_left, adjust, threshold;
    int start_second;
    int64_t elapsed_ms;
  };
  // Time is up once minutes_left() falls below the threshold. With 10 minutes and a threshold of 3
  // that takes 8 whole minutes; 7 seconds are already gone, so 473 seconds remain. Every case
  // starts at 23:59, so each of these moments lies past midnight.
  const Case cases[] = {
      {"at once", 30, 0, 1, 0, 0},
      {"inside a second", 30, 0, 1, 0, 1'230},
      {"started at :45", 5, 0, 1, 45, 61'500},
      {"F7 pressed", 5, 10, 1, 0, 0},
      {"threshold of 3", 10, 0, 3, 12, 7'000},
      {"across midnight", 3, 0, 1, 59, 30'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door().time_left_minutes = c.time_left;
    door().time_adjust_minutes = c.adjust;
    door().time_up_threshold = c.threshold;
    door().start_hour = 23;
    door().start_minute = 59;
    door().start_second = static_cast<uint16_t>(c.start_second);
    clock.set(23, 59, c.start_second);
    clock.advance_ms(c.elapsed_ms);
    const int64_t ms = ms_to_time_up_now();
    // The test steps to 10 ms before the moment, so a smaller value would move the clock backwards
    // or not at all.
    ASSERT_GT(ms, 10);
    clock.advance_ms(ms - 10);
    EXPECT_GE(minutes_left(), door().time_up_threshold) << "10 ms before";
    EXPECT_GT(ms_to_time_up_now(), 0);
    clock.advance_ms(10);
    EXPECT_LT(minutes_left(), door().time_up_threshold) << "at the moment";
    EXPECT_EQ(ms_to_time_up_now(), 0);
  }
}

TEST_F(StatusLineTest, MinutesLeftAcrossMidnight) {
  door().start_hour = 23;
  door().start_minute = 58;
  clock.set(0, 1, 30);
  // The call has run for 3 minutes 30 seconds, of which three whole minutes count.
  EXPECT_EQ(minutes_left(), 30 - 3);
}

TEST_F(StatusLineTest, MinutesLeftStaysPositiveForAHugeBalance) {
  door().time_left_minutes = 32767;
  door().time_adjust_minutes = 100;
  // The sum 32867 does not fit into 16 signed bits. Wrapped, it would be -32669 and look like time
  // used up, so the result stops at 32767.
  EXPECT_EQ(minutes_left(), 32767);
}

TEST_F(StatusLineTest, RowShowsNamesTitleCentredOnColumn40AndTheCountdown) {
  struct Case {
    const char* name;
    uint8_t node;
    int title_column;
  };
  // The title starts at column 40 minus half its length, rounded down. Node 3 gives 36 characters
  // and node 12 gives 37, both starting at 22; node 255 gives 38 and moves the start to 21.
  const Case cases[] = {
      {"node 3", 3, 22},
      {"node 12", 12, 22},
      {"node 255", 255, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text_screen().reset();
    text_screen().set_window(1, 1, screen_columns, 24);
    door().node_number = c.node;
    // Asks for the whole row. Without the flag an update writes only the countdown, and the reset
    // screen would show no names or title. The update clears the flag, as the last check confirms.
    door().status_redraw = true;
    update();
    const std::string title = "TaLoK - ViRKaLo Productions - Node " + std::to_string(c.node);
    EXPECT_EQ(row_text(25, 1, 9), "JOHN DOE ");
    EXPECT_EQ(row_text(25, c.title_column - 1, c.title_column - 1), " ");
    EXPECT_EQ(row_text(25, c.title_column, c.title_column + static_cast<int>(title.size()) - 1),
              title);
    EXPECT_EQ(countdown(), "30:00");
    EXPECT_FALSE(door().status_redraw);
  }
}

TEST_F(StatusLineTest, CountdownRunsDownEachSecond) {
  struct Case {
    const char* name;
    int16_t adjust;
    int start_h, start_m, start_s;
    int now_h, now_m, now_s;
    const char* shown;
  };
  // Unlike minutes_left(), the countdown includes the seconds: after 59 of them it shows 29:01
  // where the minute count is still 30. One F8 and 61 seconds take 30:00 to 25:00 and then to
  // 23:59. The screen is not reset between cases, so the short 0:01 also shows that the longer
  // text before it was cleared.
  const Case cases[] = {
      {"at once", 0, 14, 0, 0, 14, 0, 0, "30:00"},
      {"ten seconds later", 0, 14, 0, 0, 14, 0, 10, "29:50"},
      {"at 59 seconds", 0, 14, 0, 0, 14, 0, 59, "29:01"},
      {"at one minute", 0, 14, 0, 0, 14, 1, 0, "29:00"},
      {"one F7, at once", 5, 14, 0, 0, 14, 0, 0, "35:00"},
      {"three F7, at once", 15, 14, 0, 0, 14, 0, 0, "45:00"},
      {"one F8, after 61 seconds", -5, 14, 0, 0, 14, 1, 1, "23:59"},
      {"across midnight", 0, 23, 58, 0, 0, 1, 30, "26:30"},
      {"the last second", 0, 14, 0, 0, 14, 29, 59, "0:01"},
  };
  // A local call: the last minute's warning on the notice row needs no
  // caller's line.
  door().local_mode = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door().time_adjust_minutes = c.adjust;
    door().start_hour = static_cast<uint16_t>(c.start_h);
    door().start_minute = static_cast<uint16_t>(c.start_m);
    door().start_second = static_cast<uint16_t>(c.start_s);
    clock.set(c.now_h, c.now_m, c.now_s);
    update();
    EXPECT_EQ(countdown(), c.shown);
  }
}

TEST_F(StatusLineTest, RowInTheStatusColoursAndTheDoorsColoursKept) {
  struct Case {
    const char* name;
    uint8_t status_fg, status_bg;
    bool local_color;
    uint8_t row_attr;
  };
  // The background goes into the high four bits and the foreground into the low four, so 7 on 1 is
  // 0x17. Foreground 30 is 14 plus 16 for blinking, which becomes the top bit: 0x80 + 0x20 + 0x0E
  // = 0xAE. Without local colour the status colours are ignored and the row takes the attribute
  // the door has set, 0x0E.
  const Case cases[] = {
      {"grey on blue", 7, 1, true, 0x17},
      {"white on red", 15, 4, true, 0x4F},
      {"blinking yellow on green", 30, 2, true, 0xAE},
      {"monochrome console", 15, 4, false, 0x0E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text_screen().reset();
    text_screen().set_window(1, 1, screen_columns, 24);
    door().status_redraw = true;
    door().local_color = true;
    door().local_fg = 14;
    door().local_bg = 0;
    text_screen().set_text_attr(0x0E);  // the door writes yellow on black
    door().status_fg = c.status_fg;
    door().status_bg = c.status_bg;
    door().local_color = c.local_color;
    update();
    // The columns sample the name, both ends and the middle of the title, the gap before the
    // countdown, and the countdown up to the last column.
    for (int column : {1, 8, 22, 40, 57, 73, 74, 78, 80}) {
      SCOPED_TRACE(column);
      EXPECT_EQ(text_screen().cell(column, 25).attr, c.row_attr);
    }
    // The row is drawn through the same screen the door writes to, so its attribute and the
    // colours recorded in door() have to be unchanged, or the door's next text would come out in
    // the status colours.
    EXPECT_EQ(text_screen().text_attr(), 0x0E);
    EXPECT_EQ(door().local_fg, 14);
    EXPECT_EQ(door().local_bg, 0);
    EXPECT_EQ(text_screen().cell(1, 24).attr, 0x07);  // the door's rows untouched
  }
}

TEST_F(StatusLineTest, LaterUpdatesRewriteOnlyTheCountdown) {
  update();
  // The X overwrites the J of the name. It survives the second update because status_redraw was
  // cleared by the first, so only the countdown is written.
  text_screen().put_cell(1, 25, Cell{'X', 0x07});
  clock.advance_ms(10'000);
  update();
  EXPECT_EQ(row_text(25, 1, 4), "XOHN");
  EXPECT_EQ(countdown(), "29:50");
}

TEST_F(StatusLineTest, LeavesTheDoorsWindowCursorAndRowsAsTheyWere) {
  TextScreen& screen = text_screen();
  // Row 24 is the last row of the door's window, so any scrolling caused by the update would move
  // this text up. Five characters from column 10 leave the cursor at 15.
  screen.goto_xy(10, 24);
  screen.write("hello");
  const std::string row24 = row_text(24);
  const std::string row1 = row_text(1);
  update();
  EXPECT_EQ(screen.window_top(), 1);
  EXPECT_EQ(screen.window_bottom(), 24);
  EXPECT_EQ(screen.where_x(), 15);
  EXPECT_EQ(screen.where_y(), 24);
  EXPECT_EQ(row_text(24), row24);
  EXPECT_EQ(row_text(1), row1);
}

TEST_F(StatusLineTest, CursorHiddenWhileDrawingAndTheUnderlineAfter) {
  struct Case {
    const char* name;
    bool screen_off;
    std::vector<uint16_t> cursor_types;
    bool visible_after;
  };
  const Case cases[] = {
      {"local screen on", false, {0x2000, 0x0E0F}, true},
      {"local screen off", true, {0x2000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed again for each case so that the list of cursor types starts empty and can be
    // compared as a whole.
    testing::install_fake_video_bios(testing::vga_adapter);
    door().local_screen_off = c.screen_off;
    update();
    EXPECT_EQ(testing::cursor_types_set(), c.cursor_types);
    EXPECT_EQ(text_screen().cursor_visible(), c.visible_after);
  }
}

TEST_F(StatusLineTest, TheRowIsDrawnWithTheLocalScreenOff) {
  door().local_screen_off = true;
  update();
  EXPECT_EQ(status_row().substr(0, 8), "JOHN DOE");
  EXPECT_EQ(countdown(), "30:00");
}

TEST_F(StatusLineTest, AFourDigitBalanceFillsColumn80WithoutScrolling) {
  // 999 and 5 make 1004 minutes, whose text of seven characters just fills columns 74 to 80. The
  // last one lands in the bottom right corner, where ordinary output would wrap and scroll, so
  // rows 1 and 24 are checked as well.
  door().time_left_minutes = 999;
  door().time_adjust_minutes = 5;
  text_screen().goto_xy(1, 1);
  text_screen().write("top row");
  update();
  EXPECT_EQ(row_text(25, 74), "1004:00");
  EXPECT_EQ(row_text(1, 1, 7), "top row");
  EXPECT_EQ(row_text(24, 1, 8), "        ");
}

TEST_F(StatusLineTest, ControlBytesInANameStayGlyphs) {
  // The bell and carriage return must be put into cells like letters. If they were carried out,
  // the bell would ring and the text after the return would overwrite the start of the row.
  door().user_first_name = "A\aB\rC";
  update();
  EXPECT_EQ(text_screen().bells_rung(), 0);
  EXPECT_EQ(row_text(25, 1, 9), "A\aB\rC DOE");
}

TEST_F(StatusLineTest, TimeUsedUpEndsTheCallWithCodeZero) {
  struct Case {
    const char* name;
    int16_t time_left, adjust;
    int elapsed_seconds;
    bool ends;
  };
  // The call ends when no whole minute is left. One minute with 59 seconds gone still counts as 1
  // and goes on; a second later it is 0 and the call ends.
  const Case cases[] = {
      {"no minutes at start", 0, 0, 0, true},         {"taken below zero by F8", 5, -10, 0, true},
      {"one minute, 59 seconds on", 1, 0, 59, false}, {"one minute, used up", 1, 0, 60, true},
      {"F8 to exactly zero", 5, -5, 0, true},         {"F8 undone by F7", 5, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text_screen().set_window(1, 1, screen_columns, 24);
    // Each case a call of its own, with no warning given yet.
    testing::fresh_call();
    start_call();
    // A local call: the warnings at 2 and 1 minutes need no caller's line.
    door().local_mode = true;
    door().time_left_minutes = c.time_left;
    door().time_adjust_minutes = c.adjust;
    clock.set(14, 0, 0);
    clock.advance_ms(c.elapsed_seconds * 1000LL);
    bool ended = false;
    // Starts at -1 so that a code of 0 can only come from the exception.
    int code = -1;
    try {
      // Called directly, because update() would record the expected Halted as a failure.
      status_line_update();
    } catch (const Halted& halted) {
      ended = true;
      code = halted.exit_code;
    }
    EXPECT_EQ(ended, c.ends);
    if (ended) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(text_screen().cursor_visible());
      // The line end belongs to the door's window, not to the status row.
      EXPECT_EQ(text_screen().window_bottom(), 24);
    }
  }
}

TEST_F(StatusLineTest, F1PutsTheHelpUpUntilPressedAgain) {
  const std::string help =
      " F1=Help Toggel \xB3 F2=Chat \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject \xB3";
  // The help must end before column 74, or the countdown would overwrite part of it. At 61
  // characters it leaves twelve columns free.
  ASSERT_EQ(help.size(), 61u);
  update();
  status_help_toggle();
  EXPECT_TRUE(door().status_help_shown);
  EXPECT_EQ(status_row(), help);

  clock.advance_ms(10'000);
  // Adds the countdown to the right of the help and leaves the help in place, since no redraw was
  // asked for.
  update();
  EXPECT_EQ(row_text(25, 1, 61), help);
  EXPECT_EQ(countdown(), "29:50");

  status_help_toggle();
  EXPECT_FALSE(door().status_help_shown);
  EXPECT_TRUE(door().status_redraw);
  EXPECT_EQ(status_row(), help);  // written once more, the countdown cleared

  // The name and title come back only here: the second toggle left status_redraw set, and this
  // update acts on it.
  update();
  EXPECT_EQ(row_text(25, 1, 8), "JOHN DOE");
  EXPECT_EQ(row_text(25, 22, 57), "TaLoK - ViRKaLo Productions - Node 3");
  EXPECT_EQ(countdown(), "29:50");
}

TEST_F(StatusLineTest, F1KeepsTheDoorsCursorAndWindow) {
  // The toggle draws on row 25 by itself, outside the door's window, so it has to give back window
  // and cursor just as an update does.
  text_screen().goto_xy(7, 12);
  status_help_toggle();
  EXPECT_EQ(text_screen().where_x(), 7);
  EXPECT_EQ(text_screen().where_y(), 12);
  EXPECT_EQ(text_screen().window_bottom(), 24);
  EXPECT_TRUE(text_screen().cursor_visible());
}

}  // namespace
}  // namespace talok

namespace talok {
namespace {

// The warnings on a local call: the notice row of the door's window, the
// cursor and colours given back, the row as it was after a key.
class TimeWarningTest : public StatusLineTest {
 protected:
  void SetUp() override {
    // Has to come first, because the base class resets the screen and would wipe out the text
    // written below.
    StatusLineTest::SetUp();
    door().local_mode = true;
    door().local_color = true;
    // Something of the caller's picture under the notice, and the cursor
    // after what the caller typed on another row.
    text_screen().goto_xy(1, 16);
    // Differs from the notice's 0x0E, so a row whose text was put back with the wrong colours is
    // noticed.
    text_screen().set_text_attr(0x1E);
    text_screen().write("under the notice");
    text_screen().set_text_attr(0x07);
    text_screen().goto_xy(6, 4);
    // Taken after the picture is drawn; the tests compare row 16 with this copy to see whether it
    // was left alone or put back.
    under = row_cells(16);
  }

  // Keeps characters and attributes together. Columns count from 1 and the array from 0, so column
  // 40 is element 39.
  std::array<Cell, screen_columns> row_cells(int row) {
    std::array<Cell, screen_columns> cells{};
    for (int column = 1; column <= screen_columns; ++column)
      cells[column - 1] = text_screen().cell(column, row);
    return cells;
  }

  std::string notice() {
    std::string text = row_text(16);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // The values are those SetUp left behind, so this holds only in tests that do not move the
  // cursor themselves.
  void expect_cursor_back() {
    EXPECT_EQ(text_screen().where_x(), 6);
    EXPECT_EQ(text_screen().where_y(), 4);
    EXPECT_EQ(text_screen().text_attr(), 0x07);
  }

  std::array<Cell, screen_columns> under{};
};

TEST_F(TimeWarningTest, OncePerThresholdCrossedDownwards) {
  struct Step {
    const char* name;
    int16_t adjust;     // the sysop's total
    int advance_ms;     // before the update
    const char* shown;  // the notice row after the update; empty: as it was
    bool key_after;
  };
  // 7 minutes at start.
  const Step steps[] = {
      {"7 minutes: nothing", 0, 0, "", false},
      {"F8: 2 minutes left", -5, 0, "You have 2 minutes left.", false},
      {"still 2: no second warning", -5, 10'000, "You have 2 minutes left.", true},
      {"after the key, still 2: nothing", -5, 0, "", false},
      {"a minute on: 1 minute left", -5, 50'000, "You have 1 minute left.", true},
      {"F7: 6 minutes", 0, 0, "", false},
      {"F8 again: 1 minute, warned again", -5, 0, "You have 1 minute left.", false},
  };
  door().time_left_minutes = 7;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    door().time_adjust_minutes = s.adjust;
    clock.advance_ms(s.advance_ms);
    update();
    if (*s.shown == '\0') {
      EXPECT_EQ(row_cells(16), under);
    } else {
      EXPECT_EQ(notice(), s.shown);
      EXPECT_EQ(text_screen().cell(1, 16).attr, 0x0E) << "yellow on black";
    }
    expect_cursor_back();
    if (s.key_after) {
      // Stands for the caller pressing a key, which takes the notice away and restores the cells
      // under it.
      time_warning_key_came();
      EXPECT_EQ(row_cells(16), under) << "put back";
      expect_cursor_back();
    }
  }
}

TEST_F(TimeWarningTest, F8PastBothThresholdsWarnsOnceWithTheLower) {
  door().time_left_minutes = 6;
  update();
  EXPECT_EQ(row_cells(16), under);
  // Takes the balance from 6 to 1 in a single update, past both 2 and 1, and only the lower one is
  // announced.
  door().time_adjust_minutes = -5;
  update();
  EXPECT_EQ(notice(), "You have 1 minute left.");
  // What the caller's screen got since is kept; the rest is put back.
  text_screen().put_cell(40, 16, Cell{'#', 0x07});
  time_warning_key_came();
  std::array<Cell, screen_columns> expected = under;
  expected[39] = Cell{'#', 0x07};
  EXPECT_EQ(row_cells(16), expected);
}

TEST_F(TimeWarningTest, TheCursorOnTheNoticeRowMovesTheNoticeDown) {
  door().time_left_minutes = 2;
  text_screen().goto_xy(3, 16);
  update();
  // The notice would cover the line the caller is typing on, so it goes to row 17 and the cursor
  // stays on 16.
  EXPECT_EQ(row_text(17, 1, 24), "You have 2 minutes left.");
  EXPECT_EQ(text_screen().where_y(), 16);
}

TEST_F(TimeWarningTest, TimeUpSaysSoOnTheWarningsRow) {
  door().time_left_minutes = 1;
  update();
  EXPECT_EQ(notice(), "You have 1 minute left.");
  // The warning is still on the row, as no key has come, and the final message takes its place
  // from the first column on.
  clock.advance_ms(60'000);
  EXPECT_THROW(status_line_update(), Halted);
  EXPECT_EQ(row_text(16, 1, 16), "Your time is up.");
}

TEST_F(TimeWarningTest, AnIdleWaitWakesAtEachWarningAndAtTheEnd) {
  door().time_left_minutes = 4;
  // Fewer than 3 minutes after 2 minutes, fewer than 2 after 3, the end after 4.
  EXPECT_EQ(ms_to_time_step_now(), 2 * 60'000);
  clock.advance_ms(2 * 60'000);
  update();
  EXPECT_EQ(notice(), "You have 2 minutes left.");
  EXPECT_EQ(ms_to_time_step_now(), 60'000);
  clock.advance_ms(60'000);
  update();
  EXPECT_EQ(notice(), "You have 1 minute left.");
  EXPECT_EQ(ms_to_time_step_now(), 60'000);
  // With both warnings given, the end of the call is the only step left, so the two functions
  // agree.
  EXPECT_EQ(ms_to_time_step_now(), ms_to_time_up_now());
}

}  // namespace
}  // namespace talok
