// display_screen_file on the scripted PC: a caller on line, the local console,
// both keyboards and the files of a folder of its own.
#include "door/screen_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "comm/port.h"
#include "display/ansi_local.h"
#include "door/colour.h"
#include "door/startup.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

// Checks which file display_screen_file picks for a name, what reaches the caller and the local
// console, and how keys from either side pause or stop it. The fixture opens a caller's line and
// empties what was received, so a test compares only the display's own bytes. Keys given by
// type_ahead are waiting before the display starts, while queued steps run once it waits in a
// pause. Tests set door().graphics_mode before calling show, since the choice of extension depends
// on it.
constexpr char ctrl_c = '\003';
constexpr char ctrl_k = '\013';
// The escapes are octal: 023 is 19, and S is the nineteenth letter; in the same way 013 is 11 for
// K.
constexpr char ctrl_s = '\023';

// Which keyboard a key comes from; the tests loop over both because pausing and stopping must work
// the same from each.
enum class Side { caller, sysop };

const char* side_name(Side side) {
  return side == Side::caller ? "caller" : "sysop";
}

// Takes the name exactly as it was asked for, since the message does not mention the extensions
// that were tried.
std::string missing(std::string_view name) {
  return "File " + std::string(name) + " missing - please inform sysop";
}

// GoogleTest builds a new fixture for each test, but the cases looped over inside one test share
// its pc. Those loops must therefore clear or rewrite whatever they compare.
class ScreenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.open_caller_line();
    // The window stops one row short of the screen, so the display cannot write on the bottom row.
    text_screen().set_window(1, 1, screen_columns, screen_rows_total - 1);
    // Must come after the line is opened, so that anything sent while opening is not counted as
    // display output.
    pc.take_received();
  }

  // Shows the file as the door does; the door's exit code when it halted.
  int show(std::string_view name) {
    return pc.run_door([&] { display_screen_file(name); });
  }

  // A key typed before the display starts, waiting when the first character
  // is read.
  void type_ahead(Side side, std::string_view keys) {
    if (side == Side::sysop) {
      pc.keyboard().type(keys);
      return;
    }
    pc.line().caller_types(keys);
    // The caller's bytes reach the port in real time, not script time, so this polls the steady
    // clock for up to 5 seconds. Starting the display sooner could let characters out before the
    // key is seen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!port_char_ready() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(port_char_ready()) << "the caller's key never reached the door";
  }

  // Queues the key as a script step, so it arrives while the door is waiting, for example in a
  // Ctrl-S pause, and not before the display starts.
  void type_in_step(Side side, std::string keys) {
    if (side == Side::sysop) {
      pc.then_local_types(std::move(keys));
    } else {
      pc.then_caller_types(std::move(keys));
    }
  }

  ScriptedPc pc;
};

