// The control file, the command line and the DORINFO drop file on the whole
// door: what a board's files and switches make of a call, and how the door
// ends when they are wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/multitasker.h"
#include "door/startup.h"
#include "record/door_state.h"
#include "tests/support/dos_temp_folder.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

// Runs start-up alone. If it comes back, the result is ScriptedPc::door_returned; if start-up ends
// the door, it is the exit code. The multitasker is detected first, as in the other tests that
// call door_startup directly.
int start_door(ScriptedPc& pc, const std::string& control_path) {
  detect_multitasker();
  return pc.run_door([&] { door_startup(control_path); });
}

TEST(ConfigurationOnTheWholeDoor, EachErrorEndsTheDoorBeforeThePortOpens) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> switches;
    std::string line;  // with "@" for the PC's folder
  };
  const std::string dorinfo = dorinfo_text(DorinfoCall{});
  const Case cases[] = {
      {"no control file",
       {},
       {},
       "ERROR: Configuration file, @/TALOK.CFG, is missing! Tried @/kelvor.ctl"},
      {"no suffixed file",
       {{"TALOK.CFG", "BBSTYPE RBBS\r\n"}},
       {"/M2"},
       "ERROR: Configuration file, @/TALOK2.CFG, is missing! Tried @/kelvor.ctl"},
      {"unknown board type",
       {{"TALOK.CFG", "BBSTYPE PCB16\r\n"}, {"DORINFO1.DEF", dorinfo}},
       {},
       "ERROR: Invalid parameter: BBSTYPE \"PCB16\" in @/TALOK.CFG, line 1"},
      {"status without a word",
       {{"TALOK.CFG", "BBSTYPE RBBS\nSTATUS\n"}, {"DORINFO1.DEF", dorinfo}},
       {},
       "ERROR: Invalid parameter: STATUS with no value in @/TALOK.CFG, line 2"},
      {"an inactivity limit out of range",
       {{"TALOK.CFG", "BBSTYPE RBBS\r\nINACTIVITY -5\r\n"}, {"DORINFO1.DEF", dorinfo}},
       {},
       "ERROR: INACTIVITY -5: not a number of seconds from 0 (off) to 86399 in @/TALOK.CFG, line "
       "2"},
      {"no DORINFO for the node",
       {{"TALOK.CFG", "BBSTYPE QUICK\r\n"}, {"DORINFO1.DEF", dorinfo}},
       {"/N3"},
       "ERROR: Can't open DORINFO3.DEF in @: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new PC for each row gives it an empty folder, so no file from an earlier row can hide a
    // missing one.
    ScriptedPc pc;
    for (const auto& [name, text] : c.files) pc.write_file(name, text);
    std::vector<std::string> switches = c.switches;
    switches.push_back("/P" + pc.drop_path());
    pc.set_command_line(switches);
    // The folder is known only once the PC exists, so it is filled in here; the first two rows
    // name it twice.
    std::string line = c.line;
    for (std::size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at))
      line.replace(at, 1, pc.folder());
    EXPECT_EQ(start_door(pc, pc.folder() + "/TALOK.CFG"), 1);
    // The line runs on over as many rows as it needs; the log has it whole.
    EXPECT_EQ(line.rfind(pc.local_row(1), 0), 0u) << pc.local_row(1);
    EXPECT_EQ(pc.screen().bells_rung(), 4);
    // The pause is counted on the scripted clock.
    EXPECT_EQ(pc.clock().delayed_ms(), 2000);
    EXPECT_NE(pc.board_log().find(line + "\n"), std::string::npos);
    EXPECT_EQ(pc.received(), "");  // the caller is told nothing
    EXPECT_FALSE(door().port_opened);
  }
}

