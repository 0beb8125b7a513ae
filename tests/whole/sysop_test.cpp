// The sysop's function keys and the chat on the scripted PC: the sysop at the
// local keyboard, the caller on the memory line, both screens read back.
#include "door/sysop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/colour.h"
#include "door/door_output.h"
#include "door/key_input.h"
#include "door/status_line.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"
#include "tests/support/fake_video_bios.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

// A string of its own because a hex escape takes in all hex digits that follow: in one literal,
// the b of "\xAFb" would become part of the number.
const std::string marker = "\xAF";  // the row marker of code page 437
const std::string banner = " The SYSOP wants to chat with you.       [ESC] to exit.";
const std::string farewell = "The SYSOP has terminated the game and is returning you to the BBS!";

// Both screens' rows 19 to 24, taken while the chat runs.
struct ChatRows {
  // Index 0 is row 19, so index i stands for row 19 + i in both lists.
  std::vector<std::string> local;
  std::vector<std::string> caller;
};

ChatRows chat_rows_of(ScriptedPc& pc) {
  ChatRows rows;
  for (int row = 19; row <= 24; ++row) {
    rows.local.push_back(pc.local_row(row));
    rows.caller.push_back(pc.caller_screen().row_text(row));
  }
  return rows;
}

// The then_ calls queue steps that play out while door_read_key waits, so a test writes its whole
// script first and then runs one read. What the chat shows has to be captured by a queued step
// placed before the Esc, since leaving the chat blanks rows 19 to 24. Both screens are read
// because the local console and the caller's terminal are drawn separately and must agree.
class SysopKeys : public ::testing::Test {
 protected:
  // These tests skip door_startup, so the caller's line, the window that keeps row 25 free, and
  // the caller's name and node are set by hand. The fake video BIOS installed here is removed
  // again in TearDown.
  void SetUp() override {
    testing::install_fake_video_bios(testing::vga_adapter);
    pc.open_caller_line();
    pc.screen().set_window(1, 1, screen_columns, 24);
    door().user_first_name = "JOHN";
    door().user_last_name = "DOE";
    door().node_number = 3;
  }
  void TearDown() override { testing::remove_fake_video_bios(); }

  // Runs one key read; gives the key, or 0 when the door ended.
  uint8_t read_one_key(int* exit_code = nullptr) {
    uint8_t key = 0;
    // If the door halts during the read, the assignment never happens and key keeps its 0; the
    // exit code then tells how the door ended.
    const int code = pc.run_door([&] { key = door_read_key(); });
    if (exit_code != nullptr)
      *exit_code = code;
    return key;
  }

  ChatRows chat_rows() { return chat_rows_of(pc); }

  // A step that takes both screens' chat rows when it runs.
  void then_take_rows(ChatRows& rows) {
    pc.then([this, &rows] { rows = chat_rows(); });
  }

  // Both screens' chat rows on a PC of its own, once the caller has typed the
  // text into a chat that F2 opened.
  static ChatRows chat_rows_after_typing(const std::string& typed) {
    // A separate PC gives each case empty screens and an empty script, so rows left by one case
    // cannot show up in the next.
    ScriptedPc fresh;
    fresh.open_caller_line();
    fresh.screen().set_window(1, 1, screen_columns, 24);
    ChatRows rows;
    fresh.then_function_key(2).then_caller_types(typed);
    fresh.then([&] { rows = chat_rows_of(fresh); });
    // Esc closes the chat and the interrupted read then returns, which is what lets run_door
    // finish. The rows were copied one step earlier.
    fresh.then_local_types("\x1b");
    fresh.run_door([] { door_read_key(); });
    return rows;
  }

  void expect_chat_rows(const ChatRows& rows, const std::vector<std::string>& expected) {
    // The loop indexes the lists by the expected size, so a shorter list has to stop the helper
    // here. Rows are compared without trailing blanks: the banner bar reaches column 80, yet its
    // text ends at "exit."
    ASSERT_EQ(rows.local.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(19 + i));
      EXPECT_EQ(rows.local[i], expected[i]);
      EXPECT_EQ(rows.caller[i], expected[i]);
    }
  }

  ScriptedPc pc;
};

