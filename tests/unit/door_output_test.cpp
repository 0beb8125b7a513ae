/*
 * Runs the door's output calls against a scripted PC and compares what reached the caller's line
 * with what the local text screen shows. A test sets flags on the shared door() state and the
 * cursor on text_screen(), calls a door_* function, then reads the bytes sent, the local rows or
 * the emulated caller screen. Carrier tests run the call through pc.run_door, which tells a door
 * that ended from one that returned. The last tests cover rows with notices or other text and
 * expect both screens and the cursor to come back.
 */
#include "door/door_output.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "door/colour.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

constexpr std::string_view carrier_dropped = "Carrier Dropped, returning to BBS.";

class DoorOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.open_caller_line();
    // The window stops at row 24, so row 25, the status row, is out of reach of door positions and
    // of the clear.
    text_screen().set_window(1, 1, 80, 24);
  }
  ScriptedPc pc;
};

TEST_F(DoorOutput, WritesGoToTheCallerAndTheLocalConsole) {
  door_write("Hello");
  door_writeln(" there");
  door_write_char('!');
  EXPECT_EQ(pc.received(), "Hello there\r\n!");
  EXPECT_EQ(pc.local_row(1), "Hello there");
  EXPECT_EQ(pc.local_row(2), "!");
}

// The caller is sent every position, even one the local window refuses. Column 81 of row 2 goes
// out as ESC[2;81f, while the local cursor stays where it was.
TEST_F(DoorOutput, PositionIsSentRowFirstAndMovesTheLocalCursor) {
  struct Case {
    const char* name;
    int column, row;
    const char* sent;
    int local_column, local_row;
  };
  const Case cases[] = {
      {"inside the window", 5, 7, "\x1b[7;5f", 5, 7},
      {"bottom-right of the window", 80, 24, "\x1b[24;80f", 80, 24},
      {"the status row is outside", 1, 25, "\x1b[25;1f", 3, 3},
      {"past column 80", 81, 2, "\x1b[2;81f", 3, 3},
      {"column 0", 0, 2, "\x1b[2;0f", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case aims at 3,3, so finding the cursor there afterwards proves that the move was refused
    // rather than clamped to the nearest edge.
    text_screen().goto_xy(3, 3);
    // Taking the received bytes also empties them, so the comparison below sees this case's
    // sequence alone.
    pc.take_received();
    door_goto_xy(c.column, c.row);
    EXPECT_EQ(show_escapes(pc.take_received()), show_escapes(c.sent));
    EXPECT_EQ(text_screen().where_x(), c.local_column);
    EXPECT_EQ(text_screen().where_y(), c.local_row);
  }
}

TEST_F(DoorOutput, WriteAtPositionsThenWritesOnBothSides) {
  door_write_at(10, 4, "menu");
  EXPECT_EQ(show_escapes(pc.received()), "\\e[4;10fmenu");
  // Column 10 leaves nine blanks before the text. Rows are compared without their trailing blanks.
  EXPECT_EQ(pc.local_row(4), std::string(9, ' ') + "menu");
  EXPECT_EQ(pc.caller_screen().row_text(4), std::string(9, ' ') + "menu");
}

TEST_F(DoorOutput, ClearingSendsItsSequenceAndClearsLocally) {
  door_write_at(1, 2, "some text here");
  pc.take_received();
  // Column 5 is the blank after "some". The clear starts at the cursor's own cell, so columns 1 to
  // 4 survive.
  door_goto_xy(5, 2);
  door_clear_eol();
  EXPECT_EQ(show_escapes(pc.take_received()), "\\e[2;5f\\e[K");
  EXPECT_EQ(pc.local_row(2), "some");
  door_clear_screen();
  EXPECT_EQ(show_escapes(pc.take_received()), "\\e[2J");
  EXPECT_EQ(pc.local_row(2), "");
  EXPECT_EQ(text_screen().where_x(), 1);
  EXPECT_EQ(text_screen().where_y(), 1);
}

TEST_F(DoorOutput, LocalModeSendsNothingAndDrawsTheSame) {
  // The same calls serve both runs, so a difference between the two screens can come from local
  // mode alone.
  const auto draw = [] {
    door_clear_screen();
    door_write_at(3, 2, "Name: ");
    door_set_color(14, 1);
    door_writeln("JOHN");
    door_write_char('x');
    door_goto_xy(1, 5);
    door_clear_eol();
  };
  draw();
  // A copy, not a reference: the second draw overwrites the live screen.
  const TextScreen with_caller = text_screen();
  EXPECT_FALSE(pc.take_received().empty());

  door().local_mode = true;
  // The first draw leaves colours 14 on 1 behind. Without putting 7 on 0 back on both sides, the
  // second clear would fill the screen with another attribute and the cell comparison would fail.
  door().remote_fg = 7;
  door().remote_bg = 0;
  local_set_fg(7);
  local_set_bg(0);
  text_screen().goto_xy(1, 1);
  draw();
  EXPECT_EQ(pc.take_received(), "");
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // Whole cells are compared, so a wrong colour under a right character fails too. ASSERT
      // stops at the first difference instead of reporting up to 1920 of them.
      ASSERT_EQ(text_screen().cell(column, row), with_caller.cell(column, row))
          << "column " << column << " row " << row;
    }
  }
}

