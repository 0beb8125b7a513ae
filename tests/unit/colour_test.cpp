#include "door/colour.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/pc/text_screen.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

class Colour : public ::testing::Test {
 protected:
  void SetUp() override { pc.open_caller_line(); }

  // The caller's terminal told, in full, to show (fg, bg); the door believes
  // the same.
  void start_from(uint8_t fg, uint8_t bg) {
    std::string sequence = "\x1b[0;";
    if ((fg & 8) != 0)
      sequence += "1;";
    if ((fg & 16) != 0)
      sequence += "5;";
    constexpr int ansi[] = {0, 4, 2, 6, 1, 5, 3, 7};
    sequence += std::to_string(30 + ansi[fg % 8]) + ";" + std::to_string(40 + ansi[bg]) + "m";
    terminal.feed(sequence);
    door().remote_fg = fg;
    door().remote_bg = bg;
  }

  std::string sent() { return show_escapes(pc.take_received()); }

  ScriptedPc pc;
  CallerTerminal terminal;
};

TEST_F(Colour, WorkedSequencesFromGreyOnBlack) {
  struct Step {
    const char* call;
    std::function<void()> run;
    const char* sent;
  };
  const Step steps[] = {
      {"door_set_color(3, 0)", [] { door_set_color(3, 0); }, "\\e[36m"},
      {"door_set_color(9, 0)", [] { door_set_color(9, 0); }, "\\e[1;34m"},
      {"door_set_color(15, 0)", [] { door_set_color(15, 0); }, "\\e[37m"},
      {"door_set_color(12, 0)", [] { door_set_color(12, 0); }, "\\e[31m"},
      {"door_set_color(7, 0)", [] { door_set_color(7, 0); }, "\\e[0m"},
      {"door_set_color(0, 6)", [] { door_set_color(0, 6); }, "\\e[30;43m"},
      {"door_set_fg(11)", [] { door_set_fg(11); }, "\\e[1;36m"},
      {"door_set_fg(3)", [] { door_set_fg(3); }, "\\e[0;36;43m"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    step.run();
    EXPECT_EQ(sent(), step.sent);
  }
  EXPECT_EQ(door().remote_fg, 3);
  EXPECT_EQ(door().remote_bg, 6);
}

TEST_F(Colour, ResetsGiveTheBackgroundAgainAndIgnoredValuesChangeNothing) {
  struct Case {
    const char* name;
    uint8_t fg, bg;
    std::function<void()> run;
    const char* sent;
    uint8_t fg_after, bg_after;
  };
  const Case cases[] = {
      {"white on blue to grey", 15, 1, [] { door_set_fg(7); }, "\\e[0;37;44m", 7, 1},
      {"grey on blue to black background", 7, 1, [] { door_set_bg(0); }, "\\e[0m", 7, 0},
      {"white on blue to black background", 15, 1, [] { door_set_bg(0); }, "\\e[40m", 15, 0},
      {"blinking cyan on red to plain cyan", 19, 4, [] { door_set_fg(3); }, "\\e[0;36;41m", 3, 4},
      {"bright to blinking on black", 12, 0, [] { door_set_fg(20); }, "\\e[0;5;31m", 20, 0},
      {"both differ, reset onto black", 15, 1, [] { door_set_color(3, 0); }, "\\e[0;36m", 3, 0},
      {"both differ, no reset", 3, 1, [] { door_set_color(9, 0); }, "\\e[1;34;40m", 9, 0},
      {"both differ, to grey on black", 14, 1, [] { door_set_color(7, 0); }, "\\e[0m", 7, 0},
      {"same foreground again", 14, 1, [] { door_set_fg(14); }, "", 14, 1},
      {"same background again", 14, 1, [] { door_set_bg(1); }, "", 14, 1},
      {"same colours again", 14, 1, [] { door_set_color(14, 1); }, "", 14, 1},
      {"foreground 32", 14, 1, [] { door_set_fg(32); }, "", 14, 1},
      {"background 8", 14, 1, [] { door_set_bg(8); }, "", 14, 1},
      {"background 8 with a new foreground", 14, 1, [] { door_set_color(15, 8); }, "", 14, 1},
      {"foreground 32 with a new background", 14, 1, [] { door_set_color(32, 2); }, "", 14, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door().remote_fg = c.fg;
    door().remote_bg = c.bg;
    c.run();
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(door().remote_fg, c.fg_after);
    EXPECT_EQ(door().remote_bg, c.bg_after);
  }
}

// Whatever the caller's terminal shows, each change leaves it showing exactly
// the colours asked for, and the door's memory agrees.
TEST_F(Colour, EveryChangeLeavesTheCallerInTheColoursAskedFor) {
  // Tries all 256 starting pairs against all 256 target pairs, so brightness and blink are added
  // and dropped in each combination.
  for (int fg0 = 0; fg0 < 32; ++fg0) {
    for (int bg0 = 0; bg0 < 8; ++bg0) {
      for (int fg = 0; fg < 32; ++fg) {
        for (int bg = 0; bg < 8; ++bg) {
          start_from(static_cast<uint8_t>(fg0), static_cast<uint8_t>(bg0));
          door_set_color(static_cast<uint8_t>(fg), static_cast<uint8_t>(bg));
          const std::string bytes = pc.take_received();
          terminal.feed(bytes);
          ASSERT_EQ(terminal.current_fg(), fg) << fg0 << "/" << bg0 << " to " << fg << "/" << bg;
          ASSERT_EQ(terminal.current_bg(), bg) << fg0 << "/" << bg0 << " to " << fg << "/" << bg;
          // Bytes must be sent exactly when the pair differs: silence on a real change is as wrong
          // as a repeat.
          ASSERT_EQ(bytes.empty(), fg == fg0 && bg == bg0);
        }
        start_from(static_cast<uint8_t>(fg0), static_cast<uint8_t>(bg0));
        door_set_fg(static_cast<uint8_t>(fg));
        terminal.feed(pc.take_received());
        ASSERT_EQ(terminal.current_fg(), fg) << fg0 << "/" << bg0 << " to fg " << fg;
        ASSERT_EQ(terminal.current_bg(), bg0) << fg0 << "/" << bg0 << " to fg " << fg;
      }
      for (int bg = 0; bg < 8; ++bg) {
        start_from(static_cast<uint8_t>(fg0), static_cast<uint8_t>(bg0));
        door_set_bg(static_cast<uint8_t>(bg));
        terminal.feed(pc.take_received());
        ASSERT_EQ(terminal.current_fg(), fg0) << fg0 << "/" << bg0 << " to bg " << bg;
        ASSERT_EQ(terminal.current_bg(), bg) << fg0 << "/" << bg0 << " to bg " << bg;
      }
    }
  }
}

TEST_F(Colour, LocalConsoleTakesTheSameColoursWithBlink) {
  door_set_color(14, 1);
  EXPECT_EQ(text_screen().text_attr(), 0x1E);
  door_set_fg(30);
  EXPECT_EQ(text_screen().text_attr(), 0x80 | 0x10 | 14);
  EXPECT_EQ(door().local_fg, 30);
  EXPECT_EQ(door().local_bg, 1);
}

TEST_F(Colour, LocalScreenOffChangesOnlyTheCallersColours) {
  door().local_screen_off = true;
  door_set_color(14, 1);
  door_set_fg(2);
  door_set_bg(3);
  EXPECT_EQ(sent(), "\\e[1;33;44m\\e[0;32;44m\\e[46m");
  EXPECT_EQ(door().local_fg, 7);
  EXPECT_EQ(door().local_bg, 0);
  EXPECT_EQ(text_screen().text_attr(), 0x07);
}

TEST_F(Colour, MonochromeConsoleKeepsItsColoursButRecordsThem) {
  door().local_color = false;
  door_set_color(14, 1);
  EXPECT_EQ(text_screen().text_attr(), 0x07);
  EXPECT_EQ(door().local_fg, 14);
  EXPECT_EQ(door().local_bg, 1);
  local_set_fg(12);
  local_set_bg(5);
  EXPECT_EQ(text_screen().text_attr(), 0x07);
  EXPECT_EQ(door().local_fg, 12);
  EXPECT_EQ(door().local_bg, 5);
  EXPECT_EQ(sent(), "\\e[1;33;44m");
}

TEST_F(Colour, LocalModeSendsNothingButFollowsEveryChange) {
  door().local_mode = true;
  door_set_color(14, 1);
  EXPECT_EQ(door().remote_fg, 14);
  EXPECT_EQ(door().remote_bg, 1);
  door_set_fg(3);
  door_set_bg(6);
  EXPECT_EQ(door().remote_fg, 3);
  EXPECT_EQ(door().remote_bg, 6);
  EXPECT_EQ(text_screen().text_attr(), 0x63);
  EXPECT_EQ(pc.received(), "");
}

}  // namespace
}  // namespace talok
