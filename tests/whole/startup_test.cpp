// Start-up and shutdown of the whole door on the scripted PC: a board's
// control file and drop file in a folder, the command line the board gives,
// and the caller on COM1.
#include "door/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/port.h"
#include "door/door_output.h"
#include "door/multitasker.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/fake_video_bios.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

// The two control texts differ in BBSTYPE alone. Tests with the RBBS one give the door a drop
// file; tests with the LOCAL one give it an Enter at the keyboard instead. Both end in CR LF, so a
// test can append a directive such as LOCKBAUD as a line of its own.
constexpr const char* remote_board = "BBSTYPE RBBS\r\nSYSOPFIRST Mira\r\nSYSOPLAST Okonkwo\r\n";
constexpr const char* local_board = "BBSTYPE LOCAL\r\nSYSOPFIRST Mira\r\nSYSOPLAST Okonkwo\r\n";

// The files and the command line have to be in place before start(), because door_startup reads
// them during the run. Results are then read from two sides: the ScriptedPc for what the line,
// screen, log and clock saw, and door(), port_layer() and text_screen() for the state the door
// left. Those three are reached without a PC object, so they show the latest run and must be
// checked before the next one starts.
class Startup : public ::testing::Test {
 protected:
  // A board that writes DORINFO<node>.DEF into the PC's folder and starts the
  // door with /P and /N.
  void remote_call(const DorinfoCall& call, std::string control = remote_board,
                   std::vector<std::string> switches = {}, int node = 1) {
    pc.write_file("TALOK.CFG", control);
    pc.write_file("DORINFO" + std::to_string(node) + ".DEF", dorinfo_text(call));
    switches.push_back("/P" + pc.drop_path());
    switches.push_back("/N" + std::to_string(node));
    pc.set_command_line(switches);
  }

  // Starts the door as the application does, then lets the test go on.
  int start(const std::function<void()>& after = [] {}) {
    detect_multitasker();
    // run_door gives door_returned when the body comes back and the exit code when the door halts,
    // so one value tells a finished startup from an ended call. The after step is not reached if
    // door_startup itself ends the door.
    return pc.run_door([&] {
      door_startup(pc.folder() + "/TALOK.CFG");
      after();
    });
  }

  ScriptedPc pc;
};

TEST_F(Startup, AColourCallerStartsInGreyOnBlueAndThenSeesTheMultitaskerColour) {
  remote_call(DorinfoCall{});
  EXPECT_EQ(start(), ScriptedPc::door_returned);
  EXPECT_EQ(door().graphics_mode, 3);
  // Grey on blue, then green on black for the multitasker line, which itself
  // is shown only on the local console.
  EXPECT_EQ(show_escapes(pc.received()), "\\e[44m\\e[32;40m");
  EXPECT_EQ(door().remote_fg, 2);
  EXPECT_EQ(door().remote_bg, 0);
  EXPECT_EQ(pc.local_row(1), "Dos 5.0+ Detected");
  // The attribute byte holds the background in its high half and the foreground in its low half,
  // so 0x02 is the same pair as remote_fg 2 and remote_bg 0.
  EXPECT_EQ(pc.local_attr(1, 1), 0x02);
}

TEST_F(Startup, CallersInOtherModesStartInGreyOnBlack) {
  struct Case {
    int graphics;
    const char* sent;
  };
  // Grey on black is what the line starts with, so no escape is sent for it and the multitasker
  // line's green is the one change.
  for (const Case& c : {Case{0, "\\e[32m"}, Case{1, "\\e[32m"}}) {
    SCOPED_TRACE(c.graphics);
    ScriptedPc fresh;
    DorinfoCall call;
    call.graphics = c.graphics;
    fresh.write_file("TALOK.CFG", remote_board);
    fresh.write_file("DORINFO1.DEF", dorinfo_text(call));
    // Without /N the node is 1, which is why the file is named DORINFO1.DEF.
    fresh.set_command_line({"/P" + fresh.drop_path()});
    detect_multitasker();
    EXPECT_EQ(fresh.run_door([&] { door_startup("TALOK.CFG"); }), ScriptedPc::door_returned);
    EXPECT_EQ(show_escapes(fresh.received()), c.sent);
  }
}