TEST_F(SysopKeys, ChatShowsEachSideInItsColourAndEscLeavesTheAreaBlank) {
  ChatRows during;
  std::vector<CallerCell> caller_cells;
  std::vector<uint8_t> local_attrs;
  pc.then_function_key(2).then_caller_types("hello\r").then_local_types("hi");
  pc.then([&] {
    during = chat_rows();
    const CallerTerminal& caller = pc.caller_screen();
    // Column 1 of a chat row holds the marker, so "hello" fills columns 2 to 6 of row 20 and "hi"
    // starts at column 2 of row 21. The list ends up with five banner cells at 0 to 4, the
    // caller's h and o at 5 and 6, and the sysop's h at 7.
    for (int column : {1, 2, 6, 40, 80}) caller_cells.push_back(caller.cell(column, 19));
    caller_cells.push_back(caller.cell(2, 20));
    caller_cells.push_back(caller.cell(6, 20));
    caller_cells.push_back(caller.cell(2, 21));
    for (int column : {1, 40, 80}) local_attrs.push_back(pc.local_attr(column, 19));
    local_attrs.push_back(pc.local_attr(2, 20));
    local_attrs.push_back(pc.local_attr(2, 21));
  });
  pc.then_local_types("\x1b");

  EXPECT_EQ(read_one_key(), 3);  // the interrupted read goes on with Ctrl-C

  expect_chat_rows(during, {banner, marker + "hello", marker + "hi", "", "", ""});
  ASSERT_EQ(caller_cells.size(), 8u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("banner cell " + std::to_string(i));
    EXPECT_EQ(caller_cells[i].bg, 6);  // a brown bar across the whole row
  }
  // Index 1 is column 2, the T of the banner; column 1 is a blank, whose foreground would not be
  // seen.
  EXPECT_EQ(caller_cells[1].fg, 0);  // black on brown
  EXPECT_EQ(caller_cells[5].fg, colour::yellow);
  EXPECT_EQ(caller_cells[6].fg, colour::yellow);
  EXPECT_EQ(caller_cells[7].fg, colour::light_cyan);
  // High half background, low half foreground: 0x60 is black on brown, 0x0E yellow on black for
  // the caller, 0x0B light cyan on black for the sysop.
  EXPECT_EQ(local_attrs, (std::vector<uint8_t>{0x60, 0x60, 0x60, 0x0E, 0x0B}));

  expect_chat_rows(chat_rows(), {"", "", "", "", "", ""});
  // Empty text is not enough, since the brown bar would also read as blank. Both ends of each row
  // are checked for grey on black.
  for (int row = 19; row <= 24; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(pc.local_attr(1, row), 0x07);
    EXPECT_EQ(pc.local_attr(80, row), 0x07);
    EXPECT_EQ(pc.caller_screen().cell(80, row).bg, 0);
  }
  EXPECT_EQ(pc.screen().where_x(), 1);
  EXPECT_EQ(pc.screen().where_y(), 24);
  EXPECT_EQ(pc.caller_screen().cursor_column(), 1);
  EXPECT_EQ(pc.caller_screen().cursor_row(), 24);
  EXPECT_FALSE(door().in_chat);
  EXPECT_EQ(door().remote_fg, 7);
  EXPECT_EQ(door().remote_bg, 0);
}