TEST(ConfigurationOnTheWholeDoor, TheSuffixedControlFileAndAnLfDropFileMakeTheCall) {
  ScriptedPc pc;
  // This file says LOCAL, so reading it in place of the suffixed one would show at once in the
  // board type and in local_mode.
  pc.write_file("TALOK.CFG", "BBSTYPE LOCAL\r\n");
  pc.write_file("TALOK2.CFG", "bbstype rbbs\nLOCKBAUD 19200\nMAXTIME 20\n");
  DorinfoCall call;
  call.port = "COM1";
  call.speed = "2400 BAUD,N,8,1";
  call.first_name = "john";
  call.last_name = "public";
  // MAXTIME 20 cuts these 45 minutes down to the 20 checked below.
  call.minutes = 45;
  pc.write_file("dorinfo2.def", testing::lf_alone(dorinfo_text(call)));
  // The switches work in either case. /m2 picks TALOK2.CFG and /N2 picks the drop file, which is
  // found under its lower-case name.
  pc.set_command_line({"/m2", "/p" + pc.drop_path(), "/N2", "/B38400"});
  EXPECT_EQ(start_door(pc, pc.folder() + "/TALOK.CFG"), ScriptedPc::door_returned);
  EXPECT_EQ(door().bbs_type, bbs::rbbs);
  EXPECT_FALSE(door().local_mode);
  EXPECT_TRUE(door().port_opened);
  // The caller's own speed comes from the drop file and stays apart from the locked speed of the
  // port.
  EXPECT_EQ(door().baud_rate, 2400);
  EXPECT_EQ(door().lock_baud, 19200);  // the keyword over the switch
  EXPECT_EQ(door().user_first_name.str(), "JOHN");
  EXPECT_EQ(door().user_last_name.str(), "PUBLIC");
  EXPECT_EQ(door().time_left_minutes, 20);
  EXPECT_EQ(door().node_number, 2);
}

TEST(ConfigurationOnTheWholeDoor, ADorinfoThatSaysLocalKeepsThePortClosed) {
  // The word LOCAL with or without BAUD, and a speed of 0, all mean that nobody is on the line,
  // even though the board type is a remote one.
  for (const char* speed : {"LOCAL", "0 BAUD,N,8,1", "LOCAL BAUD"}) {
    SCOPED_TRACE(speed);
    ScriptedPc pc;
    pc.write_file("TALOK.CFG", "BBSTYPE RBBS\r\n");
    DorinfoCall call;
    call.speed = speed;
    pc.write_file("DORINFO1.DEF", dorinfo_text(call));
    pc.set_command_line({"/P" + pc.drop_path()});
    EXPECT_EQ(start_door(pc, "TALOK.CFG"), ScriptedPc::door_returned);
    EXPECT_TRUE(door().local_mode);
    EXPECT_FALSE(door().port_opened);
    EXPECT_EQ(pc.received(), "");
  }
}

TEST(ConfigurationOnTheWholeDoor, TheLocalSwitchLogsOnAtTheKeyboardWhateverTheBoardType) {
  ScriptedPc pc;
  pc.write_file("TALOK.CFG", "BBSTYPE DOORSYS\r\nSYSOPFIRST Mira\r\nSYSOPLAST Okonkwo\r\n");
  // No DOOR.SYS is written, so start-up gets through only because /L replaces the DOORSYS type
  // before a drop file is needed. The bare "5" gives the node number.
  pc.set_command_line({"5", "/L"});
  // With no drop file the name is asked for at the keyboard: first name, Enter, last name, Enter.
  // It is stored in capitals.
  pc.keyboard().type("ada\rlovelace\r");
  EXPECT_EQ(start_door(pc, "TALOK.CFG"), ScriptedPc::door_returned);
  EXPECT_EQ(door().bbs_type, bbs::local);
  EXPECT_EQ(door().node_number, 5);
  EXPECT_EQ(door().user_first_name.str(), "ADA");
  EXPECT_EQ(door().user_last_name.str(), "LOVELACE");
  EXPECT_FALSE(door().port_opened);
  EXPECT_EQ(pc.received(), "");
}

}  // namespace
}  // namespace talok