// Without the interpreter a sequence is drawn as its characters; with it (a
// screen file being shown) the local console acts on it like the caller's.
TEST_F(DoorOutput, TheLocalAnsiInterpreterDrawsSequencesWhileAScreenFileIsShown) {
  door_write("\x1b[3;5fA");
  // Code 27 sits in the first cell as a glyph, and row 3 stays empty because the position was not
  // acted on.
  EXPECT_EQ(text_screen().cell(1, 1).ch, 27);
  EXPECT_EQ(pc.local_row(3), "");

  door_clear_screen();
  door().local_ansi = true;
  door_write("\x1b[3;5fA");
  // The sequence arrives in three calls, so the interpreter has to remember an unfinished sequence
  // between them. ESC[K then clears from column 6, just after the A.
  door_write_char(0x1b);
  door_write_char('[');
  door_write_char('K');
  door_writeln("\x1b[1;31mB");
  door_write("C");
  EXPECT_EQ(pc.local_row(3), "    AB");
  // Red is 4 in a PC attribute and the bold of "1;31" adds 8, giving 0x0C on black. The B lands in
  // column 6 because the split ESC[K moved nothing.
  EXPECT_EQ(pc.local_attr(6, 3), 0x0C);
  EXPECT_EQ(pc.local_row(4), "C");
  EXPECT_EQ(pc.caller_screen().row_text(3), "    AB");
  EXPECT_EQ(pc.caller_screen().row_text(4), "C");
}

// The limit applies to the text without its line end: of 300 characters 45 are dropped, and
// door_writeln still sends 255 + 2 = 257 bytes.
TEST_F(DoorOutput, TextIsCutTo255CharactersButALineEndStillFollows) {
  const std::string long_text(300, 'x');
  door_write(long_text);
  EXPECT_EQ(pc.take_received(), std::string(255, 'x'));
  door_writeln(long_text);
  EXPECT_EQ(pc.take_received(), std::string(255, 'x') + "\r\n");
}

// With the local screen off, the cursor still advances as if the text had been drawn: three
// characters from column 10 end at 13, one more at 14. Code that relies on the cursor position
// therefore keeps working.
TEST_F(DoorOutput, LocalScreenOffMovesOnlyTheCursor) {
  door().local_screen_off = true;
  text_screen().goto_xy(10, 3);
  door_write("abc");
  EXPECT_EQ(text_screen().where_x(), 13);
  EXPECT_EQ(text_screen().where_y(), 3);
  EXPECT_EQ(pc.local_row(3), "");
  door_write_char('d');
  EXPECT_EQ(text_screen().where_x(), 14);

  text_screen().goto_xy(78, 3);
  door_write("four");  // would end past column 80: the cursor stays
  EXPECT_EQ(text_screen().where_x(), 78);

  text_screen().goto_xy(10, 3);
  // The line end takes the cursor to column 1 of the next row although "ab" itself is not drawn.
  door_writeln("ab");
  EXPECT_EQ(text_screen().where_x(), 1);
  EXPECT_EQ(text_screen().where_y(), 4);
  EXPECT_EQ(pc.local_row(3), "");

  EXPECT_EQ(pc.received(), "abcdfourab\r\n");  // the caller still gets everything
}

