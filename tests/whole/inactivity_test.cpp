// The inactivity limit on the whole program: a board's TALOK.CFG with
// INACTIVITY, the caller at the entry form, the clock moved by the script.
// The key wait looks at the count once per release, so a step that moves the
// clock is seen before the next step runs.
#include "door/inactivity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/application.h"
#include "door/colour.h"
#include "door/door_output.h"
#include "door/key_input.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

// Runs the whole door on a scripted PC and checks when the inactivity warning and the closing
// message appear, and what they leave on both screens. Each test queues its steps first; they run
// in order while the door waits for a key inside run_door. Checks on a moment during the call
// therefore sit in lambdas among the steps, and checks on the outcome follow the run. Time moves
// by the then_advance_ms steps, so the limits are tested to within 10 ms.
const std::string warning_in_5 =
    "No key for a while: the call ends in 5 seconds unless you press a key.";
// The number is the time left, not the time gone: 300 seconds by default, less the 240 already
// passed, gives 60.
const std::string warning_in_60 =
    "No key for a while: the call ends in 60 seconds unless you press a key.";
const std::string ended = "No key was pressed: the call has ended for inactivity.";
constexpr int notice_row = 16;
// Line 1 of the form: ":" in column 1 of row 4, the caller's text after it.
constexpr int line_one_row = 4;

// A board on the scripted PC: TALOK.CFG with the given lines, a backdrop, a
// TEMP folder, and a DORINFO1.DEF caller on COM1 unless the call is local.
void set_up_board(ScriptedPc& pc, const std::string& control, bool local = false) {
  pc.set_env("PATH", pc.folder());
  pc.write_file("talok.an1", "\x1b[2J\x1b[20;5HBACKDROP");
  pc.write_file("TEMP/.keep", "");
  // The control text goes in last and unaltered, so a caller must end each of its lines with CR
  // LF.
  pc.write_file("TALOK.CFG", std::string(local ? "BBSTYPE LOCAL\r\n" : "BBSTYPE RBBS\r\n") +
                                 "SYSOPFIRST Mira\r\nSYSOPLAST Okonkwo\r\n" + control);
  if (!local)
    pc.write_file("DORINFO1.DEF", dorinfo_text(DorinfoCall{}));
  pc.set_command_line({"/P" + pc.drop_path(), "/N1"});
}

int run_program(ScriptedPc& pc) {
  return pc.run_door([] { main_sequence(); });
}

// The file appears only when an entry is completed, so its absence shows that an inactive caller's
// text was not saved.
bool description_written(const ScriptedPc& pc) {
  return std::filesystem::exists(std::filesystem::path(pc.folder()) / "TEMP" / "FILE_ID.1");
}

// The same text on a row of the caller's screen and of the sysop's.
void expect_on_both(ScriptedPc& pc, int row, const std::string& text) {
  // Rows compare without trailing blanks, so "" stands for an empty row. EXPECT rather than ASSERT
  // lets a failure on one screen still show the state of the other.
  EXPECT_EQ(pc.caller_screen().row_text(row), text) << "caller's row " << row;
  EXPECT_EQ(pc.local_row(row), text) << "sysop's row " << row;
}

class Inactivity : public ::testing::Test {};

TEST_F(Inactivity, TheWarningComesHalfWayWithoutDisturbingTheLineBeingTyped) {
  ScriptedPc pc;
  set_up_board(pc, "INACTIVITY 10\r\n");
  // Ten milliseconds short of half the 10-second limit, counted from the last key of "half":
  // nothing may show yet.
  pc.then_idle().then_caller_types("half").then_advance_ms(4'990).then(
      [&] { expect_on_both(pc, notice_row, ""); });
  pc.then_advance_ms(10).then([&] {
    expect_on_both(pc, notice_row, warning_in_5);
    const CallerTerminal& caller = pc.caller_screen();
    // Yellow is 14 and black is 0, so the caller's cell and the sysop's attribute 0x0E describe
    // the same colours.
    EXPECT_EQ(caller.cell(1, notice_row), (CallerCell{'N', colour::yellow, colour::black}));
    EXPECT_EQ(pc.local_attr(1, notice_row), 0x0E);
    // Cursor and colours are where the caller left them, on both screens.
    EXPECT_EQ(caller.cursor_column(), 6);
    EXPECT_EQ(caller.cursor_row(), line_one_row);
    EXPECT_EQ(caller.current_fg(), colour::white);
    EXPECT_EQ(caller.current_bg(), colour::black);
    // The colon is in column 1 and "half" fills columns 2 to 5, which leaves the cursor in column
    // 6.
    EXPECT_EQ(pc.screen().where_x(), 6);
    EXPECT_EQ(pc.screen().where_y(), line_one_row);
    EXPECT_EQ(pc.screen().text_attr(), 0x0F);
  });
  // The next key does two things: it removes the warning, and it is still taken as text, landing
  // in column 6 as if nothing had been drawn.
  pc.then_caller_types("!").then([&] {
    expect_on_both(pc, notice_row, "");
    expect_on_both(pc, line_one_row, ":half!");
    EXPECT_EQ(pc.caller_screen().cell(6, line_one_row), (CallerCell{'!', colour::white, 0}));
    EXPECT_EQ(pc.local_attr(6, line_one_row), 0x0F);
  });
  pc.then_stop();
  EXPECT_EQ(run_program(pc), ScriptedPc::door_still_waiting);
  // The checks inside lambdas count only if their steps ran; a step left over would mean some were
  // skipped without a failure.
  EXPECT_EQ(pc.steps_left(), 0u);
}

