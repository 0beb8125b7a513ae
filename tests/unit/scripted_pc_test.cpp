/*
 * Tests two helpers: ScriptedPc, which runs door code against a queue of prepared events, and
 * CallerTerminal, which turns the bytes sent to a caller back into screen cells. Steps are queued
 * before run_door, and a waiting door takes one step at each release. Door state and the exit
 * procedure are reached through global functions, so one ScriptedPc has to be gone before the next
 * is made.
 */
#include "tests/support/scripted_pc.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "door/door_output.h"
#include "door/key_input.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/caller_terminal.h"

namespace talok {
namespace {

TEST(ScriptedPc, RunDoorTellsHowTheDoorEnded) {
  ScriptedPc pc;
  EXPECT_EQ(pc.run_door([] {}), ScriptedPc::door_returned);
  EXPECT_EQ(pc.run_door([] { halt(3); }), 3);
  pc.go_local();
  // The two idle releases and the stop are used up, so only the typed text remains and steps_left
  // gives 1.
  pc.then_idle(2).then_stop().then_local_types("never");
  EXPECT_EQ(pc.run_door([] { door_read_key(); }), ScriptedPc::door_still_waiting);
  EXPECT_EQ(pc.steps_left(), 1u);
}

TEST(ScriptedPc, AStuckDoorFailsTheTestInsteadOfHanging) {
  // The macro wants exactly one nonfatal failure holding this text, so both inner checks must
  // pass. With a limit of 5, the sixth release ends the run.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPc pc;
        pc.go_local();
        pc.set_idle_limit(5);
        EXPECT_EQ(pc.run_door([] { door_read_key(); }), ScriptedPc::door_still_waiting);
        EXPECT_EQ(pc.releases(), 6);
      },
      "still waits after 5 releases");
}

TEST(ScriptedPc, StepsRunOnePerRelease) {
  ScriptedPc pc;
  pc.go_local();
  pc.then_advance_ms(1500).then_local_types("a").then_local_types("b");
  std::string keys;
  pc.run_door([&] {
    keys.push_back(static_cast<char>(door_read_key()));
    keys.push_back(static_cast<char>(door_read_key()));
  });
  EXPECT_EQ(keys, "ab");
  EXPECT_EQ(pc.releases(), 3);
  EXPECT_EQ(pc.clock().now().hour, 10);
  EXPECT_EQ(pc.clock().now().second, 1);
}

TEST(ScriptedPc, StartsFromAFreshMachineEachTime) {
  {
    ScriptedPc pc;
    pc.open_caller_line();
    door().node_number = 9;
    door_write("x");
    set_exit_proc([] {});
  }
  ScriptedPc pc;
  EXPECT_EQ(door().node_number, 1);
  EXPECT_EQ(exit_proc(), nullptr);
  EXPECT_EQ(pc.local_row(1), "");
  EXPECT_EQ(pc.received(), "");
}

TEST(ScriptedPc, FolderAndEnvironmentLastAsLongAsThePc) {
  std::string folder;
  unsetenv("TALOK_TEST_VARIABLE");
  {
    ScriptedPc pc;
    folder = pc.folder();
    pc.write_file("sub/FILE.TXT", "text");
    EXPECT_EQ(pc.read_file("sub/FILE.TXT"), "text");
    EXPECT_EQ(std::filesystem::current_path().string(), folder);
    pc.set_env("TALOK_TEST_VARIABLE", "1");
    EXPECT_STREQ(std::getenv("TALOK_TEST_VARIABLE"), "1");
    EXPECT_STREQ(std::getenv("TALOK_CONSOLE"), "none");
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(std::getenv("TALOK_TEST_VARIABLE"), nullptr);
}

TEST(CallerTerminal, ShowsTextPositionsAndColoursAsACallerSeesThem) {
  CallerTerminal terminal;
  terminal.feed("\x1b[2J\x1b[3;5fHi\x1b[1;33;4");  // a sequence split across feeds
  terminal.feed("4mYo\r\nnext\x1b[0m!");
  EXPECT_EQ(terminal.row_text(3), "    HiYo");
  EXPECT_EQ(terminal.row_text(4), "next!");
  EXPECT_EQ(terminal.cell(5, 3), (CallerCell{'H', 7, 0}));
  // Bold adds 8 to the foreground, and ANSI yellow 3 is colour 6 in PC order, so 1;33 gives 14; 44
  // gives background 1.
  EXPECT_EQ(terminal.cell(7, 3), (CallerCell{'Y', 14, 1}));
  EXPECT_EQ(terminal.cell(5, 4), (CallerCell{'!', 7, 0}));
  EXPECT_EQ(terminal.sgr_history(), (std::vector<std::string>{"1;33;44", "0"}));
  terminal.feed("\x1b[4;2f\x1b[K");
  EXPECT_EQ(terminal.row_text(4), "n");
  terminal.feed("\x1b[5;37mB\b\x07");
  // Blink adds 16 to white 7, which makes 23. The backspace then takes the cursor from column 3
  // back to 2.
  EXPECT_EQ(terminal.cell(2, 4).fg, 23);
  EXPECT_EQ(terminal.cursor_column(), 2);
  EXPECT_EQ(terminal.bells(), 1);
}

TEST(CallerTerminal, StripAnsiLeavesTheText) {
  EXPECT_EQ(strip_ansi("\x1b[1;1f\x1b[0;36;43mHello\x1b[K there\x1b[0m"), "Hello there");
  EXPECT_EQ(show_escapes("\x1b[0m"), "\\e[0m");
}

}  // namespace
}  // namespace talok
