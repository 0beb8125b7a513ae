/*
 * Reads control files from end to end and checks the settings left behind, the exit code and the
 * error on the screen. A test writes files into a temporary folder and calls read(), which sets
 * the command line, runs read_control_file on the shared door() record and turns a halt into a
 * value to compare. The screen and the clock also outlive a single read, so loops that expect an
 * error reset both before the next one. The last test needs no file: it runs parse_command_line on
 * a record of its own.
 */
#include "config/control_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "comm/port.h"
#include "config/control_lines.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "platform/terminal/console_io.h"
#include "tests/support/console_error.h"
#include "tests/support/dos_temp_folder.h"
#include "tests/support/fresh_call.h"
#include "tests/support/unprivileged.h"

namespace talok {
namespace {

using testing::CurrentDirectory;
using testing::EnvironmentVariable;
using testing::halt_code;
using testing::PauseRecordingClock;
using testing::TempFolder;

// The command line is held outside the test object, so it is emptied both before and after a test;
// a switch such as /N2 could otherwise reach the next one. The base's SetUp runs first and its
// TearDown last, so the clearing happens while the console set-up is in place.
class Configuration : public testing::ConsoleErrorTest {
 protected:
  void SetUp() override {
    ConsoleErrorTest::SetUp();
    set_command_line({});
  }
  void TearDown() override {
    set_command_line({});
    ConsoleErrorTest::TearDown();
  }

  // Reads a control file from the given folder, the command line being args.
  std::optional<int> read(const std::string& path, std::vector<std::string> args = {}) {
    set_command_line(std::move(args));
    // A failed read ends the door instead of returning, so the halt is caught here: std::nullopt
    // means that read_control_file came back, a number is the code it halted with. The settings
    // themselves are left in door() for the caller to examine.
    return halt_code([&] { read_control_file(path, door()); });
  }

  TempFolder folder;
};

TEST_F(Configuration, TheFileIsReadAfterTheDefaultsAndTheSwitches) {
  folder.write_file("TALOK.CFG", "BBSTYPE RBBS\r\nSYSOPFIRST Jane\r\n");
  // Neither the file nor the switch names these two fields, so finding 999 and the default name
  // afterwards shows that the defaults were written over old values. Were the defaults applied
  // after the file, Jane would be lost in the same way.
  door().max_time_minutes = 5;
  door().sysop_last_name = "Left Over";
  door().com_port = 3;  // start-up's value; only a switch or a keyword changes it
  EXPECT_EQ(read(folder / "TALOK.CFG", {"/N2"}), std::nullopt);
  EXPECT_EQ(door().bbs_type, bbs::rbbs);
  EXPECT_EQ(door().sysop_first_name.str(), "Jane");
  EXPECT_EQ(door().sysop_last_name.str(), default_sysop_last_name);
  EXPECT_EQ(door().bbs_name.str(), default_bbs_name);
  EXPECT_EQ(door().max_time_minutes, 999);
  EXPECT_EQ(door().com_port, 3);
  EXPECT_EQ(door().node_number, 2);
  EXPECT_TRUE(clock.pauses().empty());
}

TEST_F(Configuration, AKeywordOverridesTheSwitchForTheSameField) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
    uint8_t com_port;
    int32_t lock_baud;
    BbsType bbs_type;
  };
  const Case cases[] = {
      {"COMPORT 2\r\n", {"/C1"}, 2, 0, bbs::local},
      {"LOCKBAUD 19200\r\n", {"/B38400"}, 0, 19200, bbs::local},
      {"BBSTYPE QUICK\r\n", {"/B38400", "/C4"}, 4, 38400, bbs::quick},
      {"BBSTYPE DOORSYS\r\n", {"/L"}, 0, 0, bbs::local},  // /L wins after the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const std::string& text : {std::string(c.file), testing::lf_alone(c.file)}) {
      // A read leaves com_port as it was when nothing names it, so without a fresh start the 2
      // from the first row would still be there in the second, which expects 0.
      testing::fresh_call();
      // Written in capitals and asked for in small letters: the lookup has to find the file even
      // on a file system that tells the two apart.
      folder.write_file("TALOK.CFG", text);
      EXPECT_EQ(read(folder / "talok.cfg", c.args), std::nullopt);
      EXPECT_EQ(door().com_port, c.com_port);
      EXPECT_EQ(door().lock_baud, c.lock_baud);
      EXPECT_EQ(door().bbs_type, c.bbs_type);
    }
  }
}