TEST_F(ScreenFile, ANameWithoutADotTakesTheExtensionOfTheGraphicsMode) {
  struct Case {
    const char* name;
    int graphics_mode;
    std::map<std::string, std::string> files;  // extension -> content
    std::string asked;                         // the name given, in the case's folder
    std::string shown;                         // content, or "" for the missing message
  };
  // Together the cases fix the search order: mode 3 tries .ANS, .ASC, then the bare name; mode 5
  // puts .ANS before .MUS, and mode 4 the reverse; mode 2 takes .ASC; modes 1 and 0 take the bare
  // name.
  const Case cases[] = {
      {"mode 3, only .ASC", 3, {{".ASC", "asc"}}, "PIC", "asc"},
      {"mode 3, .ANS before .ASC", 3, {{".ANS", "ans"}, {".ASC", "asc"}}, "PIC", "ans"},
      {"mode 3, the bare name last", 3, {{"", "bare"}}, "PIC", "bare"},
      {"mode 3 never tries .MUS", 3, {{".MUS", "mus"}}, "PIC", ""},
      {"mode 5, .ANS first", 5, {{".ANS", "ans"}, {".MUS", "mus"}}, "PIC", "ans"},
      {"mode 5, then .MUS", 5, {{".MUS", "mus"}, {".ASC", "asc"}}, "PIC", "mus"},
      {"mode 4, .MUS before .ANS", 4, {{".MUS", "mus"}, {".ANS", "ans"}}, "PIC", "mus"},
      {"mode 2, .ASC only", 2, {{".ANS", "ans"}, {".ASC", "asc"}}, "PIC", "asc"},
      {"mode 1, the bare name", 1, {{".ASC", "asc"}, {"", "bare"}}, "PIC", "bare"},
      {"mode 0, no extension", 0, {{".ANS", "ans"}}, "PIC", ""},
      {"mode 0, the bare name", 0, {{"", "bare"}}, "PIC", "bare"},
      {"a mode above 5 is taken as 5", 9, {{".ANS", "ans"}, {"", "bare"}}, "PIC", "ans"},
      {"found in any case", 3, {{".ANS", "ans"}}, "pic", "ans"},
      {"a name with a dot is used unchanged",
       3,
       {{".TXT.ANS", "ans"}, {".TXT", "txt"}},
       "PIC.TXT",
       "txt"},
      {"a dot anywhere, even in a folder name, stops the choice",
       3,
       {{".ANS", "ans"}},
       "./PIC",
       ""},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps the files of one from being found as candidates in the next.
    const std::string dir = "case" + std::to_string(++folder);
    for (const auto& [extension, content] : c.files) {
      pc.write_file(dir + "/PIC" + extension, content);
    }
    door().graphics_mode = static_cast<uint8_t>(c.graphics_mode);
    // A leading "./" stays in front of the case's folder, because that dot is what the case tests:
    // "./PIC" in the fifteenth case becomes "./case15/PIC", while "pic" in the thirteenth becomes
    // "case13/pic".
    const std::string asked =
        c.asked.starts_with("./") ? "./" + dir + "/" + c.asked.substr(2) : dir + "/" + c.asked;
    pc.take_received();
    EXPECT_EQ(show(asked), ScriptedPc::door_returned);
    const std::string expected = c.shown.empty() ? missing(asked) + "\r\n" : c.shown;
    EXPECT_EQ(pc.take_received(), expected);
  }
}

TEST_F(ScreenFile, WithNoCandidateAFileNamedErrorIsShownIfThereIsOne) {
  door().graphics_mode = 3;
  pc.write_file("ERROR", "the board's own error picture");
  show("NOPE");
  // The whole output is compared, so the picture replaces the missing message instead of joining
  // it.
  EXPECT_EQ(pc.received(), "the board's own error picture");
}

