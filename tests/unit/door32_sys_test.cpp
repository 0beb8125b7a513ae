// DOOR32.SYS: the layout through the decoder in every line end and in the
// forms real boards write, then the reader on a real file, with the
// descriptor the file names open in the door or not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "config/control_file.h"
#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos_files.h"
#include "platform/lines/host_line.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_pc.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/console_error.h"
#include "tests/support/dos_temp_folder.h"
#include "tests/support/drop_fixtures.h"

namespace talok {
namespace {

using namespace drop_fixtures;

// One variation on the complete file that door32_sys_lines() gives. The changes are keyed by line
// number counted from 1, so {9, "2760"} replaces the minutes. Expected names just the fields a
// case is about: the emulation cases give graphics_mode alone although the decoded state also
// holds a name.
struct Door32Case {
  const char* name;
  LineChanges changes;
  DropFields expected;
  // Left out, the handle is not compared. A plain number could not say that, because 0 and -1 are
  // both results some cases expect.
  std::optional<int32_t> comm_handle = std::nullopt;
  // How many lines from the top stay in the file. 0 makes an empty file, while leaving it out
  // keeps the whole file.
  std::optional<int> keep_lines = std::nullopt;
};

// Runs every case in CR LF, LF and CR, each failure naming its case.
void expect_door32_cases(const std::vector<Door32Case>& cases,
                         Door32Node node = Door32Node::from_file,
                         const DoorState& start = DoorState{}) {
  for (const Door32Case& c : cases) {
    for (const LineEnd end : every_line_end) {
      SCOPED_TRACE(std::string(c.name) + " (" + line_end_name(end) + ")");
      // The text is built afresh from the unchanged lines in each round, so one case's changes
      // cannot reach the next.
      const auto lines = with_lines(door32_sys_lines(), c.changes, c.keep_lines);
      const Door32Sys decoded = decode_door32_sys(drop_text(lines, end), start, node);
      expect_fields(decoded.state, c.expected);
      // Compared through the optional, so an expected handle of 0 is still checked.
      if (c.comm_handle) {
        EXPECT_EQ(decoded.comm_handle, *c.comm_handle);
      }
    }
  }
}

// The unchanged file, whose values the other cases rely on: handle 7, speed 38400, 45 minutes and
// node 3. A case that replaces one line can expect these from the rest, as the file cut after the
// name still expects JOHN and 38400.
TEST(Door32Sys, CallerFromTheBoardsFile) {
  expect_door32_cases({{"a telnet caller",
                        {},
                        {.first_name = "JOHN",
                         .last_name = "QPUBLIC",
                         .security_level = 100,
                         .time_left_minutes = 45,
                         .com_port = 1,
                         .baud_rate = 38400,
                         .node_number = 3,
                         .local_mode = false,
                         .graphics_mode = 3},
                        7}});
}

TEST(Door32Sys, WritesOnlyTheCallersFields) {
  const DoorState before = marked_state();
  const auto text = drop_text(door32_sys_lines(), LineEnd::lf);
  {
    SCOPED_TRACE("node from the file");
    expect_only_written(before, decode_door32_sys(text, before, Door32Node::from_file).state,
                        {DropField::first_name, DropField::last_name, DropField::security_level,
                         DropField::time_left_minutes, DropField::com_port, DropField::baud_rate,
                         DropField::node_number, DropField::local_mode, DropField::graphics_mode});
  }
  {
    SCOPED_TRACE("node from the command line");
    expect_only_written(before,
                        decode_door32_sys(text, before, Door32Node::from_command_line).state,
                        {DropField::first_name, DropField::last_name, DropField::security_level,
                         DropField::time_left_minutes, DropField::com_port, DropField::baud_rate,
                         DropField::local_mode, DropField::graphics_mode});
  }
}

// Boards disagree on the comm type: the handle is what the reader checks,
// the call is never local, and the caller's line is always COM1.
TEST(Door32Sys, TheLineFormsRealBoardsWrite) {
  // The handle comes back as written, -1 included, and text that is no number gives 0. The speed
  // falls back to 115200 when it is 0, empty or negative. 115200 itself does not fit 16 bits, so a
  // field of that width would lose it. None of the comm types 0, 1 and 2 makes the call local.
  expect_door32_cases({
      {"comm type 0 with the live socket",
       {{1, "0"}, {2, "5"}},
       {.com_port = 1, .local_mode = false},
       5},
      {"comm type 2 with handle -1: the caller on standard input and output",
       {{1, "2"}, {2, "-1"}},
       {.com_port = 1, .local_mode = false},
       -1},
      {"comm type 0 with handle 0", {{1, "0"}, {2, "0"}}, {.com_port = 1, .local_mode = false}, 0},
      {"comm type 1, a serial device's handle",
       {{1, "1"}, {2, "9"}, {3, "19200"}},
       {.com_port = 1, .baud_rate = 19200, .local_mode = false},
       9},
      {"a handle that is no number", {{2, "sock"}}, {.com_port = 1}, 0},
      {"speed 0 is still a caller, at 115200",
       {{1, "0"}, {3, "0"}},
       {.baud_rate = 115200, .local_mode = false}},
      {"no speed", {{3, ""}}, {.baud_rate = 115200, .local_mode = false}},
      {"a negative speed", {{3, "-1"}}, {.baud_rate = 115200}},
      {"a speed above 16 bits", {{3, "115200"}}, {.baud_rate = 115200}},
      {"the board's name, the record number and the alias are not used",
       {{4, ""}, {5, "x"}, {7, "Someone Else"}},
       {.first_name = "JOHN", .last_name = "QPUBLIC", .security_level = 100}},
  });
}

TEST(Door32Sys, EmulationNumbersAndWords) {
  // Numbers 1 to 4 give graphics mode 3, and numbers outside that range give 1. Words are matched
  // whatever their case, and ANSI is the one word here that gives 3. AVATAR therefore gives 1
  // although the number 2 gives 3. Unknown or empty input falls to the plain mode rather than
  // ending the decoding.
  expect_door32_cases({
      {"0 ASCII", {{10, "0"}}, {.graphics_mode = 1}},
      {"1 ANSI", {{10, "1"}}, {.graphics_mode = 3}},
      {"2 Avatar", {{10, "2"}}, {.graphics_mode = 3}},
      {"3 RIP", {{10, "3"}}, {.graphics_mode = 3}},
      {"4", {{10, "4"}}, {.graphics_mode = 3}},
      {"5, no emulation the file knows", {{10, "5"}}, {.graphics_mode = 1}},
      {"-1", {{10, "-1"}}, {.graphics_mode = 1}},
      {"the word ANSI", {{10, "ANSI"}}, {.graphics_mode = 3}},
      {"the word ansi", {{10, "ansi"}}, {.graphics_mode = 3}},
      {"the word Ansi", {{10, "Ansi"}}, {.graphics_mode = 3}},
      {"the word ASCII", {{10, "ASCII"}}, {.graphics_mode = 1}},
      {"the word ascii", {{10, "ascii"}}, {.graphics_mode = 1}},
      {"a word the file does not know", {{10, "AVATAR"}}, {.graphics_mode = 1}},
      {"an empty line", {{10, ""}}, {.graphics_mode = 1}},
  });
}

TEST(Door32Sys, NumbersThatDoNotFitTheirField) {
  // Values beyond a field's range stop at its nearest end instead of wrapping. Minutes run from
  // -32768 to 32767: 40000 cut to 16 bits would turn into -25536, a caller with no time left.
  // Security runs from 0 to 65535 and the node stops at 255. A number must fill its whole line, so
  // "45 " counts as no number and gives 0.
  expect_door32_cases({
      {"seconds on the minutes line stay minutes here (MAXTIME caps them)",
       {{9, "2760"}},
       {.time_left_minutes = 2760}},
      {"the most minutes the field holds", {{9, "32767"}}, {.time_left_minutes = 32767}},
      {"minutes above 32767 stay at 32767", {{9, "40000"}}, {.time_left_minutes = 32767}},
      {"minutes far above", {{9, "2000000000"}}, {.time_left_minutes = 32767}},
      {"negative minutes", {{9, "-5"}}, {.time_left_minutes = -5}},
      {"minutes below -32768", {{9, "-40000"}}, {.time_left_minutes = -32768}},
      {"minutes with a blank after them", {{9, "45 "}}, {.time_left_minutes = 0}},
      {"the highest security", {{8, "65535"}}, {.security_level = 65535}},
      {"security above 65535 stays at 65535", {{8, "70000"}}, {.security_level = 65535}},
      {"negative security is none", {{8, "-1"}}, {.security_level = 0}},
      {"node 255", {{11, "255"}}, {.node_number = 255}},
      // The reader refuses such a node before it decodes the file.
      {"a node above 255 stays at 255 here", {{11, "300"}}, {.node_number = 255}},
      {"node 0 (start-up makes it 1)", {{11, "0"}}, {.node_number = 0}},
  });
}

TEST(Door32Sys, TheCallersName) {
  // The name is split at its first blank, put in capitals, and the later words are joined without
  // their blanks. In " John Public" the first blank is the first character, so nothing precedes it
  // and both words land in the last name. Each half is cut to 30 characters on its own: 35 letters
  // a and 35 letters b leave 30 of each.
  expect_door32_cases({
      {"a name without a blank is the first name",
       {{6, "Sysop"}},
       {.first_name = "SYSOP", .last_name = ""}},
      {"every later word joins the last name",
       {{6, "mary ann de la cruz"}},
       {.first_name = "MARY", .last_name = "ANNDELACRUZ"}},
      {"a name beginning with a blank has no first name",
       {{6, " John Public"}},
       {.first_name = "", .last_name = "JOHNPUBLIC"}},
      {"an empty name", {{6, ""}}, {.first_name = "", .last_name = ""}},
      {"names keep 30 characters",
       {{6, std::string(35, 'a') + " " + std::string(35, 'b')}},
       {.first_name = std::string(30, 'A'), .last_name = std::string(30, 'B')}},
  });
}

TEST(Door32Sys, ShortFile) {
  expect_door32_cases({
      {"an empty file",
       {},
       {.first_name = "",
        .last_name = "",
        .security_level = 0,
        .time_left_minutes = 0,
        .com_port = 1,
        .baud_rate = 115200,
        .node_number = 0,
        .local_mode = false,
        .graphics_mode = 1},
       0,
       0},
      {"a file that ends after the handle",
       {},
       {.first_name = "", .baud_rate = 115200, .local_mode = false},
       7,
       2},
      {"a file that ends after the name",
       {},
       {.first_name = "JOHN",
        .last_name = "QPUBLIC",
        .security_level = 0,
        .time_left_minutes = 0,
        .baud_rate = 38400,
        .node_number = 0,
        .graphics_mode = 1},
       7,
       6},
  });
}

TEST(Door32Sys, TheCommandLinesNodeWins) {
  // The node is already in the state when decoding starts, as 9 here, and must come out unchanged
  // rather than as the file's 3.
  DoorState start;
  start.node_number = 9;
  expect_door32_cases({{"node 3 in the file", {}, {.node_number = 9}}},
                      Door32Node::from_command_line, start);
}

// The reader: DOOR32.SYS from the drop path, and the caller's line it names
// in place of TALOK_COM1.
class Door32Reader : public ::testing::Test {
 protected:
  // The reader works on state shared by the whole process, so each test begins by resetting the
  // exit chain, the machine and the screen before it sets up its own door.
  void SetUp() override {
    exit_chain_reset();
    machine_reset();
    text_screen().reset();
    set_clock(&m_clock);
    // A halt would otherwise end the test program. Thrown, it can be caught by testing::halt_code,
    // which hands back the exit code to compare.
    set_halt_throws(true);
    door().bbs_type = bbs::door32;
    door().drop_file_path = m_folder.path() + "/";
  }
  // The shutdown steps run first, while the machine and the clock they may use are still in place.
  void TearDown() override {
    run_shutdown_steps();
    machine_reset();
    set_halt_throws(false);
    // The clock was installed by pointer to a member of this fixture, so it must be taken out
    // before the fixture is destroyed, or the pointer would dangle.
    set_clock(nullptr);
    exit_chain_reset();
    text_screen().reset();
  }