TEST_F(Configuration, XfossilReachesTheConfiguration) {
  folder.write_file("TALOK.CFG", "XFOSSIL\r\n");
  EXPECT_EQ(read(folder / "TALOK.CFG"), std::nullopt);
  EXPECT_TRUE(door().use_fossil);
  EXPECT_TRUE(config_state().fossil_already_active);
}

TEST_F(Configuration, AMissingFileFallsBackToTheDefaultNameHere) {
  folder.write_file("door/kelvor.ctl", "MAXTIME 42\n");
  // The fallback is looked for in the current directory, not beside the path that was given, so
  // this object has to live until the read is over. Falling back is not an error, hence no pause.
  const CurrentDirectory here(folder / "door");
  EXPECT_EQ(read(folder / "cfg/TALOK.CFG"), std::nullopt);
  EXPECT_EQ(door().max_time_minutes, 42);
  EXPECT_TRUE(clock.pauses().empty());
}

// The suffix goes into the given name only. /M2 turns CONF.CFG into CONF2.CFG and yields 20; /M3
// finds no CONF3.CFG and yields 30 from the fallback, whose name takes no suffix. The third read
// has no switch and yields 10, so a suffix does not linger from one read to the next.
TEST_F(Configuration, TheSuffixNamesTheFileAndTheFallbackStillHolds) {
  folder.write_file("DOOR/CONF.CFG", "MAXTIME 10\r\n");
  folder.write_file("DOOR/CONF2.CFG", "MAXTIME 20\r\n");
  folder.write_file("here/KELVOR.CTL", "MAXTIME 30\r\n");
  folder.make_folder("empty");
  const EnvironmentVariable drive("TALOK_DRIVE_C", folder.path());
  {
    const CurrentDirectory here(folder / "here");
    EXPECT_EQ(read("C:\\DOOR\\CONF.CFG", {"/M2"}), std::nullopt);
    EXPECT_EQ(door().max_time_minutes, 20);
    EXPECT_EQ(read("C:\\DOOR\\CONF.CFG", {"/M3"}), std::nullopt);
    EXPECT_EQ(door().max_time_minutes, 30);  // CONF3.CFG is missing: kelvor.ctl here
    EXPECT_EQ(read("C:\\DOOR\\CONF.CFG"), std::nullopt);
    EXPECT_EQ(door().max_time_minutes, 10);
  }
  const CurrentDirectory empty(folder / "empty");
  EXPECT_EQ(read("C:\\DOOR\\CONF.CFG", {"/M3"}), 1);
  // The name as given first, then every file tried by its full name.
  expect_error_shown("ERROR: Configuration file, C:\\DOOR\\CONF3.CFG, is missing! Tried " +
                     folder / "DOOR/CONF3.CFG" + " and " + folder / "empty/kelvor.ctl");
}

TEST_F(Configuration, BothFilesMissingShowsTheErrorAndHaltsWithOne) {
  const CurrentDirectory here(folder.path());
  const std::string path = folder / "cfg/TALOK.CFG";
  // This path is already a full name, so the message does not repeat it after "Tried". In the test
  // above the DOS name differs from the full one, and both appear.
  EXPECT_EQ(read(path), 1);
  expect_error_shown("ERROR: Configuration file, " + path + ", is missing! Tried " +
                     folder / "kelvor.ctl");
}