TEST_F(Inactivity, AnyKeyFromEitherSideStartsTheCountAgain) {
  struct Case {
    const char* name;
    // A function rather than a string, because the keys come from two places, the caller's line
    // and the sysop's keyboard, and F7 is not a character.
    std::function<void(ScriptedPc&)> key;
    const char* line_one;
    int16_t minutes_added;
  };
  const Case cases[] = {
      {"the caller's key", [](ScriptedPc& pc) { pc.line().caller_types("x"); }, ":halfx", 0},
      {"the caller's Ctrl-A, which the door swallows",
       [](ScriptedPc& pc) { pc.line().caller_types("\x01"); }, ":half", 0},
      {"the sysop's key", [](ScriptedPc& pc) { pc.keyboard().type("s"); }, ":halfs", 0},
      {"the sysop's F7", [](ScriptedPc& pc) { pc.keyboard().press_function_key(7); }, ":half", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc pc;
    set_up_board(pc, "INACTIVITY 10\r\n");
    // Set by the last step, which is reached only if the door is still waiting after the limit has
    // passed.
    bool ran_on = false;
    pc.then_idle().then_caller_types("half").then_advance_ms(5'000).then(
        [&] { expect_on_both(pc, notice_row, warning_in_5); });
    // The key comes 7 seconds into the count. Without a restart the call would end 3 seconds
    // later, before the second warning could be checked.
    pc.then_advance_ms(2'000).then([&] { c.key(pc); });
    pc.then_idle().then([&] { expect_on_both(pc, notice_row, ""); });
    pc.then_advance_ms(5'000).then([&] { expect_on_both(pc, notice_row, warning_in_5); });
    // 5,000 and 4,990 make 9,990 ms since the key; the 10 ms of the next step complete the limit.
    pc.then_advance_ms(4'990).then_idle(3);
    pc.then_advance_ms(10).then_idle(3).then([&] { ran_on = true; });
    EXPECT_EQ(run_program(pc), 0);
    EXPECT_FALSE(ran_on) << "the call did not end ten seconds after the key";
    expect_on_both(pc, notice_row, ended);
    expect_on_both(pc, line_one_row, c.line_one);
    // The closing message ends its line, so whatever is written next starts on a row of its own.
    EXPECT_EQ(pc.caller_screen().cursor_row(), notice_row + 1);
    EXPECT_EQ(pc.caller_screen().cursor_column(), 1);
    EXPECT_EQ(door().time_adjust_minutes, c.minutes_added);
    EXPECT_FALSE(description_written(pc));
    EXPECT_FALSE(door().port_opened);  // ended through the exit chain
  }
}

TEST_F(Inactivity, ByDefaultTheWarningIsAMinuteBeforeFiveMinutesAreUp) {
  ScriptedPc pc;
  set_up_board(pc, "");
  bool ran_on = false;
  pc.then_idle().then_caller_types("slow").then_advance_ms(239'990).then(
      [&] { expect_on_both(pc, notice_row, ""); });
  // At 240 seconds the warning is due 60 seconds before the end, not at the half-way mark of 150.
  // With a limit of 10 seconds it comes 5 before.
  pc.then_advance_ms(10).then([&] { expect_on_both(pc, notice_row, warning_in_60); });
  pc.then_advance_ms(59'990).then_idle(3).then(
      [&] { expect_on_both(pc, notice_row, warning_in_60); });
  pc.then_advance_ms(10).then_idle(3).then([&] { ran_on = true; });
  EXPECT_EQ(run_program(pc), 0);
  EXPECT_FALSE(ran_on);
  expect_on_both(pc, notice_row, ended);
  EXPECT_FALSE(description_written(pc));
}

TEST_F(Inactivity, ZeroTurnsTheLimitOff) {
  ScriptedPc pc;
  set_up_board(pc, "INACTIVITY 0\r\n");
  // Twenty minutes is four times the default limit, and the idle steps after it give the door
  // repeated chances to look at the count.
  pc.then_idle().then_caller_types("unhurried").then_advance_ms(20 * 60'000).then_idle(20);
  pc.then([&] { expect_on_both(pc, notice_row, ""); });
  // One return here and nine from the loop make ten; the first ends the line "unhurried".
  // Finishing the entry shows that the door still takes keys.
  std::string rest = "\r";
  for (int k = 1; k < 10; ++k) rest += "\r";
  pc.then_caller_types(rest + "Y");
  EXPECT_EQ(run_program(pc), 0);
  EXPECT_EQ(pc.read_file("TEMP/FILE_ID.1"), "unhurried\r\n|03TaLoK |09v.14 (beta)\r\n");
}

TEST_F(Inactivity, ALocalSessionLeftAloneEndsToo) {
  ScriptedPc pc;
  set_up_board(pc, "INACTIVITY 10\r\n", true);
  bool ran_on = false;
  pc.then_local_types("\r").then_idle().then_local_types("away").then_advance_ms(5'000);
  pc.then([&] { EXPECT_EQ(pc.local_row(notice_row), warning_in_5); });
  pc.then_advance_ms(4'990).then_idle(3).then(
      [&] { EXPECT_EQ(pc.local_row(notice_row), warning_in_5); });
  pc.then_advance_ms(10).then_idle(3).then([&] { ran_on = true; });
  EXPECT_EQ(run_program(pc), 0);
  EXPECT_FALSE(ran_on);
  EXPECT_TRUE(door().local_mode);
  EXPECT_EQ(pc.local_row(notice_row), ended);
  EXPECT_EQ(pc.local_row(line_one_row), ":away");
  // A local call has no caller's line, so even the warning and the closing message must send
  // nothing.
  EXPECT_EQ(pc.received(), "");
  EXPECT_FALSE(description_written(pc));
}

TEST_F(Inactivity, TheCountGoesOnAcrossMidnight) {
  ScriptedPc pc;
  // The time of day drops from 86,395 seconds to 0 during the count, so the elapsed time has to be
  // taken across that drop.
  pc.clock().set(23, 59, 55);
  set_up_board(pc, "INACTIVITY 10\r\n");
  bool ran_on = false;
  // The key comes at 23:59:55; the warning is due at midnight.
  pc.then_idle().then_caller_types("late").then_advance_ms(5'000).then(
      [&] { expect_on_both(pc, notice_row, warning_in_5); });
  pc.then_advance_ms(4'990).then_idle(3).then(
      [&] { expect_on_both(pc, notice_row, warning_in_5); });
  pc.then_advance_ms(10).then_idle(3).then([&] { ran_on = true; });
  EXPECT_EQ(run_program(pc), 0);
  EXPECT_FALSE(ran_on);
  expect_on_both(pc, notice_row, ended);
}

// With the caller's cursor on the notice row itself, the warning takes the
// row below, and the key typed lands where the cursor was.
TEST_F(Inactivity, TheWarningKeepsOffTheCursorsRow) {
  ScriptedPc pc;
  pc.open_caller_line();
  pc.screen().set_window(1, 1, screen_columns, 24);
  // This test calls door_read_key directly and reads no control file, so the limit is set in the
  // door's state.
  door().inactivity_seconds = 10;
  door_set_color(colour::light_cyan, colour::blue);
  door_write_at(1, notice_row, "Name: ");
  // Six seconds is past the warning at 5 and short of the end at 10.
  pc.then_advance_ms(6'000).then([&] {
    EXPECT_EQ(pc.caller_screen().row_text(notice_row), "Name:");
    // Only the start of the text is compared, which leaves the number of seconds out of it.
    EXPECT_EQ(pc.caller_screen().row_text(notice_row + 1).substr(0, 17), "No key for a whil");
    EXPECT_EQ(pc.caller_screen().cursor_column(), 7);
    EXPECT_EQ(pc.caller_screen().cursor_row(), notice_row);
    EXPECT_EQ(pc.caller_screen().current_fg(), colour::light_cyan);
    EXPECT_EQ(pc.caller_screen().current_bg(), colour::blue);
    pc.line().caller_types("k");
  });
  uint8_t key = 0;
  EXPECT_EQ(pc.run_door([&] { key = door_read_key(); }), ScriptedPc::door_returned);
  EXPECT_EQ(key, 'k');
  // door_read_key does not echo. Writing the key here shows that the cursor and colours really are
  // back in place for the door's next output.
  door_write("k");
  EXPECT_EQ(pc.caller_screen().row_text(notice_row), "Name: k");
  EXPECT_EQ(pc.caller_screen().cell(7, notice_row),
            (CallerCell{'k', colour::light_cyan, colour::blue}));
  expect_on_both(pc, notice_row + 1, "");
}

}  // namespace
}  // namespace talok