TEST_F(SysopKeys, EnterMovesThroughTheTwoHalvesClearingEachAsTypingEntersIt) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> rows;
  };
  // The halves are rows 19 to 21 and 22 to 24, and a half is cleared when typing enters it, so the
  // other half stays readable. The first text lands on row 20, below the banner. In the second
  // case a to e fill rows 20 to 24, then Enter clears 19 to 21 and leaves c, d and e standing. In
  // the third, f, g and h refill the upper half before row 22 is entered again.
  const std::vector<Case> cases = {
      {"down to row 22, which is cleared and marked",
       "a\rb\r",
       {banner, marker + "a", marker + "b", marker, "", ""}},
      {"Enter on row 24 clears rows 19 to 21, the banner too, and goes on at row 19",
       "a\rb\rc\rd\re\r",
       {marker, "", "", marker + "c", marker + "d", marker + "e"}},
      {"back down into row 22 clears the lower half",
       "a\rb\rc\rd\re\rf\rg\rh\r",
       {marker + "f", marker + "g", marker + "h", marker, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_chat_rows(chat_rows_after_typing(c.typed), c.rows);
  }
}

TEST_F(SysopKeys, WordWrapPastColumn75) {
  // After the marker, 60 letters reach column 61 and the blank takes 62, which leaves 13 columns,
  // 63 to 75, for the start of the next word.
  const std::string a60(60, 'a');
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> rows;
  };
  // A wrapped row starts at column 1 without a marker, so it holds 75 characters where a marked
  // one holds 74. Of the 90 b's, 13 fit on row 20; the 14th moves them all to row 21, which fills
  // at 75 and has no blank to break at, so the other 15 simply go on along row 22. Wrapping onto
  // row 19 differs: it clears the upper half and does set a marker.
  const std::vector<Case> cases = {
      {"no blank on the row: the next row goes on, nothing typed again",
       std::string(74, 'x') + "yz",
       {banner, marker + std::string(74, 'x'), "yz", "", "", ""}},
      {"a blank earlier: the unfinished word moves to the next row",
       a60 + " " + std::string(20, 'b'),
       {banner, marker + a60, std::string(20, 'b'), "", "", ""}},
      {"a backspace takes the last character off the word that moves",
       a60 + " bbbbbX\b" + std::string(10, 'c'),
       {banner, marker + a60, "bbbbb" + std::string(10, 'c'), "", "", ""}},
      {"a moved word run on past the edge again is not typed over the row above",
       a60 + " " + std::string(90, 'b'),
       {banner, marker + a60, std::string(75, 'b'), std::string(15, 'b'), "", ""}},
      {"wrapping off row 24 continues on row 19",
       "1\r2\r3\r4\r" + std::string(74, 'w') + "v",
       {marker + "v", "", "", marker + "3", marker + "4", marker + std::string(74, 'w')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_chat_rows(chat_rows_after_typing(c.typed), c.rows);
  }
}

TEST_F(SysopKeys, BackspaceErasesOnBothScreens) {
  ChatRows rows;
  std::string sent;
  // Throws away what drawing the chat area sent, so the capture below holds the typed text alone.
  pc.then_function_key(2).then([&] { pc.take_received(); });
  pc.then_caller_types("abc\b");
  pc.then([&] {
    rows = chat_rows();
    sent = pc.take_received();
  });
  pc.then_local_types("\x1b");
  read_one_key();
  expect_chat_rows(rows, {banner, marker + "ab", "", "", "", ""});
  // The colour goes out once, before the a. The backspace is sent as back, blank, back, because a
  // bare one would move the caller's cursor and leave the c standing.
  EXPECT_EQ(sent, "\x1b[33mabc\b \b");
}

TEST_F(SysopKeys, OtherFunctionKeysWorkInsideTheChatAndF2IsIgnored) {
  ChatRows rows;
  pc.then_function_key(2).then_caller_types("hi");
  pc.then_function_key(2).then_function_key(7).then_function_key(1);
  pc.then([&] { rows = chat_rows(); });
  pc.then_local_types("\x1b");
  // A single Esc brings the read back, so the second F2 opened no chat within the chat, and the
  // unchanged rows show that it did not redraw either.
  EXPECT_EQ(read_one_key(), 3);
  expect_chat_rows(rows, {banner, marker + "hi", "", "", "", ""});
  EXPECT_EQ(door().time_adjust_minutes, 5);
  EXPECT_TRUE(door().status_help_shown);
}

TEST_F(SysopKeys, AChatWithTheLocalScreenOffStillEnds) {
  door().local_screen_off = true;
  pc.then_function_key(2);
  pc.then_caller_types(std::string(60, 'a') + " " + std::string(30, 'b') + "\r");
  pc.then_local_types("\x1b");
  EXPECT_EQ(read_one_key(), 3);
  // The unfinished word went to the next row once, and the chat went on.
  std::string erased;
  // Thirteen b's fit in columns 63 to 75 before the wrap, so thirteen are rubbed out. All 30 then
  // follow on the next row in one piece, which rules out a second move.
  for (int i = 0; i < 13; ++i) erased += "\b \b";
  EXPECT_NE(pc.received().find(std::string(13, 'b') + erased + "\r\n" + std::string(30, 'b') +
                               "\r\n" + marker),
            std::string::npos);
}

TEST_F(SysopKeys, F7ThreeTimesAddsFifteenMinutesOnTheRow) {
  std::string first_countdown;
  // Offset 73 is column 74, where the minutes and seconds of the countdown begin.
  pc.then([&] { first_countdown = pc.local_row(25).substr(73); });
  pc.then_function_key(7).then_function_key(7).then_function_key(7);
  pc.then_caller_types("k").then_caller_types("m");
  EXPECT_EQ(pc.run_door([] {
    door_read_key();
    // The k ends the first read straight after the last F7. The second read gives the row a
    // further update, which draws the new time: 60 + 3 * 5 = 75 minutes.
    door_read_key();
  }),
            ScriptedPc::door_returned);
  EXPECT_EQ(first_countdown, "60:00");
  EXPECT_EQ(door().time_adjust_minutes, 15);
  EXPECT_EQ(pc.local_row(25).substr(73), "75:00");
}

TEST_F(SysopKeys, TheCallEndsAtTheNextUpdateSayingTheTimeIsUp) {
  struct Case {
    const char* name;
    int16_t minutes;
    std::vector<int> function_keys;
    int64_t advance_ms;
  };
  // The time left works out as 5 - 10 = -5, 5 - 5 = 0 and 1 - 1 = 0 minutes, so the call has to
  // end at zero as well as below it.
  const std::vector<Case> cases = {
      {"F8 twice takes five minutes below zero", 5, {8, 8}, 0},
      {"F8 once takes the last five", 5, {8}, 0},
      {"the last minute used up", 1, {}, 60'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc fresh;
    fresh.open_caller_line();
    fresh.start_call_now(c.minutes);
    fresh.screen().set_window(1, 1, screen_columns, 24);
    bool ran_on = false;
    fresh.then([&] { fresh.take_received(); });
    for (int key : c.function_keys) fresh.then_function_key(key);
    fresh.then_advance_ms(c.advance_ms);
    // Idle steps give the waiting read its chance to update. The step after them would set ran_on,
    // so a false there proves that the door ended before the script ran out.
    fresh.then_idle(30);
    fresh.then([&] { ran_on = true; });
    EXPECT_EQ(fresh.run_door([] { door_read_key(); }), 0);
    EXPECT_FALSE(ran_on);
    const std::string received = fresh.take_received();
    EXPECT_TRUE(received.starts_with("\x1b[16;1f\x1b[K\x1b[1;33mYour time is up.")) << received;
    // The message has 16 characters and starts at column 1, so the cursor is put at column 17,
    // just behind it, before the line break.
    EXPECT_TRUE(received.ends_with("\x1b[16;17f\r\n")) << received;
    EXPECT_TRUE(fresh.screen().cursor_visible());
  }
}

TEST_F(SysopKeys, F10SendsTheFarewellInWhiteAndEndsWithCodeZero) {
  pc.then([&] { pc.take_received(); });
  pc.then_function_key(10);
  const int64_t delayed_before = pc.clock().delayed_ms();
  // Starts at a value the door does not return here, so a 0 below must have come from the run.
  int code = -1;
  read_one_key(&code);
  EXPECT_EQ(code, 0);
  // The whole output is compared: nothing may follow the farewell, which therefore stays on the
  // row the cursor is on.
  EXPECT_EQ(pc.take_received(), "\r\n\r\n\x1b[1;37m" + farewell);
  const CallerTerminal& caller = pc.caller_screen();
  const int row = caller.cursor_row();
  EXPECT_EQ(caller.row_text(row), farewell);
  EXPECT_EQ(caller.cell(1, row).fg, 15);
  EXPECT_EQ(caller.cell(1, row).bg, 0);
  EXPECT_GE(pc.clock().delayed_ms() - delayed_before, 500);
}

TEST_F(SysopKeys, F3ToF6AndF9DoNothing) {
  std::string screen_before;
  pc.then([&] {
    pc.take_received();
    // Taken by the first step, inside the run, and including status row 25. No step advances the
    // clock, so the countdown can be compared too.
    for (int row = 1; row <= 25; ++row) screen_before += pc.local_row(row) + "\n";
  });
  for (int key : {3, 4, 5, 6, 9}) pc.then_function_key(key);
  pc.then_caller_types("k");
  // The read returns the k and nothing for the five keys before it, so they are swallowed and not
  // handed on to the game.
  EXPECT_EQ(read_one_key(), 'k');
  EXPECT_EQ(pc.take_received(), "");
  std::string screen_after;
  for (int row = 1; row <= 25; ++row) screen_after += pc.local_row(row) + "\n";
  EXPECT_EQ(screen_after, screen_before);
  EXPECT_EQ(door().time_adjust_minutes, 0);
  EXPECT_FALSE(door().status_help_shown);
  EXPECT_FALSE(door().in_chat);
}

TEST_F(SysopKeys, NothingOfTheStatusRowReachesTheCaller) {
  // Colours and a position unlike the defaults, so that a status update which failed to restore
  // them would be noticed.
  door_set_color(14, 1);
  door_goto_xy(10, 5);
  pc.take_received();
  pc.then_function_key(1).then_advance_ms(10'000).then_idle(12).then_function_key(1);
  pc.then_advance_ms(50'000).then_idle(12).then_function_key(7).then_caller_types("k");
  EXPECT_EQ(read_one_key(), 'k');
  EXPECT_EQ(pc.take_received(), "");
  const CallerTerminal& caller = pc.caller_screen();
  EXPECT_EQ(caller.cursor_column(), 10);
  EXPECT_EQ(caller.cursor_row(), 5);
  EXPECT_EQ(caller.current_fg(), 14);
  EXPECT_EQ(caller.current_bg(), 1);
  EXPECT_EQ(caller.row_text(25), "");
  EXPECT_EQ(pc.local_row(25).substr(0, 8), "JOHN DOE");
  // The steps let 10 + 50 seconds pass, so 60:00 has become 59:00. The five minutes of F7 are not
  // on the row yet, because the k ends the read with no idle step between.
  EXPECT_EQ(pc.local_row(25).substr(73), "59:00");
  EXPECT_EQ(pc.screen().text_attr(), 0x1E);  // the door's colours are back
}

}  // namespace
}  // namespace talok