TEST_F(DoorOutput, LocalScreenOffClearShowsTheNoticeInStatusColours) {
  door().local_screen_off = true;
  door().status_fg = 14;
  door().status_bg = 4;
  // This text reaches the caller but must not be visible locally; the clear then replaces the
  // local picture with the notice.
  door_write_at(1, 1, "hidden");
  door_clear_screen();
  // Background 4 in the high half and foreground 14 (E) in the low half make 0x4E.
  const uint8_t status_attr = 0x4E;
  EXPECT_EQ(pc.local_row(10), std::string(25, ' ') + "TaLoK - ViRKaLo Productions");
  EXPECT_EQ(pc.local_row(12), std::string(25, ' ') + "Local screen mode turned off.");
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(pc.local_attr(column, row), status_attr) << "column " << column << " row " << row;
    }
  }
  EXPECT_EQ(pc.local_attr(1, 25), 0x07);  // the status row is not the door's
  EXPECT_EQ(text_screen().where_x(), 1);
  EXPECT_EQ(text_screen().where_y(), 1);
  // The notice leaves the status colours as the door's current local colours; they are not put
  // back after the clear.
  EXPECT_EQ(door().local_fg, 14);
  EXPECT_EQ(door().local_bg, 4);
  EXPECT_EQ(show_escapes(pc.received()), "\\e[1;1fhidden\\e[2J");
}

TEST_F(DoorOutput, ClearToEndOfRowActsLocallyEvenWithTheScreenOff) {
  text_screen().goto_xy(1, 2);
  // Written straight to the text screen, because door_write would draw nothing once the flag is
  // set and there would be no text to clear.
  text_screen().write("visible");
  door().local_screen_off = true;
  text_screen().goto_xy(3, 2);
  door_clear_eol();
  EXPECT_EQ(pc.local_row(2), "vi");
}

// A lost carrier met by a send ends the door before the local side shows the
// text, with the message on the console and in the board's log, exit code 0,
// and the exit chain run.
TEST(DoorOutputCarrier, LostCarrierMetByAnySendEndsTheDoor) {
  struct Case {
    const char* name;
    std::function<void()> operation;
  };
  // Setting a colour and sending an empty string belong here too: both meet the lost carrier
  // although they carry no text. door_write_char is left out, as it returns normally and has its
  // own test below.
  const Case cases[] = {
      {"door_write", [] { door_write("unseen"); }},
      {"door_writeln", [] { door_writeln("unseen"); }},
      {"door_write_at", [] { door_write_at(7, 3, "unseen"); }},
      {"door_goto_xy", [] { door_goto_xy(7, 3); }},
      {"door_clear_screen", [] { door_clear_screen(); }},
      {"door_clear_eol", [] { door_clear_eol(); }},
      {"remote_send of nothing", [] { remote_send(""); }},
      {"door_set_fg", [] { door_set_fg(12); }},
      {"door_set_bg", [] { door_set_bg(2); }},
      {"door_set_color", [] { door_set_color(12, 2); }},
  };
  // Static storage lets the exit procedure's lambda count without capturing anything.
  static int exit_procs_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new PC for each case, since the previous one ended its door and lost its carrier.
    ScriptedPc pc;
    pc.open_caller_line();
    text_screen().set_window(1, 1, 80, 24);
    // The cursor waits on row 3, and the cases that give a position also name row 3. The message
    // therefore starts on row 4 in every case. Had door_clear_screen cleared locally first, the
    // "xx" would be gone and the message would be higher up.
    text_screen().goto_xy(5, 3);
    text_screen().write("xx");
    exit_procs_run = 0;
    set_exit_proc([] { ++exit_procs_run; });
    // Dropped after the preparation, so that the tested operation is the first to meet the loss.
    pc.line().drop_carrier();
    EXPECT_EQ(pc.run_door(c.operation), 0);
    EXPECT_EQ(exit_procs_run, 1);
    EXPECT_EQ(pc.local_row(3), "    xx");
    EXPECT_EQ(pc.local_row(4), std::string(carrier_dropped));
    EXPECT_EQ(pc.local_row(1), "");
    // The message ends with a line end, which takes the cursor from row 4 to row 5.
    EXPECT_EQ(text_screen().where_y(), 5);
    EXPECT_EQ(pc.board_log(), std::string(carrier_dropped) + "\n");
  }
}

// The local cursor moves before the position is sent, so the message starts
// on the row below the new position.
TEST_F(DoorOutput, PositionMovesTheLocalCursorBeforeTheCarrierIsTested) {
  pc.line().drop_carrier();
  EXPECT_EQ(pc.run_door([] { door_goto_xy(30, 10); }), 0);
  // The move to row 10 happened first, so the message is on row 11. With the test before the move
  // it would be near the top.
  EXPECT_EQ(pc.local_row(11), std::string(carrier_dropped));
}