// A control file that is there but cannot be taken is named with what is
// wrong with it; "missing" is kept for a file that is not there at all.
TEST_F(Configuration, AFileThatCannotBeTakenIsNamedWithWhatIsWrong) {
  enum class Kind { directory, fifo, device, too_large, unreadable };
  struct Case {
    const char* name;
    Kind kind;
    bool in_fallback;  // under the fallback name here, the given name missing
    const char* problem;
  };
  const Case cases[] = {
      {"a folder", Kind::directory, false, "is a folder, not a file"},
      {"a FIFO", Kind::fifo, false, "is a FIFO, not a file"},
      {"a device", Kind::device, false, "is a device, not a file"},
      {"beyond 64 KB", Kind::too_large, false, "is larger than 64 KB"},
      {"unreadable", Kind::unreadable, false, "cannot be read: access denied"},
      {"a FIFO as the fallback", Kind::fifo, true, "is a FIFO, not a file"},
      {"beyond 64 KB as the fallback", Kind::too_large, true, "is larger than 64 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder place;
    place.make_folder("cfg");
    const CurrentDirectory here(place.path());
    const std::string given = "cfg/TALOK.CFG";  // short: the line fits a row
    const std::string file = place / (c.in_fallback ? "kelvor.ctl" : given);
    switch (c.kind) {
      case Kind::directory:
        place.make_folder(c.in_fallback ? "kelvor.ctl" : given);
        break;
      case Kind::fifo:
        // Opening a FIFO for reading waits until a writer turns up, and there is none here. The
        // kind of file has to be found out before such an open, or the test would hang.
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        break;
      case Kind::device:
        // A link reaches a device without the privilege needed to create one. /dev/zero has no
        // end, so reading it until the end of the file would not finish.
        ASSERT_EQ(::symlink("/dev/zero", file.c_str()), 0);
        break;
      case Kind::too_large:
        // One byte past the limit, and all of it a single comment line, so the size is the only
        // thing that can be refused.
        place.write_file(c.in_fallback ? "kelvor.ctl" : given,
                         std::string(control_file_limit + 1, ';'));
        break;
      case Kind::unreadable:
        place.write_file(given, "MAXTIME 5\r\n");
        ::chmod(file.c_str(), 0);
        break;
    }
    std::optional<testing::Unprivileged> user;
    // Root can read a file of mode 0, so the case needs a user without that right; mode 0755 lets
    // that user into the folder. If the change does not take effect, the case is passed over.
    // Being declared last, user is destroyed before the current directory and the folder are dealt
    // with.
    if (c.kind == Kind::unreadable) {
      ::chmod(place.path().c_str(), 0755);
      user.emplace();
      if (!user->active())
        continue;
    }
    text_screen().reset();
    clock = PauseRecordingClock();
    EXPECT_EQ(read(given), 1);
    expect_error_shown("ERROR: Configuration file, " +
                       std::string(c.in_fallback ? "kelvor.ctl" : given) + ", " + c.problem + "!");
  }
}

TEST_F(Configuration, NothingFoundAlongThePathIsStillMissing) {
  // The application passes the current directory when its search found
  // nothing: that is a missing file, not a folder.
  folder.make_folder("bbs");
  // The path passed below is a folder that exists, just as in the "a folder" case above. What sets
  // it apart is that it is the current directory, and so the message has to say "missing" and list
  // the fallback.
  const CurrentDirectory here(folder / "bbs");
  EXPECT_EQ(read(dos_fexpand("")), 1);
  expect_error_shown("ERROR: Configuration file, " + folder / "bbs" + ", is missing! Tried " +
                     folder / "bbs/kelvor.ctl");
}

// The error names the keyword, the value as written, the file and the line,
// counting the comments and blank lines the sysop sees in an editor.
TEST_F(Configuration, AnInvalidParameterNamesItsLineAndHaltsWithOne) {
  struct Case {
    const char* text;
    const char* named;
    int line;
  };
  // The message gives the keyword in capitals but the value as typed, and only its first word:
  // "status maybe later" becomes STATUS "maybe". That row counts a comment, a blank line and
  // SYSOPFIRST before it, so the line is 4. The last row checks the count with LF alone.
  const Case cases[] = {
      {"BBSTYPE PCB16\r\nMAXTIME 5\r\n", "BBSTYPE \"PCB16\"", 1},
      {"STATUS\r\n", "STATUS with no value", 1},
      {"; a comment\r\n\r\nSYSOPFIRST Ann\r\nstatus maybe later\r\nMAXTIME 5\r\n",
       "STATUS \"maybe\"", 4},
      {"BBSNAME Up\nBBSTYPE qUick2\n", "BBSTYPE \"qUick2\"", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    text_screen().reset();
    clock = PauseRecordingClock();
    folder.write_file("TALOK.CFG", c.text);
    EXPECT_EQ(read(folder / "TALOK.CFG"), 1);
    expect_error_shown("ERROR: Invalid parameter: " + std::string(c.named) + " in " +
                       folder / "TALOK.CFG" + ", line " + std::to_string(c.line));
    EXPECT_EQ(door().max_time_minutes, 999);
  }
}

// Cut to its low bits, /N300 would be node 44 and write that node's files.
TEST_F(Configuration, ANodeSwitchOutsideTheNodesEndsTheDoor) {
  // A number beyond 32 bits is held at the end of the range, beyond 255 too;
  // read as 0 it would be node 1.
  for (const char* node :
       {"/N256", "/N300", "/N-1", "/N$100", "/N4294967296", "/N99999999999", "/N-4294967296"}) {
    SCOPED_TRACE(node);
    text_screen().reset();
    clock = PauseRecordingClock();
    folder.write_file("TALOK.CFG", "BBSTYPE RBBS\r\n");
    EXPECT_EQ(read(folder / "TALOK.CFG", {node}), 1);
    expect_error_shown("ERROR: Invalid node number");
  }
  EXPECT_EQ(read(folder / "TALOK.CFG", {"/N255"}), std::nullopt);
  EXPECT_EQ(door().node_number, 255);
}

// Cut to its 255 characters, a longer drop path loses its closing separator
// and every drop file is looked for in another folder. Found by the command
// line's fuzz target.
TEST_F(Configuration, ADropPathThatCannotKeepItsSeparatorEndsTheDoor) {
  folder.write_file("TALOK.CFG", "BBSTYPE RBBS\r\n");
  // The separator counts towards the 255 characters. 255 letters need a 256th place for it,
  // whether it was typed or has to be added, so both forms are refused. 254 letters plus the
  // separator fill the field exactly, and below both forms give the same path.
  for (const std::string& path : {"/P" + std::string(255, 'A'), "/P" + std::string(255, 'A') + "\\",
                                  "/P" + std::string(300, 'A')}) {
    SCOPED_TRACE(path.size());
    text_screen().reset();
    clock = PauseRecordingClock();
    EXPECT_EQ(read(folder / "TALOK.CFG", {path}), 1);
    expect_error_shown("ERROR: " + std::string(drop_path_too_long_message));
  }
  for (const std::string& path :
       {"/P" + std::string(254, 'A'), "/P" + std::string(254, 'A') + "\\"}) {
    SCOPED_TRACE(path.size());
    EXPECT_EQ(read(folder / "TALOK.CFG", {path}), std::nullopt);
    EXPECT_EQ(door().drop_file_path.str(), std::string(254, 'A') + "\\");
  }
}

// Called without halt_code around it: showing the error and ending the door are separate steps,
// and config_error does only the first.
TEST_F(Configuration, ConfigErrorReturnsAfterItsPause) {
  config_error("Something is wrong");
  expect_error_shown("ERROR: Something is wrong");
}

// The switches, one case each, from a record where every field they touch
// holds a value of its own.
TEST_F(Configuration, EverySwitchSetsItsField) {
  // These defaults describe a run without switches. The 9s are markers put into the record
  // beforehand, so a port or node that no switch touched still shows 9, while the drop path, the
  // suffix and the two flags in config_state() must have been reset.
  struct Result {
    int32_t lock_baud = 0;
    uint8_t com_port = 9;
    uint8_t node_number = 9;
    bool node_given = false;
    std::string drop_file_path;
    uint8_t graphics_request = 0;
    bool local_screen_off = false;
    bool network_present = false;
    bool use_drop_file = true;
    std::string suffix;
  };
  struct Case {
    std::vector<std::string> args;
    std::function<void(Result&)> change;
  };
  // Values after a switch follow a few rules. "$" marks hexadecimal, so /b$9600 is 38400; text
  // that is no number gives 0, as /Cx does; a suffix is put in capitals and cut to two characters,
  // abc becoming AB; of two /N switches the last wins. Since all fields are compared, a switch
  // that changes a second one fails its row.
  const Case cases[] = {
      {{}, [](Result&) {}},
      {{"/B38400"}, [](Result& r) { r.lock_baud = 38400; }},
      {{"/b$9600"}, [](Result& r) { r.lock_baud = 0x9600; }},
      {{"/B"}, [](Result& r) { r.lock_baud = 0; }},
      {{"/C2"}, [](Result& r) { r.com_port = 2; }},
      {{"/Cx"}, [](Result& r) { r.com_port = 0; }},
      {{"/E"}, [](Result&) {}},
      {{"/l"}, [](Result& r) { r.use_drop_file = false; }},
      {{"/M2"}, [](Result& r) { r.suffix = "2"; }},
      {{"/mabc"}, [](Result& r) { r.suffix = "AB"; }},
      {{"/N5"},
       [](Result& r) {
         r.node_number = 5;
         r.node_given = true;
       }},
      {{"/N2", "/N3"},
       [](Result& r) {
         r.node_number = 3;
         r.node_given = true;
       }},
      {{"/N0"},
       [](Result& r) {
         r.node_number = 0;
         r.node_given = true;
       }},
      {{"/PC:\\BBS\\NODE2"}, [](Result& r) { r.drop_file_path = "C:\\BBS\\NODE2\\"; }},
      {{"/PC:\\BBS\\NODE2\\"}, [](Result& r) { r.drop_file_path = "C:\\BBS\\NODE2\\"; }},
      {{"/pc:\\bbs\\node2"}, [](Result& r) { r.drop_file_path = "C:\\BBS\\NODE2\\"; }},
      {{"/P/srv/bbs/node1"}, [](Result& r) { r.drop_file_path = "/SRV/BBS/NODE1\\"; }},
      {{"/P"}, [](Result& r) { r.drop_file_path = "\\"; }},
      {{"/R"}, [](Result& r) { r.graphics_request = 4; }},
      {{"/V"}, [](Result& r) { r.local_screen_off = true; }},
      {{"/W"}, [](Result& r) { r.network_present = true; }},
      {{"/X12", "/", "2", "N5", "-N5", ""}, [](Result&) {}},
      {{"4", "/L", "/N4", "/PD:\\NODE4", "/R"},
       [](Result& r) {
         r.use_drop_file = false;
         r.node_number = 4;
         r.node_given = true;
         r.drop_file_path = "D:\\NODE4\\";
         r.graphics_request = 4;
       }},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& arg : c.args) name += "[" + arg + "]";
    SCOPED_TRACE(name);
    DoorState state;
    state.com_port = 9;
    state.node_number = 9;
    state.drop_file_path = "LEFT\\OVER\\";  // emptied before the switches
    config_state().use_drop_file = false;   // set again on every run
    config_state().control_name_suffix = "9";
    config_state().node_given = true;  // and this one cleared
    set_command_line(c.args);
    parse_command_line(state);
    Result expected;
    c.change(expected);
    EXPECT_EQ(state.lock_baud, expected.lock_baud);
    EXPECT_EQ(state.com_port, expected.com_port);
    EXPECT_EQ(state.node_number, expected.node_number);
    EXPECT_EQ(config_state().node_given, expected.node_given);
    EXPECT_EQ(state.drop_file_path.str(), expected.drop_file_path);
    EXPECT_EQ(state.graphics_request, expected.graphics_request);
    EXPECT_EQ(state.local_screen_off, expected.local_screen_off);
    EXPECT_EQ(state.network_present, expected.network_present);
    EXPECT_EQ(config_state().use_drop_file, expected.use_drop_file);
    EXPECT_EQ(config_state().control_name_suffix.str(), expected.suffix);
  }
}

}  // namespace
}  // namespace talok