TEST_F(ScreenFile, AMissingFileIsReportedOnBothScreensWithoutAColourChange) {
  struct Case {
    const char* name;
    const char* asked;
    int graphics_mode;
  };
  const Case cases[] = {
      {"a bare name, with the extensions it tried left out", "NOPE", 3},
      {"a name with a dot", "NOPE.AN1", 0},
      {"an empty name", "", 5},
      {"a folder that is not there", "NOWHERE/PIC", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door().graphics_mode = static_cast<uint8_t>(c.graphics_mode);
    door_set_color(14, 1);
    // Puts the cursor back at the top left, so that the message of each case lands on row 1.
    text_screen().clear_window();
    // Drops the colour sequence just sent by door_set_color; the exact comparison below then fails
    // if the message brings one of its own.
    pc.take_received();
    EXPECT_EQ(show(c.asked), ScriptedPc::door_returned);
    EXPECT_EQ(pc.take_received(), missing(c.asked) + "\r\n");
    EXPECT_EQ(pc.local_row(1), missing(c.asked));
    EXPECT_EQ(text_screen().where_x(), 1);
    EXPECT_EQ(text_screen().where_y(), 2);
    EXPECT_EQ(door().remote_fg, 14);
    // 0x1E is background 1 times 16 plus foreground 14, the colours set before the display.
    EXPECT_EQ(pc.local_attr(1, 1), 0x1E);
    EXPECT_FALSE(door().local_ansi);
  }
}

TEST_F(ScreenFile, TheFileIsDrawnLocallyThroughTheInterpreterAsTheCallerSeesIt) {
  pc.write_file("PIC.ANS",
                "\033[2J\033[H\033[0;1;33;44mHi\033[12;40H\033[0;5;32m*\033[0;36mon\033[0m");
  door().graphics_mode = 3;
  show("PIC");
  const CallerTerminal& caller = pc.caller_screen();
  // ANSI and PC colours are numbered differently: 33 with bold becomes 14 and 44 becomes 1. The
  // position sequence gives row 12 before column 40, whereas cell takes the column first.
  EXPECT_EQ(caller.cell(1, 1), (CallerCell{'H', 14, 1}));
  EXPECT_EQ(caller.cell(40, 12), (CallerCell{'*', 2 + 16, 0}));
  EXPECT_EQ(caller.cell(41, 12), (CallerCell{'o', 3, 0}));
  EXPECT_EQ(text_screen().cell(1, 1), (Cell{'H', 0x1E}));
  // Blink is the top bit of the local attribute, 0x80, added to green, 2; the caller's terminal
  // model shows it as 16 added to the foreground.
  EXPECT_EQ(text_screen().cell(40, 12), (Cell{'*', 0x82}));
  EXPECT_EQ(text_screen().cell(41, 12), (Cell{'o', 0x03}));
  EXPECT_EQ(text_screen().where_x(), caller.cursor_column());
  EXPECT_EQ(text_screen().where_y(), caller.cursor_row());
  EXPECT_FALSE(door().local_ansi);
}

TEST_F(ScreenFile, CtrlZEndsTheFile) {
  // Octal 032 is 26, Ctrl-Z, the DOS end-of-file mark; neither it nor anything after it may be
  // sent.
  pc.write_file("PIC.ANS", "ABC\032DEF\r\n");
  door().graphics_mode = 3;
  show("PIC");
  EXPECT_EQ(pc.received(), "ABC");
  EXPECT_EQ(pc.local_row(1), "ABC");
}

TEST_F(ScreenFile, BytesOf80hAndMoreReachBothScreensUnchanged) {
  pc.write_file("PIC.ANS", "\333\260\315\272");
  door().graphics_mode = 3;
  show("PIC");
  EXPECT_EQ(pc.received(), "\333\260\315\272");
  // The cells are given in hex: octal 333 is 0xDB and octal 272 is 0xBA, the first and last bytes
  // of the file.
  EXPECT_EQ(text_screen().cell(1, 1), (Cell{0xDB, 0x07}));
  EXPECT_EQ(text_screen().cell(4, 1), (Cell{0xBA, 0x07}));
}

TEST_F(ScreenFile, AfterACompleteDisplayTheForegroundIsTheDefaultOnBothSides) {
  struct Case {
    const char* name;
    uint8_t default_fg;
    uint8_t fg_before;
    const char* sent_after;
  };
  // Colour 3 is cyan in PC numbering but 36 in ANSI, while going back to 7 on black is sent as a
  // plain reset.
  const Case cases[] = {
      {"yellow back to light grey", 7, 14, "\033[0m"},
      {"light grey to a cyan default", 3, 7, "\033[36m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc.write_file("PIC.ANS", "X");
    door().graphics_mode = 3;
    door().default_fg = c.default_fg;
    door_set_fg(c.fg_before);
    pc.take_received();
    show("PIC");
    EXPECT_EQ(show_escapes(pc.take_received()), show_escapes(std::string("X") + c.sent_after));
    EXPECT_EQ(door().remote_fg, c.default_fg);
    // The mask leaves the background out, since only the foreground returns to the default.
    EXPECT_EQ(text_screen().text_attr() & attr::foreground_mask, c.default_fg);
  }
}

TEST_F(ScreenFile, CtrlKOrCtrlCFromEitherSideStopsBeforeTheNextCharacter) {
  for (Side side : {Side::caller, Side::sysop}) {
    for (char key : {ctrl_k, ctrl_c}) {
      SCOPED_TRACE(std::string(side_name(side)) + (key == ctrl_k ? " Ctrl-K" : " Ctrl-C"));
      // The file opens with a colour sequence, so a stop that came even one character late would
      // show up in the received bytes.
      pc.write_file("PIC.ANS", "\033[0;33mABCDEF");
      door().graphics_mode = 3;
      text_screen().clear_window();
      door_set_fg(11);
      pc.take_received();
      type_ahead(side, std::string(1, key));
      EXPECT_EQ(show("PIC"), ScriptedPc::door_returned);
      // Nothing of the file, an empty line, and the colour left alone.
      EXPECT_EQ(show_escapes(pc.take_received()), "\r\n");
      EXPECT_EQ(pc.local_row(1), "");
      EXPECT_EQ(text_screen().where_y(), 2);
      // Still 11: a stopped display skips the return to the default foreground that a complete one
      // makes.
      EXPECT_EQ(door().remote_fg, 11);
      EXPECT_FALSE(door().local_ansi);
    }
  }
}

TEST_F(ScreenFile, CtrlSPausesUntilTheNextKey) {
  for (Side side : {Side::caller, Side::sysop}) {
    SCOPED_TRACE(side_name(side));
    pc.write_file("PIC.ANS", "ABC");
    door().graphics_mode = 3;
    pc.take_received();
    type_ahead(side, std::string(1, ctrl_s));
    // Taken after the key is typed, so the step below looks only at what the display itself has
    // sent by the time it pauses.
    const std::size_t before = pc.received().size();
    // A starting value that fails the check below if the display never pauses and the step never
    // runs.
    std::string at_pause = "not paused";
    pc.then([&] { at_pause = pc.received().substr(before); });
    type_in_step(side, "x");
    EXPECT_EQ(show("PIC"), ScriptedPc::door_returned);
    EXPECT_EQ(at_pause, "");
    EXPECT_EQ(pc.take_received(), "ABC");
    EXPECT_EQ(pc.steps_left(), 0u);
  }
}

// The key is kept from one character to the next: a pause ended by Ctrl-S
// again pauses before every character until another key comes.
TEST_F(ScreenFile, APauseEndedByCtrlSPausesAgainAtEveryCharacter) {
  pc.write_file("PIC.ANS", "ABCDEF");
  door().graphics_mode = 3;
  type_ahead(Side::sysop, std::string(1, ctrl_s));
  std::vector<std::string> seen;
  // The keys are captured by value because the step runs later, inside show, when this lambda's
  // parameter no longer exists.
  const auto look_then_type = [&](std::string keys) {
    pc.then([&, keys] {
      seen.push_back(pc.received());
      pc.keyboard().type(keys);
    });
  };
  look_then_type(std::string(1, ctrl_s));
  look_then_type(std::string(1, ctrl_s));
  look_then_type("x");
  show("PIC");
  // The first pause comes before A; each Ctrl-S lets one character out and pauses again, and x
  // then releases CDEF.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "A", "AB"}));
  EXPECT_EQ(pc.received(), "ABCDEF");
}

TEST_F(ScreenFile, AKeyEndingAPauseMayAbortIt) {
  for (Side side : {Side::caller, Side::sysop}) {
    for (char key : {ctrl_k, ctrl_c}) {
      SCOPED_TRACE(std::string(side_name(side)) + (key == ctrl_k ? " Ctrl-K" : " Ctrl-C"));
      pc.write_file("PIC.ANS", "ABC");
      door().graphics_mode = 3;
      pc.take_received();
      type_ahead(side, std::string(1, ctrl_s));
      // Runs during the pause before A, so the stop comes with nothing of the file sent.
      type_in_step(side, std::string(1, key));
      EXPECT_EQ(show("PIC"), ScriptedPc::door_returned);
      EXPECT_EQ(pc.take_received(), "\r\n");
      EXPECT_FALSE(door().local_ansi);
    }
  }
}

// A caller who has stopped reading leaves the door's output waiting in the
// FOSSIL's buffer; an abort throws it away, so that only the empty line
// reaches the caller when reading resumes.
TEST_F(ScreenFile, AnAbortDiscardsOutputTheCallerHasNotTakenYet) {
  // The fixture opened the port with another driver, so it is closed before the FOSSIL is selected
  // and then opened again through it.
  port_close(door().com_port);
  port_select_fossil();
  door_open_port();
  ASSERT_TRUE(port_layer().port_open_ok);
  pc.write_file("PIC.ANS", "ABCDEF");
  door().graphics_mode = 3;
  pc.take_received();
  pc.line().set_caller_reading(false);
  // Ctrl-S again before each character lets the script step through them.
  type_ahead(Side::sysop, std::string(1, ctrl_s));
  std::size_t held_before_abort = 0;
  // The key typed ahead pauses before A. These two let out A and then B, so the next step finds
  // the display paused before C.
  pc.then_local_types(std::string(1, ctrl_s)).then_local_types(std::string(1, ctrl_s));
  pc.then([&] {
    held_before_abort = pc.line().pending_output();
    pc.keyboard().type(std::string(1, ctrl_k));
  });
  EXPECT_EQ(show("PIC"), ScriptedPc::door_returned);
  // A and B have left the door but not reached the caller, which makes two bytes for the stop to
  // discard.
  EXPECT_EQ(held_before_abort, 2u);
  pc.line().set_caller_reading(true);
  EXPECT_EQ(pc.take_received(), "\r\n");
  // The local console drew both characters as they were sent; discarding the caller's output does
  // not take them back.
  EXPECT_EQ(pc.local_row(1), "AB");
}

TEST_F(ScreenFile, AnyOtherKeyIsTakenAndTheDisplayGoesOn) {
  pc.write_file("PIC.ANS", "ABC");
  door().graphics_mode = 3;
  // Two keys for three characters, so both can be taken before the display ends.
  pc.keyboard().type("q ");
  show("PIC");
  EXPECT_EQ(pc.received(), "ABC");
  EXPECT_EQ(pc.keyboard().pending(), 0u);
}

TEST_F(ScreenFile, LocalAnsiComesBackOnEveryWayOut) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    std::string keys;
    bool drop_carrier_in_pause;
  };
  const Case cases[] = {
      {"shown to the end", "ABC", "", false},
      {"missing", nullptr, "", false},
      {"aborted", "ABC", std::string(1, ctrl_k), false},
      {"carrier lost during a pause", "ABC", std::string(1, ctrl_s), true},
  };
  // Both starting values are needed: with false alone, a display that simply cleared the flag at
  // the end would pass.
  for (bool before : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (before ? ", set before" : ", clear before"));
      // A file left by the case before would otherwise be found by the "missing" case.
      std::filesystem::remove(pc.folder() + "/PIC.ANS");
      if (c.file != nullptr)
        pc.write_file("PIC.ANS", c.file);
      door().graphics_mode = 3;
      door().local_ansi = before;
      pc.keyboard().type(c.keys);
      if (c.drop_carrier_in_pause)
        pc.then_drop_carrier();
      const int code = show("PIC");
      // Losing the carrier halts the door with code 0 instead of returning from the display, and
      // the flag must be restored on that path too.
      EXPECT_EQ(code, c.drop_carrier_in_pause ? 0 : ScriptedPc::door_returned);
      EXPECT_EQ(door().local_ansi, before);
      // The cases share one pc, so the line needs its carrier back before the next display.
      if (c.drop_carrier_in_pause)
        pc.line().raise_carrier();
    }
  }
}

TEST(FileExists, TellsWhetherAFileCanBeOpenedForReading) {
  ScriptedPc pc;
  pc.write_file("THERE.ANS", "x");
  pc.write_file("FOLDER/INSIDE", "x");
  struct Case {
    const char* name;
    const char* path;
    bool exists;
  };
  // A name matches whatever its case and with either separator. A folder counts as absent, because
  // it cannot be opened for reading as a file.
  const Case cases[] = {
      {"a file", "THERE.ANS", true},
      {"in another case", "there.ans", true},
      {"with a DOS separator", "FOLDER\\INSIDE", true},
      {"a folder", "FOLDER", false},
      {"nothing", "NOT.HERE", false},
      {"an empty name", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_exists(c.path), c.exists);
  }
}

}  // namespace
}  // namespace talok