TEST_F(Startup, StatusColoursOfTheControlFileAreTheColourCallersFirstColours) {
  remote_call(DorinfoCall{}, std::string(remote_board) + "STATFORE 14\r\nSTATBACK 4\r\n");
  EXPECT_EQ(start(), ScriptedPc::door_returned);
  // Colour 14 is bright yellow, sent as 1;33, and 4 is red, sent as 41. Going on to plain green
  // needs a 0 to drop the brightness; that reset also blackens the background, so no 40 follows.
  EXPECT_EQ(show_escapes(pc.received()), "\\e[1;33m\\e[41m\\e[0;32m");
}

TEST_F(Startup, TheRemoteCallOpensTheDropFilesPortAtItsSpeedOrTheLockedOne) {
  struct Case {
    const char* name;
    std::string control;
    std::vector<std::string> switches;
    int32_t speed;
  };
  const Case cases[] = {
      {"the drop file's speed", remote_board, {}, 2400},
      {"LOCKBAUD", std::string(remote_board) + "LOCKBAUD 19200\r\n", {}, 19200},
      {"/B", remote_board, {"/B57600"}, 57600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc fresh;
    DorinfoCall call;
    // Lower than both locked speeds, so a case in which the lock was ignored would show 2400. The
    // number is taken from the front of the text.
    call.speed = "2400 BAUD,N,8,1";
    fresh.write_file("TALOK.CFG", c.control);
    fresh.write_file("DORINFO1.DEF", dorinfo_text(call));
    std::vector<std::string> switches = c.switches;
    switches.push_back("/P" + fresh.drop_path());
    fresh.set_command_line(switches);
    detect_multitasker();
    EXPECT_EQ(fresh.run_door([&] { door_startup("TALOK.CFG"); }), ScriptedPc::door_returned);
    EXPECT_TRUE(door().port_opened);
    EXPECT_EQ(port_layer().current_port, 1);
    EXPECT_TRUE(port_carrier());
    // Comparing the whole list also proves that the speed was set once, not first to the drop
    // file's value and then to the locked one.
    EXPECT_EQ(fresh.line_speeds(), std::vector<int32_t>{c.speed});
  }
}

TEST_F(Startup, ALocalLogonNeverTouchesThePort) {
  pc.write_file("TALOK.CFG", local_board);
  pc.keyboard().type("\r");  // the sysop's own name
  EXPECT_EQ(start(), ScriptedPc::door_returned);
  EXPECT_TRUE(door().local_mode);
  EXPECT_FALSE(door().port_opened);
  EXPECT_TRUE(pc.line_speeds().empty());
  pc.line().caller_types("?");  // reaches the door only through an open port
  EXPECT_FALSE(port_char_ready());
  EXPECT_EQ(door().user_first_name.str(), "MIRA");
  EXPECT_EQ(door().user_last_name.str(), "OKONKWO");
  EXPECT_EQ(door().graphics_mode, 3);
  // The door's output stays local: the caller's line hears nothing, not even
  // at the end.
  door_writeln("local only");
  // The first run returned without ending the door, so a second run on the same PC halts it and
  // lets the exit procedures run before the line is checked.
  EXPECT_EQ(pc.run_door([] { halt(0); }), 0);
  EXPECT_EQ(pc.received(), "");
  EXPECT_EQ(pc.board_log().find("Fossil"), std::string::npos);
}

TEST_F(Startup, ARipRequestCountsOnlyForALocalCall) {
  pc.write_file("TALOK.CFG", local_board);
  pc.set_command_line({"/R"});
  pc.keyboard().type("\r");
  EXPECT_EQ(start(), ScriptedPc::door_returned);
  EXPECT_EQ(door().graphics_mode, 5);

  ScriptedPc remote;
  remote.write_file("TALOK.CFG", remote_board);
  remote.write_file("DORINFO1.DEF", dorinfo_text(DorinfoCall{}));
  remote.set_command_line({"/R", "/P" + remote.drop_path()});
  detect_multitasker();
  EXPECT_EQ(remote.run_door([] { door_startup("TALOK.CFG"); }), ScriptedPc::door_returned);
  // The drop file's mode 3 stands although /R was given; the local call above went to 5 with the
  // same switch.
  EXPECT_EQ(door().graphics_mode, 3);
}

TEST_F(Startup, ANodeOfZeroBecomesOne) {
  remote_call(DorinfoCall{}, remote_board, {}, 0);
  EXPECT_EQ(start(), ScriptedPc::door_returned);
  EXPECT_EQ(door().node_number, 1);
}

TEST_F(Startup, TheCallersTimeCountsFromBeforeTheLocalLogon) {
  pc.write_file("TALOK.CFG", local_board);
  // The script lets 90 seconds pass before Enter arrives. A start time taken after the logon would
  // read 10:01:30 instead of 10:00:00.
  pc.then_advance_ms(90'000).then_local_types("\r");
  EXPECT_EQ(start(), ScriptedPc::door_returned);
  EXPECT_EQ(door().start_hour, 10);
  EXPECT_EQ(door().start_minute, 0);
  EXPECT_EQ(door().start_second, 0);
}

TEST_F(Startup, TheMultitaskerLineFollowsTheNetworkSwitch) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    const char* line;
    int dos_idle_calls, multiplex_releases;
  };
  // The switch changes more than the text: plain DOS gets one DOS idle call and no multiplex
  // release, /W the reverse.
  const Case cases[] = {
      {"plain DOS 6.22", {}, "Dos 5.0+ Detected", 1, 0},
      {"/W", {"/W"}, "Dos 5.0 with Network Detected", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc fresh;
    fresh.write_file("TALOK.CFG", local_board);
    fresh.set_command_line(c.switches);
    fresh.keyboard().type("\r");
    detect_multitasker();
    EXPECT_EQ(fresh.run_door([] { door_startup("TALOK.CFG"); }), ScriptedPc::door_returned);
    // The local logon has used some rows by now, so the line is looked for just above the cursor
    // and not at a fixed row.
    EXPECT_NE(fresh.local_row(text_screen().where_y() - 1).find(c.line), std::string::npos);
    EXPECT_EQ(fresh.dos().dos_idle_calls, c.dos_idle_calls);
    EXPECT_EQ(fresh.dos().multiplex_releases, c.multiplex_releases);
  }
}

TEST_F(Startup, TheWindowLeavesTheLastRowToTheStatusLine) {
  remote_call(DorinfoCall{});
  EXPECT_EQ(start(), ScriptedPc::door_returned);
  // Rows count from 1, so a window of 1 to 24 on a 25-row screen scrolls without moving row 25.
  EXPECT_EQ(door().screen_rows, 25);
  EXPECT_EQ(text_screen().window_top(), 1);
  EXPECT_EQ(text_screen().window_bottom(), 24);
  EXPECT_EQ(text_screen().window_right(), 80);
}

// At namespace scope so that the exit procedure, a lambda without captures, can count in it. The
// test sets it back to 0 before use.
int earlier_exit_procedure_runs = 0;

TEST_F(Startup, EveryEndRunsDoorExitAndThenTheEarlierExitProcedure) {
  remote_call(DorinfoCall{});
  earlier_exit_procedure_runs = 0;
  // Installed before startup, so the door's own exit procedure has to keep this one and pass
  // control on. A count of 1 means it was neither lost nor run twice.
  set_exit_proc([] { ++earlier_exit_procedure_runs; });
  EXPECT_EQ(start([] {
              door_write("bye");
              halt(0);
            }),
            0);
  EXPECT_EQ(earlier_exit_procedure_runs, 1);
  EXPECT_FALSE(door().port_opened);
  pc.line().caller_types("?");      // reaches the door only through an open port
  EXPECT_FALSE(port_char_ready());  // closed
  EXPECT_NE(pc.received().find("bye"), std::string::npos);
  // Fatal on purpose: back() on an empty vector is undefined.
  ASSERT_FALSE(testing::cursor_types_set().empty());
  EXPECT_EQ(testing::cursor_types_set().back(), 0x0E0F);  // the VGA's underline
}

TEST_F(Startup, APortTheBoardLeftToAFossilIsLeftOpen) {
  remote_call(DorinfoCall{}, std::string(remote_board) + "XFOSSIL\r\n");
  EXPECT_EQ(start([] { halt(0); }), 0);
  EXPECT_TRUE(door().use_fossil);
  EXPECT_FALSE(door().port_opened);
  EXPECT_EQ(port_layer().port_driver, PortDriver::fossil);
}

TEST_F(Startup, AFossilThatDoesNotAnswerIsReportedAndTheCallGoesOn) {
  remote_call(DorinfoCall{}, std::string(remote_board) + "FOSSIL\r\n");
  pc.set_fossil_loaded(false);
  EXPECT_EQ(start(), ScriptedPc::door_returned);
  // The driver stays fossil after the failure; port_open_ok is what records that the open did not
  // work.
  EXPECT_EQ(port_layer().port_driver, PortDriver::fossil);
  EXPECT_FALSE(port_layer().port_open_ok);
  EXPECT_EQ(pc.local_row(2), "Fossil was not initialized properly! You should change to INTERNAL");
  EXPECT_EQ(pc.local_row(3), "communications routines.");
  EXPECT_EQ(pc.local_row(4), "Dos 5.0+ Detected");
  // The 1500 ms pause belongs to the warning: the run with an answering FOSSIL delays 0 ms.
  EXPECT_EQ(pc.clock().delayed_ms(), 1500);
  EXPECT_EQ(pc.board_log(),
            "Fossil was not initialized properly! You should change to INTERNAL\n"
            "communications routines.\n");
}

TEST_F(Startup, AnAnsweringFossilCarriesTheCall) {
  remote_call(DorinfoCall{}, std::string(remote_board) + "FOSSIL\r\n");
  pc.set_fossil_loaded(true);
  EXPECT_EQ(start([] { door_write("via the FOSSIL"); }), ScriptedPc::door_returned);
  EXPECT_TRUE(port_layer().port_open_ok);
  EXPECT_EQ(pc.local_row(1), "Dos 5.0+ Detected");
  EXPECT_EQ(pc.clock().delayed_ms(), 0);
  EXPECT_EQ(pc.board_log(), "");
  // The delay and the log are checked before this run, so nothing done at the exit counts towards
  // them.
  EXPECT_EQ(pc.run_door([] { halt(0); }), 0);
  EXPECT_NE(pc.received().find("via the FOSSIL"), std::string::npos);
}

TEST_F(Startup, AMissingControlFileEndsTheDoorThroughDoorExit) {
  pc.set_command_line({});
  // No TALOK.CFG was written, so door_startup halts with code 1 and does not come back.
  EXPECT_EQ(start(), 1);
  EXPECT_NE(pc.board_log().find("ERROR: Configuration file"), std::string::npos);
  EXPECT_FALSE(door().port_opened);
}

TEST_F(Startup, ACarrierLostDuringStartupEndsTheCallWithCodeZero) {
  remote_call(DorinfoCall{});
  // Dropped before the run starts, so startup itself has to notice: the result is the exit code 0
  // and not door_returned.
  pc.line().drop_carrier();
  EXPECT_EQ(start(), 0);
  EXPECT_NE(pc.board_log().find("Carrier Dropped, returning to BBS."), std::string::npos);
}

}  // namespace
}  // namespace talok