TEST_F(DoorOutput, ARowSentAgainCarriesNoControlCode) {
  // Glyphs of control codes on the local screen (a bell, a line feed, an
  // escape) must not act on the caller's terminal when the row is redrawn.
  std::array<Cell, screen_columns> cells{};
  for (Cell& cell : cells) cell = Cell{' ', 0x07};
  const uint8_t controls[] = {0x07, 0x0A, 0x0D, 0x1B, 0x08, 0x01};
  for (std::size_t i = 0; i < std::size(controls); ++i) cells[i] = Cell{controls[i], 0x07};
  cells[std::size(controls)] = Cell{'A', 0x07};
  // The same colours as attribute 0x07, so no colour sequence comes between the position and the
  // text, and the offsets below hold.
  door().remote_fg = colour::light_grey;
  door().remote_bg = colour::black;
  pc.take_received();
  door_send_row_to_caller(3, cells);
  const std::string sent = pc.take_received();
  // ESC[3;1f is six characters long, so the row's text starts at offset 6.
  ASSERT_EQ(sent.substr(0, 6), "\x1b[3;1f");
  // Each of the six control codes becomes one blank, not nothing, which keeps the A in its column
  // 7.
  EXPECT_EQ(sent.substr(6, 7), "      A");
  EXPECT_EQ(sent.find_first_of("\a\n\r\b\x01", 6), std::string::npos);
  // The search starts behind the position's own escape; one found later would be the glyph from
  // cell 4 leaking out.
  EXPECT_EQ(sent.find('\x1b', 6), std::string::npos);
}

// A single character does not end the door on a lost carrier: control comes back to the caller of
// door_write_char and the character is still drawn locally.
TEST_F(DoorOutput, WriteCharLeavesTheCarrierToThePortLayer) {
  pc.line().drop_carrier();
  EXPECT_EQ(pc.run_door([] { door_write_char('x'); }), ScriptedPc::door_returned);
  EXPECT_EQ(pc.local_row(1), "x");
}

// Rows drawn over for a while and put back: what both screens showed before
// comes back, whichever way the covers of one row stack.
class DoorCovers : public ::testing::Test {
 protected:
  static constexpr int notice_row = 16;

  // One row as both screens show it. The defaulted comparison goes cell by cell, so colours count
  // as well as characters on the local side.
  struct Picture {
    std::array<Cell, screen_columns> local{};
    std::array<CallerCell, screen_columns> caller{};
    friend bool operator==(const Picture&, const Picture&) = default;
  };

  // A caller's picture with colours on the rows the covers take, and the
  // cursor after what the caller typed on another row.
  static void draw_picture() {
    door_set_color(colour::yellow, colour::blue);
    door_write_at(3, notice_row, "under the notice");
    door_set_color(colour::light_green, colour::black);
    door_write_at(10, 20, "Describe the file");
    door_set_color(colour::light_red, colour::black);
    door_write_at(1, 24, "last row");
    door_set_color(colour::white, colour::black);
    // White and column 6 of row 4 are the values expect_caller_back looks for; change them
    // together.
    door_goto_xy(6, 4);
  }

  static Picture picture(ScriptedPc& pc, int row) {
    Picture shown;
    for (int column = 1; column <= screen_columns; ++column) {
      // Screen columns count from 1, the arrays from 0.
      shown.local[column - 1] = text_screen().cell(column, row);
      shown.caller[column - 1] = pc.caller_screen().cell(column, row);
    }
    return shown;
  }

  // Checks both cursors, and the foreground both as the door records it and as the caller's
  // terminal has it. A redraw that forgot to send the colour again would leave those two apart.
  static void expect_caller_back(ScriptedPc& pc) {
    EXPECT_EQ(text_screen().where_x(), 6);
    EXPECT_EQ(text_screen().where_y(), 4);
    EXPECT_EQ(door().remote_fg, colour::white);
    EXPECT_EQ(pc.caller_screen().cursor_column(), 6);
    EXPECT_EQ(pc.caller_screen().cursor_row(), 4);
    EXPECT_EQ(pc.caller_screen().current_fg(), colour::white);
  }
};

