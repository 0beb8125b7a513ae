// The whole program on the scripted PC: a board's TALOK.CFG, its DORINFO
// file and the switches it gives; the caller fills in the form, and the test
// reads both screens and the description file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/application.h"
#include "app/description_file.h"
#include "platform/dos/short_str.h"
#include "platform/terminal/fatal_error.h"
#include "record/door_state.h"
#include "tests/support/drop_fixtures.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

// Runs main_sequence from start-up to exit and checks the form's screens, the description file in
// TEMP and how the call ended. A test writes the control and drop files, queues keys and checks as
// script steps, and then starts the program, whose waits carry the steps out in order. The drop
// file matters twice: start-up reads it, and after the final Y a board that uses DORINFO has it
// read again before the description is written. Several tests therefore change or remove it
// between the tenth line and the Y. Application state is global, so it is reset around each test
// and before each case of a loop.
constexpr const char* remote_board = "BBSTYPE RBBS\r\nSYSOPFIRST Mira\r\nSYSOPLAST Okonkwo\r\n";
// With a local board the sysop's name from these lines becomes the caller's name, in capitals.
constexpr const char* local_board = "BBSTYPE LOCAL\r\nSYSOPFIRST Mira\r\nSYSOPLAST Okonkwo\r\n";
// A backdrop that clears the screen and can be counted in what the caller got.
constexpr const char* backdrop = "\x1b[2J\x1b[20;5HBACKDROP";
// Closes each description file. Its pipe codes are expected as plain text, not turned into
// colours.
constexpr const char* trailer = "|03TaLoK |09v.14 (beta)\r\n";
// Ends in a blank, which shows in the raw output but not in row_text, where trailing blanks are
// dropped.
constexpr const char* confirm_text = "  Is this okay? [Y/N] ";
constexpr const char* line_one_empty = "Line 1 must be filled in, [Enter]";

// Ten lines as the caller types them: each text and Enter.
std::string typed_lines(const std::vector<std::string>& lines) {
  // Missing lines become a bare Enter and lines past the tenth are ignored: {"a"} gives "a\r" and
  // nine more "\r". The form needs all ten before it asks its question, so a Y or N can be
  // appended directly.
  std::string keys;
  for (std::size_t k = 0; k < 10; ++k) keys += (k < lines.size() ? lines[k] : "") + "\r";
  return keys;
}

// The drop path as the door stores it from /P: in capitals, ended by a
// backslash.
std::string stored_drop_path(const ScriptedPc& pc) {
  return upcase_str(pc.drop_path()) + "\\";
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class EntryForm : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.set_env("PATH", pc.folder());
    pc.write_file("talok.an1", backdrop);
  }

  // A board that wrote DORINFO<node>.DEF for a caller on COM1 and starts the
  // door with /P and /N.
  void remote_call(int node = 1, const DorinfoCall& call = DorinfoCall{}) {
    pc.write_file("TALOK.CFG", remote_board);
    pc.write_file("DORINFO" + std::to_string(node) + ".DEF", dorinfo_text(call));
    pc.set_command_line({"/P" + pc.drop_path(), "/N" + std::to_string(node)});
    // The file itself is unimportant; writing it makes the TEMP folder exist. Without that folder
    // the program ends with code 3 instead of writing the description.
    pc.write_file("TEMP/.keep", "");
  }

  // Start-up gives one time slice as it names the multitasker; a script
  // types only after it (then_idle), when the form waits for line 1: keys
  // that arrive while the backdrop is shown are taken by the display.
  int run() {
    return pc.run_door([] { main_sequence(); });
  }

  // The node number is the file's extension. A file that was never written reads as an empty
  // string, which is how the failure tests check that nothing was saved.
  std::string description(int node = 1) {
    return pc.read_file("TEMP/FILE_ID." + std::to_string(node));
  }

  ScriptedPc pc;
};

TEST_F(EntryForm, NoShowsTheBackdropAndAllTenLinesEmptyAgain) {
  remote_call();
  pc.then_idle()
      .then_caller_types(typed_lines({"first try", "more", "", "and more"}) + "N")
      .then([&] {
        // The second pass waits for line 1 on a fresh screen.
        const CallerTerminal& screen = pc.caller_screen();
        // Only the first prompt is drawn so far; a leftover answer or question would show on rows
        // 5 to 14.
        EXPECT_EQ(screen.row_text(4), ":");
        for (int row = 5; row <= 14; ++row) EXPECT_EQ(screen.row_text(row), "") << row;
        EXPECT_EQ(pc.local_row(4), ":");
        EXPECT_EQ(pc.local_row(5), "");
        // One backdrop for each pass.
        EXPECT_EQ(count_of(pc.received(), "BACKDROP"), 2);
      })
      .then_caller_types(typed_lines({"second try"}) + "y");
  EXPECT_EQ(run(), 0);
  // Nothing of the first pass may survive, not even in lines the second pass left empty.
  EXPECT_EQ(description(), std::string("second try\r\n") + trailer);
}