  void read_with_handle(const std::string& handle) {
    m_folder.write_file("DOOR32.SYS",
                        drop_text(with_lines(door32_sys_lines(), {{2, handle}}), LineEnd::cr_lf));
    // As the door's start-up hands it over: whether the command line gave /N.
    read_drop_file(door().bbs_type, config_state().node_given);
  }

  std::string screen_row(int row) const {
    std::string text;
    for (int column = 1; column <= screen_columns; ++column) {
      text.push_back(static_cast<char>(text_screen().cell(column, row).ch));
    }
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased and the row compares equal to "".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  testing::TempFolder m_folder;
  FixedClock m_clock;
  // Whatever the environment names for COM1, the drop file's line wins.
  testing::EnvironmentVariable m_com1{"TALOK_COM1", "/dev/null"};
  // The socket carries CP437 as it stands: the character-set probe has tests
  // of its own.
  testing::EnvironmentVariable m_charset{"TALOK_CHARSET", "cp437"};
};

// pair[0] plays the descriptor the board handed down and pair[1] the caller's end. What the door
// writes to COM1 must come out there, which shows that the line really uses this socket.
TEST_F(Door32Reader, ASocketTheDoorHoldsIsTheCallersLine) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Handles 0 and 1 mean standard input and output to the reader, so a socket with such a low
  // number would test the other path.
  ASSERT_GT(pair[0], 2);
  read_with_handle(std::to_string(pair[0]));
  EXPECT_EQ(door().com_port, 1);
  EXPECT_FALSE(door().local_mode);
  EXPECT_FALSE(host_line_on_stdio(1));
  HostLine* line = host_line(1);
  ASSERT_NE(line, nullptr);
  const std::string hello = "hello";
  line->write_bytes(reinterpret_cast<const uint8_t*>(hello.data()), hello.size());
  line->flush();
  char buffer[16] = {};
  ASSERT_EQ(read(pair[1], buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // The door's line is shut down while its descriptor is still open. Left to TearDown, the steps
  // would run after the close, on a number that might by then belong to something else.
  run_shutdown_steps();
  close(pair[0]);
  close(pair[1]);
}

TEST_F(Door32Reader, WithoutAUsableDescriptorTheCallerIsOnStandardInputAndOutput) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int closed = pair[0];
  close(pair[0]);
  close(pair[1]);
  // Close-on-exec: not handed down, whatever it is.
  const int own = eventfd(0, EFD_CLOEXEC);
  ASSERT_GT(own, 2);
  struct Case {
    const char* name;
    std::string handle;
  };
  const Case cases[] = {
      {"handle -1", "-1"},
      {"handle 0", "0"},
      {"handle 1, standard output", "1"},
      {"a descriptor the door does not hold", std::to_string(closed)},
      {"a descriptor the door opened itself", std::to_string(own)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is set again after the reset, in the same order as in SetUp.
    machine_reset();
    set_clock(&m_clock);
    read_with_handle(c.handle);
    EXPECT_EQ(door().com_port, 1);
    EXPECT_FALSE(door().local_mode);
    // The opposite of the socket test: an unusable handle does not end the door, and COM1 is still
    // a remote caller's line, now on standard input and output.
    EXPECT_TRUE(host_line_on_stdio(1));
  }
  close(own);
}

// The board's listening socket, or the wrong end of a pipe, would give a call
// that drops at once or never hears the caller: the door ends before any
// line is opened, and says what it was given.
TEST_F(Door32Reader, ADescriptorThatIsNoCallersConnectionEndsTheDoor) {
  int datagrams[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, datagrams), 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // Without close-on-exec, as a board hands a descriptor down.
  const int regular = open((m_folder / "plain").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GT(regular, 2);
  struct Case {
    int fd;
    const char* what;
  };
  // The second column is the exact wording that ends the error line, so for descriptor 7 as a pipe
  // the screen reads "ERROR: DOOR32.SYS: no caller on descriptor 7, a pipe".
  const Case cases[] = {
      {datagrams[0], "a Unix datagram socket"},
      {pipe_ends[0], "a pipe"},
      {regular, "a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_reset();
    // The checks below look at fixed rows, so text left by the case before would push this case's
    // lines off rows 1 and 2.
    text_screen().reset();
    set_clock(&m_clock);
    EXPECT_EQ(testing::halt_code([&] { read_with_handle(std::to_string(c.fd)); }), 1);
    EXPECT_EQ(screen_row(1), "Reading DOOR32.SYS");
    EXPECT_EQ(screen_row(2),
              "ERROR: DOOR32.SYS: no caller on descriptor " + std::to_string(c.fd) + ", " + c.what);
    // Nor was the caller put on standard input and output.
    EXPECT_FALSE(host_line_on_stdio(1));
  }
  for (const int fd : {datagrams[0], datagrams[1], pipe_ends[0], pipe_ends[1], regular}) close(fd);
}

TEST_F(Door32Reader, TheNoticeAndTheCorrectionsAfterEveryReader) {
  // The limit is below the file's 2760 minutes, so the time left must come out as 60. The decoder
  // alone would keep 2760.
  door().max_time_minutes = 60;
  // The file has a lower-case name here and must still be found, while the notice shows the name
  // in capitals.
  m_folder.write_file(
      "door32.sys",
      drop_text(with_lines(door32_sys_lines(), {{2, "-1"}, {9, "2760"}, {11, "0"}}), LineEnd::lf));
  read_drop_file(door().bbs_type);
  EXPECT_EQ(screen_row(1), "Reading DOOR32.SYS");
  EXPECT_EQ(screen_row(2), "");
  expect_fields(door(), {.first_name = "JOHN",
                         .last_name = "QPUBLIC",
                         .security_level = 100,
                         .time_left_minutes = 60,
                         .com_port = 1,
                         .baud_rate = 38400,
                         .node_number = 1,
                         .local_mode = false,
                         .graphics_mode = 3,
                         .ansi_capable = true});
}

// Cut to its low bits, node 300 would be node 44 and write that node's files.
TEST_F(Door32Reader, ANodeOutsideTheNodesEndsTheDoorBeforeAnythingIsWritten) {
  // 256 is the first number above the range and -1 the first below 0. Handle -1 is an accepted
  // form, so the node is what ends the door.
  for (const char* node : {"256", "300", "-1"}) {
    SCOPED_TRACE(node);
    text_screen().reset();
    m_folder.write_file(
        "DOOR32.SYS",
        drop_text(with_lines(door32_sys_lines(), {{2, "-1"}, {11, node}}), LineEnd::cr_lf));
    EXPECT_EQ(testing::halt_code([] { read_drop_file(door().bbs_type); }), 1);
    EXPECT_EQ(screen_row(2), "ERROR: Invalid node number");
  }
}

TEST_F(Door32Reader, NodeFromTheFileUnlessTheCommandLineGaveOne) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int node;
  };
  // The unchanged file says node 3, so a result of 5 or 1 can only come from the command line. /N0
  // shows that a given zero still counts as given: it becomes 1 and does not fall back to the
  // file.
  const Case cases[] = {
      {"no /N: line 11", {}, 3},
      {"/N5", {"/N5"}, 5},
      {"/N0 counts as 1", {"/N0"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door().node_number = 1;  // as start-up leaves it
    set_command_line(c.args);
    // Parsing must come before the read, because read_with_handle passes on
    // config_state().node_given. The board type and path are set after it, so the read does not
    // depend on what parsing left in them.
    parse_command_line(door());
    door().bbs_type = bbs::door32;
    door().drop_file_path = m_folder.path() + "/";
    read_with_handle("-1");
    EXPECT_EQ(door().node_number, c.node);
  }
  // The command line outlives this test, so it is emptied to keep the last case's /N0 from later
  // ones.
  set_command_line({});
}

}  // namespace
}  // namespace talok