TEST_F(DoorCovers, NoticesOnOneRowComeOffInEitherOrder) {
  enum class Op { show_a, show_b, again_a, take_a, take_b };
  struct Step {
    Op op;
    const char* row;  // row 16 on both screens after the step; nullptr: as before
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const char* a = "You have 2 minutes left.";
  const char* a2 = "You have 1 minute left.";
  // Longer than the other texts, so a notice put over it or left after it must also wipe its tail.
  const char* b = "No key for a while: the call ends in 30 seconds unless you press a key.";
  // The hard case is the earlier notice going first: b stays visible while a leaves from beneath
  // it, and taking b away must then show the picture, not a's old text. Showing a again moves it
  // to the top, so removing it uncovers b.
  const Case cases[] = {
      {"one notice", {{Op::show_a, a}, {Op::take_a, nullptr}}},
      {"the later goes first",
       {{Op::show_a, a}, {Op::show_b, b}, {Op::take_b, a}, {Op::take_a, nullptr}}},
      {"the earlier goes first",
       {{Op::show_a, a}, {Op::show_b, b}, {Op::take_a, b}, {Op::take_b, nullptr}}},
      {"the earlier shown again on top, then it goes first",
       {{Op::show_a, a},
        {Op::show_b, b},
        {Op::again_a, a2},
        {Op::take_a, b},
        {Op::take_b, nullptr}}},
      {"the earlier shown again on top, the later goes first",
       {{Op::show_a, a},
        {Op::show_b, b},
        {Op::again_a, a2},
        {Op::take_b, a2},
        {Op::take_a, nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc pc;
    pc.open_caller_line();
    door().ansi_capable = true;
    text_screen().set_window(1, 1, 80, 24);
    draw_picture();
    const Picture before = picture(pc, notice_row);
    // Both handles live outside the step loop, because a notice shown in one step is taken away in
    // a later one.
    NoticeRow first;
    NoticeRow second;
    for (const Step& step : c.steps) {
      switch (step.op) {
        case Op::show_a:
          first = door_show_notice(notice_row, notice_row + 1, a);
          break;
        case Op::show_b:
          second = door_show_notice(notice_row, notice_row + 1, b);
          break;
        case Op::again_a:
          // Uses the handle of the first showing, so one removal is enough for both texts.
          door_show_notice_again(first, a2);
          break;
        case Op::take_a:
          door_take_notice_away(first);
          break;
        case Op::take_b:
          door_take_notice_away(second);
          break;
      }
      if (step.row == nullptr) {
        EXPECT_EQ(picture(pc, notice_row), before);
      } else {
        EXPECT_EQ(pc.local_row(notice_row), step.row);
        EXPECT_EQ(pc.caller_screen().row_text(notice_row), step.row);
      }
      // Tested after showing as well as after removing: a notice may not disturb the caller's
      // cursor or colour at any step.
      expect_caller_back(pc);
    }
  }
}

TEST_F(DoorCovers, RowsPutBackWhereTheLocalScreenHoldsThePicture) {
  struct Case {
    const char* name;
    bool local_call;
    bool ansi;
    bool screen_off;
    bool redrawn;
  };
  // Rows can be redrawn when the local screen holds the picture and the other side can be
  // positioned: an ANSI caller, or no caller at all. In the remaining cases putting back reports
  // false and sends nothing.
  const Case cases[] = {
      {"an ANSI caller", false, true, false, true},
      {"a local call", true, false, false, true},
      {"a caller without ANSI", false, false, false, false},
      {"the local screen off", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc pc;
    if (c.local_call) {
      pc.go_local();
    } else {
      pc.open_caller_line();
    }
    door().ansi_capable = c.ansi;
    text_screen().set_window(1, 1, 80, 24);
    draw_picture();
    std::vector<Picture> before;
    for (int row = 19; row <= 24; ++row) before.push_back(picture(pc, row));
    // The place is noted before the covering text moves the cursor and changes the colour;
    // door_put_rows_back returns to it.
    const DoorCallerPlace place = door_caller_place();
    const CoveredRows covered = door_cover_rows(19, 24);
    door().local_screen_off = c.screen_off;
    // Other colours and a cursor at 40,22 make sure that a match afterwards comes from the restore
    // and not from values left unchanged.
    door_set_color(colour::black, colour::brown);
    for (int row = 19; row <= 24; ++row) door_write_at(1, row, "chat chat chat");
    door_goto_xy(40, 22);
    pc.take_received();

    EXPECT_EQ(door_rows_redrawn(), c.redrawn);
    EXPECT_EQ(door_put_rows_back(covered, place), c.redrawn);
    if (!c.redrawn) {
      EXPECT_EQ(pc.take_received(), "") << "the covering code decides what is left";
      continue;
    }
    for (int row = 19; row <= 24; ++row) {
      SCOPED_TRACE(row);
      const Picture now = picture(pc, row);
      EXPECT_EQ(now.local, before[row - 19].local);
      // A local call has no caller's screen to compare.
      if (!c.local_call) {
        EXPECT_EQ(now.caller, before[row - 19].caller);
      }
    }
    EXPECT_EQ(text_screen().where_x(), 6);
    EXPECT_EQ(text_screen().where_y(), 4);
    EXPECT_EQ(door().remote_fg, colour::white);
    if (c.local_call) {
      EXPECT_EQ(pc.take_received(), "");
    }
  }
}

}  // namespace
}  // namespace talok