TEST_F(EntryForm, YesWithLineOneEmptySaysSoAndStartsAgain) {
  remote_call();
  pc.then_idle()
      .then_caller_types(typed_lines({"", "line two only"}) + "Y")
      .then([&] {
        // The message takes over the question's row. The backdrop count stays at 1 here because
        // the screen is redrawn only after the next key.
        EXPECT_EQ(pc.caller_screen().row_text(14), line_one_empty);
        EXPECT_EQ(pc.caller_screen().cell(1, 14).fg, 12);
        EXPECT_EQ(pc.local_row(14), line_one_empty);
        EXPECT_EQ(count_of(pc.received(), "BACKDROP"), 1);
      })
      .then_caller_types("x")  // any key goes on
      .then([&] {
        EXPECT_EQ(count_of(pc.received(), "BACKDROP"), 2);
        EXPECT_EQ(pc.caller_screen().row_text(14), "");
      })
      .then_caller_types(typed_lines({"now line one"}) + "Y");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(description(), std::string("now line one\r\n") + trailer);
}

TEST_F(EntryForm, OtherKeysAtTheQuestionRedrawOnlyTheQuestion) {
  remote_call();
  pc.then_idle()
      .then_caller_types(typed_lines({"kept", "as", "typed"}))
      .then([&] { pc.take_received(); })
      .then_caller_types("x")
      .then([&] {
        // The colour is the same, so only the position and the text go out.
        EXPECT_EQ(show_escapes(pc.take_received()), "\\e[14;1f  Is this okay? [Y/N] ");
      })
      .then_caller_types("\r")
      .then([&] { EXPECT_EQ(strip_ansi(pc.take_received()), confirm_text); })
      .then_caller_types("y");
  EXPECT_EQ(run(), 0);
  // received() still holds the whole call, including what take_received() already handed out, so
  // the first backdrop is counted and a second would be noticed.
  EXPECT_EQ(count_of(pc.received(), "BACKDROP"), 1);
  EXPECT_EQ(description(), std::string("kept\r\nas\r\ntyped\r\n") + trailer);
}

TEST_F(EntryForm, ASemicolonFillsLineTwoWithoutWaiting) {
  remote_call();
  // Line 2 is answered from the stack, so eight more lines are asked for.
  pc.then_idle()
      .then_caller_types("alpha;beta\r" + std::string(8, '\r'))
      .then([&] {
        const CallerTerminal& screen = pc.caller_screen();
        EXPECT_EQ(screen.row_text(4), ":alpha");  // ";beta" went on to line 2
        EXPECT_EQ(screen.row_text(5), ":beta");
        EXPECT_EQ(screen.cell(2, 5).fg, 15);
        EXPECT_EQ(screen.row_text(14), "  Is this okay? [Y/N]");
      })
      .then_caller_types("Y");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(description(), std::string("alpha\r\nbeta\r\n") + trailer);
}

// Line 10 has no line after it to take a part: a ";" typed there, or handed
// on to it from line 9, stays in the line as both screens show it.
TEST_F(EntryForm, TheLastLineStoresWhatItShows) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* row_nine;
    const char* row_ten;
    const char* stored;
  };
  const Case cases[] = {
      {"typed on line 10",
       {"one", "", "", "", "", "", "", "", "", "ten;eleven"},
       ":",
       ":ten;eleven",
       "one\r\nten;eleven\r\n"},
      {"handed on from line 9",
       {"one", "", "", "", "", "", "", "", "a;b;c"},
       ":a",
       ":b;c",
       "one\r\na\r\nb;c\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc case_pc;
    case_pc.set_env("PATH", case_pc.folder());
    case_pc.write_file("TALOK.CFG", remote_board);
    case_pc.write_file("DORINFO1.DEF", dorinfo_text(DorinfoCall{}));
    case_pc.write_file("TEMP/.keep", "");
    case_pc.set_command_line({"/P" + case_pc.drop_path(), "/N1"});
    std::string keys = typed_lines(c.lines);
    if (c.lines.size() < 10)
      keys.pop_back();  // line 10 is answered from the stack
    case_pc.then_idle()
        .then_caller_types(keys)
        .then([&] {
          const CallerTerminal& screen = case_pc.caller_screen();
          EXPECT_EQ(screen.row_text(12), c.row_nine);
          EXPECT_EQ(screen.row_text(13), c.row_ten);
          EXPECT_EQ(case_pc.local_row(12), c.row_nine);
          EXPECT_EQ(case_pc.local_row(13), c.row_ten);
        })
        .then_caller_types("Y");
    EXPECT_EQ(case_pc.run_door([] { main_sequence(); }), 0);
    EXPECT_EQ(case_pc.read_file("TEMP/FILE_ID.1"), std::string(c.stored) + trailer);
  }
}

TEST_F(EntryForm, TheDescriptionFileHoldsTheFilledLinesAndTheTrailer) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string file;
  };
  const std::string fifty(50, 'x');
  const Case cases[] = {
      {"line 1 alone", {"Just one"}, "Just one\r\n"},
      {"lines 1 and 3", {"One", "", "Three"}, "One\r\nThree\r\n"},
      {"all ten",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n"},
      {"blanks and pipes kept", {"  two blanks  ", "|07grey"}, "  two blanks  \r\n|07grey\r\n"},
      {"fifty characters at most", {fifty + "yz"}, fifty + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc case_pc;
    case_pc.set_env("PATH", case_pc.folder());
    case_pc.write_file("TALOK.CFG", remote_board);
    case_pc.write_file("DORINFO1.DEF", dorinfo_text(DorinfoCall{}));
    case_pc.write_file("TEMP/FILE_ID.1", std::string(2000, 'o'));  // replaced whole
    case_pc.set_command_line({"/P" + case_pc.drop_path(), "/N1"});
    case_pc.then_idle().then_caller_types(typed_lines(c.lines) + "Y");
    EXPECT_EQ(case_pc.run_door([] { main_sequence(); }), 0);
    EXPECT_EQ(case_pc.read_file("TEMP/FILE_ID.1"), c.file + trailer);
  }
}

TEST_F(EntryForm, NodeTenWritesItsOwnFileAfterReadingItsOwnDorinfo) {
  remote_call(10);
  pc.then_idle().then_caller_types(typed_lines({"node ten"}) + "Y");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(description(10), std::string("node ten\r\n") + trailer);
  // Guards against the node being cut to its first digit, which would turn 10 into 1.
  EXPECT_EQ(pc.read_file("TEMP/FILE_ID.1"), "");
}

TEST_F(EntryForm, TheRereadRefreshesTheCallerFromTheDorinfoFile) {
  remote_call();
  DorinfoCall changed;
  changed.port = "COM2";
  changed.speed = "2400 BAUD,N,8,1";
  changed.first_name = "a first name that runs past thirty";
  changed.last_name = "roe";
  changed.graphics = 1;
  changed.security = 20;
  changed.minutes = 500;
  pc.then_idle()
      .then_caller_types(typed_lines({"refreshed"}))
      .then([&] { pc.write_file("DORINFO1.DEF", dorinfo_text(changed)); })
      .then_caller_types("Y");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(door().com_port, 2);
  EXPECT_EQ(door().baud_rate, 2400);
  EXPECT_FALSE(door().local_mode);
  EXPECT_EQ(door().user_first_name.str(), "A FIRST NAME THAT RUNS PAST TH");
  EXPECT_EQ(door().user_last_name.str(), "ROE");
  EXPECT_EQ(door().graphics_mode, 2);
  EXPECT_EQ(door().security_level, 20);
  EXPECT_EQ(door().time_left_minutes, 500);
  EXPECT_EQ(description(), std::string("refreshed\r\n") + trailer);
}

TEST_F(EntryForm, MaxtimeDoesNotCapTheRereadMinutes) {
  pc.write_file("TALOK.CFG", std::string(remote_board) + "MAXTIME 20\r\n");
  pc.write_file("DORINFO1.DEF", dorinfo_text(DorinfoCall{}));
  pc.write_file("TEMP/.keep", "");
  pc.set_command_line({"/P" + pc.drop_path(), "/N1"});
  DorinfoCall longer;
  longer.minutes = 90;
  pc.then([&] { EXPECT_EQ(door().time_left_minutes, 20); })
      .then([&] { pc.write_file("DORINFO1.DEF", dorinfo_text(longer)); })
      .then_caller_types(typed_lines({"uncapped"}) + "Y");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(door().time_left_minutes, 90);
}

TEST_F(EntryForm, ADorinfoFileThatTurnedLocalKeepsTheLastClearFromTheCaller) {
  struct Case {
    const char* name;
    const char* port;
    const char* speed;
  };
  const Case cases[] = {
      {"port 0", "COM0", "2400 BAUD,N,8,1"},
      {"speed 0", "COM1", "0 BAUD"},
      {"LOCAL speed", "COM1", "LOCAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc case_pc;
    case_pc.set_env("PATH", case_pc.folder());
    case_pc.write_file("talok.an1", backdrop);
    case_pc.write_file("TALOK.CFG", remote_board);
    case_pc.write_file("DORINFO1.DEF", dorinfo_text(DorinfoCall{}));
    case_pc.write_file("TEMP/.keep", "");
    case_pc.set_command_line({"/P" + case_pc.drop_path(), "/N1"});
    DorinfoCall local;
    local.port = c.port;
    local.speed = c.speed;
    case_pc.then_idle()
        .then_caller_types(typed_lines({"went local"}))
        .then([&] {
          case_pc.write_file("DORINFO1.DEF", dorinfo_text(local));
          case_pc.take_received();
        })
        .then_caller_types("Y");
    EXPECT_EQ(case_pc.run_door([] { main_sequence(); }), 0);
    EXPECT_TRUE(door().local_mode);
    EXPECT_EQ(case_pc.take_received().find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(case_pc.local_row(4), "");  // the local screen is cleared all the same
    EXPECT_FALSE(door().port_opened);     // and the port was closed at the end
    EXPECT_EQ(case_pc.read_file("TEMP/FILE_ID.1"), std::string("went local\r\n") + trailer);
  }
}

// A DORINFO file that cannot be read at the end, whatever the board type,
// leaves the caller as start-up read them: the description is written and the
// board's log says why the details were not refreshed.
TEST_F(EntryForm, ADorinfoFileThatCannotBeReadAtTheEndKeepsTheDescription) {
  enum class Fault { removed, fifo, too_large };
  struct Case {
    const char* name;
    const char* config;
    Fault fault;
    const char* problem;
  };
  const Case cases[] = {
      {"RBBS, removed", remote_board, Fault::removed, "is missing"},
      {"QUICK, removed", "BBSTYPE QUICK\r\n", Fault::removed, "is missing"},
      {"a FIFO", remote_board, Fault::fifo, "is a FIFO, not a file"},
      {"beyond 64 KB", remote_board, Fault::too_large, "is larger than 64 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc case_pc;
    case_pc.set_env("PATH", case_pc.folder());
    case_pc.write_file("talok.an1", backdrop);
    case_pc.write_file("TALOK.CFG", c.config);
    case_pc.write_file("DORINFO3.DEF", dorinfo_text(DorinfoCall{}));
    case_pc.write_file("TEMP/.keep", "");
    case_pc.set_command_line({"/P" + case_pc.drop_path(), "/N3"});
    const std::string path = case_pc.folder() + "/DORINFO3.DEF";
    case_pc.then_idle()
        .then_caller_types(typed_lines({"kept", "", "and this"}))
        .then([&] {
          std::remove(path.c_str());
          if (c.fault == Fault::fifo)
            ::mkfifo(path.c_str(), 0644);
          if (c.fault == Fault::too_large)
            case_pc.write_file("DORINFO3.DEF", std::string(64 * 1024 + 1, '9'));
        })
        .then_caller_types("Y");
    EXPECT_EQ(case_pc.run_door([] { main_sequence(); }), 0);
    EXPECT_EQ(case_pc.read_file("TEMP/FILE_ID.3"), std::string("kept\r\nand this\r\n") + trailer);
    EXPECT_EQ(door().user_first_name.str(), "JOHN");
    const std::string line = "Can't open DORINFO3.DEF again: " + stored_drop_path(case_pc) +
                             "DORINFO3.DEF " + c.problem +
                             "; the description is written with what start-up read\n";
    EXPECT_NE(case_pc.board_log().find(line), std::string::npos) << case_pc.board_log();
    EXPECT_EQ(case_pc.board_log().find("ERROR"), std::string::npos);
    EXPECT_EQ(case_pc.screen().bells_rung(), 0);
  }
}

// A board that writes another drop file writes no DORINFO file: the caller's
// description is written with what start-up read.
TEST_F(EntryForm, ABoardWithAnotherDropFileNeedsNoDorinfoFileAtTheEnd) {
  using namespace drop_fixtures;
  struct Case {
    const char* name;
    const char* config;
    const char* file_name;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"DOOR.SYS", "BBSTYPE DOORSYS\r\n", "DOOR.SYS", with_lines(door_sys_lines(), {{1, "COM1:"}})},
      {"DOOR32.SYS", "BBSTYPE DOOR32\r\n", "DOOR32.SYS",
       with_lines(door32_sys_lines(), {{2, "-1"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc case_pc;
    case_pc.set_env("PATH", case_pc.folder());
    case_pc.write_file("talok.an1", backdrop);
    case_pc.write_file("TALOK.CFG", c.config);
    case_pc.write_file(c.file_name, drop_text(c.lines, LineEnd::cr_lf));
    case_pc.write_file("TEMP/.keep", "");
    case_pc.set_command_line({"/P" + case_pc.drop_path(), "/N2"});
    case_pc.then_idle().then_caller_types(typed_lines({"kept", "", "and this"}) + "Y");
    EXPECT_EQ(case_pc.run_door([] { main_sequence(); }), 0);
    EXPECT_FALSE(door().local_mode);
    EXPECT_EQ(door().user_first_name.str(), "JOHN");
    EXPECT_EQ(case_pc.board_log().find("ERROR"), std::string::npos);
    EXPECT_EQ(case_pc.read_file("TEMP/FILE_ID.2"), std::string("kept\r\nand this\r\n") + trailer);
  }
}

TEST_F(EntryForm, ALocalCallNeedsNoDorinfoFile) {
  pc.write_file("TALOK.CFG", local_board);
  pc.write_file("TEMP/.keep", "");
  pc.set_command_line({"/P" + pc.drop_path(), "/N2"});
  pc.then_local_types("\r").then_idle().then_local_types(typed_lines({"at the keyboard"}) + "Y");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(door().local_mode);
  EXPECT_EQ(door().user_first_name.str(), "MIRA");
  EXPECT_EQ(pc.received(), "");
  EXPECT_EQ(pc.read_file("TEMP/FILE_ID.2"), std::string("at the keyboard\r\n") + trailer);
}

// Found before the form, so that nothing is typed in vain: the fatal-error
// pattern names the file and why, and the caller sees no form.
TEST_F(EntryForm, AMissingTempFolderEndsTheCallBeforeTheForm) {
  pc.write_file("TALOK.CFG", remote_board);
  pc.write_file("DORINFO1.DEF", dorinfo_text(DorinfoCall{}));
  pc.set_command_line({"/P" + pc.drop_path(), "/N1"});
  EXPECT_EQ(run(), fatal_error_exit_code);
  const std::string name = stored_drop_path(pc) + "\\TEMP\\FILE_ID.1";
  const std::string folder = stored_drop_path(pc) + "\\TEMP";
  EXPECT_NE(pc.board_log().find("ERROR: Can't create " + name + ": the folder " + folder +
                                " does not exist\n"),
            std::string::npos)
      << pc.board_log();
  EXPECT_EQ(pc.screen().bells_rung(), 4);
  EXPECT_EQ(pc.received().find("BACKDROP"), std::string::npos);
  EXPECT_FALSE(door().port_opened);  // the exit procedure ran
}

// A folder gone while the caller typed: the caller hears that the
// description was not saved, the log keeps its lines, and the run-time error
// is the exit code.
TEST_F(EntryForm, AFolderGoneDuringTheFormKeepsTheLinesInTheLog) {
  remote_call();
  pc.then_idle()
      .then_caller_types(typed_lines({"first", "", "third"}))
      .then([&] {
        std::remove((pc.folder() + "/TEMP/.keep").c_str());
        std::remove((pc.folder() + "/TEMP").c_str());
        pc.take_received();
      })
      .then_caller_types("Y");
  EXPECT_EQ(run(), 3);
  const std::string name = stored_drop_path(pc) + "\\TEMP\\FILE_ID.1";
  const std::string folder = stored_drop_path(pc) + "\\TEMP";
  EXPECT_NE(pc.board_log().find("ERROR: Can't save the description to " + name + ": the folder " +
                                folder +
                                " does not exist; the caller's lines follow\nLine 1: first\n"
                                "Line 3: third\n"),
            std::string::npos)
      << pc.board_log();
  EXPECT_NE(strip_ansi(pc.take_received()).find(std::string(description_lost_text)),
            std::string::npos);
  EXPECT_FALSE(door().port_opened);
}

}  // namespace
}  // namespace talok
