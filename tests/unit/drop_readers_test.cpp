// The readers on real files: what the door holds after the board's file has
// been read and the caller's fields normalised, what each reader leaves
// alone, and how a missing or broken file ends the door.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"
#include "platform/dos/clock.h"
#include "platform/pc/machine.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/console_error.h"
#include "tests/support/dos_temp_folder.h"
#include "tests/support/drop_fixtures.h"
#include "tests/support/fresh_call.h"
#include "tests/support/unprivileged.h"

namespace talok {
namespace {

using namespace drop_fixtures;

// Rows and columns count from 1. The cells are read one by one, so whatever the door wrote there
// is compared as it stands on the screen, without its colours.
std::string screen_row(int row) {
  std::string text;
  for (int column = 1; column <= screen_columns; ++column) {
    text.push_back(static_cast<char>(text_screen().cell(column, row).ch));
  }
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased and the result is "". The tests compare with "" to show that nothing was written on a
  // row.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The text of as many rows from row as a line of that length fills: a
// longer line runs on to the next row, each row before it full, blanks at its
// end included. row moves past them.
std::string screen_line(int& row, std::size_t length) {
  // length is the length of the expected text, not of what is on the screen, so a wrong line is
  // still gathered and shown by the comparison. With 80 columns and a length of 100, row 1 gives
  // up to 80 characters and row 2 the rest, and row ends at 3.
  constexpr auto columns = static_cast<std::size_t>(screen_columns);
  std::string text = screen_row(row++);
  while (text.size() < length && row <= screen_rows_total) {
    // screen_row has cut the blanks off the row's end, and they must come back before the next row
    // is joined on. With 80 columns, 78 characters round up to 80, and 80 stay 80. A blank first
    // row stays empty, since 0 rounds up to 0.
    text.resize((text.size() + columns - 1) / columns * columns, ' ');
    text += screen_row(row++);
  }
  return text;
}

// "@" in an expected line stands for the folder the drop files are in.
std::string with_folder(std::string line, const std::string& folder) {
  // The folder's name differs from run to run, so the tables can't spell it out. One "@" at most
  // is replaced, and a line without it comes back unchanged.
  if (const std::size_t at = line.find('@'); at != std::string::npos)
    line.replace(at, 1, folder);
  return line;
}

// The size is given outright, so zero bytes within the record are kept. A string built from the
// pointer alone would end at the first of them.
std::string record_bytes(const PcboardRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), record.size());
}

// The door, the screen, the exit chain and the clock are shared by the whole process, so the
// fixture puts them back before and after each test. A test that loops over cases calls
// start_fresh again for each one, or the last case's fields, console rows and bells would count
// towards the next.
class DropReaders : public ::testing::Test {
 protected:
  void SetUp() override { start_fresh(); }
  // Each case starts from the door as program load leaves it.
  void start_fresh() {
    // start_fresh does not touch m_folder or m_clock. Files written by an earlier case are still
    // there, and the clock's count of delays runs on.
    machine_reset();
    exit_chain_reset();
    testing::fresh_call();
    text_screen().reset();
    set_clock(&m_clock);
    // With this set, halt throws Halted instead of ending the process, so a test can catch the
    // exit code and then look at the screen.
    set_halt_throws(true);
  }
  void TearDown() override {
    // Throwing is a setting of the process, not of this fixture, so it is switched off again for
    // the tests that follow.
    set_halt_throws(false);
    machine_reset();
    exit_chain_reset();
    text_screen().reset();
  }

  // Reads the board's file as start-up does, with the door's record as the
  // control file left it.
  void read_from(BbsType bbs_type, uint16_t max_time = 999) {
    // The three settings must stand before the read: the type picks the reader, the path is put
    // before the file name, and the maximum caps the caller's minutes.
    door().bbs_type = bbs_type;
    // The slash is part of the path, because the reader adds the file's name with no separator of
    // its own.
    door().drop_file_path = m_folder.path() + "/";
    // The default of 999 lies above the minutes in the sample files, so a case that does not name
    // a maximum sees the file's own number.
    door().max_time_minutes = max_time;
    read_drop_file(door().bbs_type);
  }

  // The exit code of a door that ends while reading its drop file.
  int exit_code_of_read(BbsType bbs_type) {
    // A read that returns normally is a failure here. The -1 that follows matches none of the
    // codes the callers expect, so their own comparison fails as well.
    try {
      read_from(bbs_type);
    } catch (const Halted& halted) {
      return halted.exit_code;
    }
    ADD_FAILURE() << "the door went on";
    return -1;
  }

  // One folder serves all cases of a test. A case that must not find an earlier case's file has to
  // remove it.
  testing::TempFolder m_folder;
  // Its delays add up over the whole test, so a case that checks them takes the difference between
  // two readings.
  FixedClock m_clock;
};

// file_name is the name on disk, whose case may differ from the one the door asks for. expected
// names just the fields a case is about, so the later variants of a format list fewer than its
// first.
struct TextFileCase {
  const char* name;
  BbsType bbs_type;
  const char* file_name;
  std::vector<std::string> lines;
  uint16_t max_time;
  DropFields expected;
};

TEST_F(DropReaders, BoardFilesGiveTheNormalisedCaller) {
  // The numbers given to with_lines count from 1. The caller gets the smaller of the file's
  // minutes and the maximum: 500 against 60 gives 60, 5 against 60 gives 5. CHAIN.TXT counts
  // seconds, so 2820 gives 47 minutes. COM0: makes a local call, "john" becomes "JOHN", and node 0
  // becomes node 1. Graphics mode 2, which is ANSI without colour, leaves ansi_capable false.
  const TextFileCase cases[] = {
      {"DOOR.SYS",
       bbs::door_sys,
       "DOOR.SYS",
       door_sys_lines(),
       999,
       {.first_name = "JOHN",
        .last_name = "QPUBLIC",
        .security_level = 100,
        .time_left_minutes = 45,
        .com_port = 2,
        .baud_rate = 19200,
        .node_number = 1,
        .local_mode = false,
        .graphics_mode = 3,
        .ansi_capable = true}},
      {"DOOR.SYS with RIP and more minutes than MAXTIME",
       bbs::door_sys,
       "DOOR.SYS",
       with_lines(door_sys_lines(), {{19, "500"}, {20, "RIP"}}),
       60,
       {.time_left_minutes = 60, .graphics_mode = 5, .ansi_capable = true}},
      {"DOOR.SYS without graphics, on COM0:",
       bbs::door_sys,
       "DOOR.SYS",
       with_lines(door_sys_lines(), {{1, "COM0:"}, {19, "5"}, {20, "NG"}}),
       60,
       {.time_left_minutes = 5,
        .com_port = 0,
        .baud_rate = 19200,
        .local_mode = true,
        .graphics_mode = 1,
        .ansi_capable = false}},
      {"CHAIN.TXT with whole seconds",
       bbs::wwiv,
       "CHAIN.TXT",
       with_lines(chain_txt_lines(), {{16, "2820"}}),
       999,
       {.first_name = "JOHN",
        .last_name = "QPUBLIC",
        .security_level = 100,
        .time_left_minutes = 47,
        .com_port = 2,
        .baud_rate = 19200,
        .node_number = 1,
        .local_mode = false,
        .graphics_mode = 3,
        .ansi_capable = true,
        .bbs_name = "Talok Test Board",
        .sysop_first_name = "Jane",
        .sysop_last_name = "Sysop"}},
      {"chain.txt in lower case, local, without ANSI",
       bbs::wwiv,
       "chain.txt",
       with_lines(chain_txt_lines(), {{14, "0"}, {15, "0"}}),
       999,
       {.time_left_minutes = 47, .local_mode = true, .graphics_mode = 1, .ansi_capable = false}},
      {"CALLINFO.BBS",
       bbs::callinfo,
       "CALLINFO.BBS",
       callinfo_bbs_lines(),
       999,
       {.first_name = "JOHN",
        .last_name = "PUBLIC",
        .security_level = 100,
        .time_left_minutes = 45,
        .com_port = 2,
        .baud_rate = 19200,
        .local_mode = false,
        .graphics_mode = 3,
        .ansi_capable = true}},
      {"INFO.BBS",
       bbs::phoenix,
       "INFO.BBS",
       info_bbs_lines(),
       999,
       {.first_name = "JOHN",
        .last_name = "SMITH",
        .security_level = 100,
        .time_left_minutes = 45,
        .com_port = 1,
        .baud_rate = 38400,
        .local_mode = false,
        .graphics_mode = 3,
        .ansi_capable = true}},
      {"SFDOORS.DAT",
       bbs::spitfire,
       "SFDOORS.DAT",
       sfdoors_dat_lines(),
       30,
       {.first_name = "JOHN",
        .last_name = "SMITH",
        .security_level = 100,
        .time_left_minutes = 30,
        .com_port = 2,
        .baud_rate = 19200,
        .local_mode = false,
        .graphics_mode = 3,
        .ansi_capable = true}},
      {"JUMPER.DAT with ANSI but no colour",
       bbs::two_am,
       "JUMPER.DAT",
       with_lines(jumper_dat_lines(),
                  {{5, "john"}, {6, "de la cruz"}, {15, "TRUE"}, {16, "FALSE"}}),
       999,
       {.first_name = "JOHN",
        .last_name = "DE LA CRUZ",
        .security_level = 0,
        .time_left_minutes = 45,
        .com_port = 2,
        .baud_rate = 19200,
        .local_mode = false,
        .graphics_mode = 2,
        .ansi_capable = false}},
      {"TRIBBS.SYS on node 0",
       bbs::tribbs,
       "TRIBBS.SYS",
       with_lines(tribbs_sys_lines(), {{11, "0"}}),
       999,
       {.first_name = "JOHN",
        .last_name = "SMITH",
        .security_level = 0,
        .time_left_minutes = 45,
        .com_port = 2,
        .baud_rate = 19200,
        .node_number = 1,
        .local_mode = false,
        .graphics_mode = 3,
        .ansi_capable = true,
        .lock_baud = 19200}},
  };
  // Every file is read once with each kind of line end, and the expected fields are the same for
  // both.
  for (const TextFileCase& c : cases) {
    for (const LineEnd end : both_line_ends) {
      // The trace carries the line end as well as the case's name, since one of the two may fail
      // alone.
      SCOPED_TRACE(std::string(c.name) + " (" + line_end_name(end) + ")");
      start_fresh();
      m_folder.write_file(c.file_name, drop_text(c.lines, end));
      read_from(c.bbs_type, c.max_time);
      expect_fields(door(), c.expected);
      // The table holds both CHAIN.TXT and chain.txt. Where the file system tells case apart, a
      // file left behind would lie next to the new one, and the reader might take the wrong one.
      std::filesystem::remove(m_folder / c.file_name);
    }
  }
}

// extra_bytes is how much filler follows the record in the file. With 0 the file is exactly one
// record long.
struct RecordFileCase {
  const char* name;
  BbsType bbs_type;
  PcboardRecord record;
  std::size_t extra_bytes;
  DropFields expected;
};

PcboardRecord v14_with_rip() {
  PcboardRecord record = pcboard_v14_record();
  // This one bit is read by version 15 and passed over by version 14: from the same record the
  // cases below expect graphics mode 5 for the former and 3 for the latter.
  record[127] = 0x02;
  return record;
}

PcboardRecord v14_local() {
  PcboardRecord record = pcboard_v14_record();
  // This text stands where a remote call has its speed. The case expects it to give local mode,
  // port 0 and speed 0.
  put_text(record, 18, "Local");
  // The names are filled out with blanks so that no letters of the caller's longer name are left
  // behind them.
  put_text(record, 25, "SYSOP          ");
  put_text(record, 84, "SYSOP                    ");
  return record;
}

TEST_F(DropReaders, PcboardRecordsGiveTheNormalisedCaller) {
  // A one-word name such as SYSOP leaves a last name of a single blank, not an empty one. Version
  // 12 expects port 0 because that is what a fresh door holds, not because the record says so.
  const RecordFileCase cases[] = {
      {"version 12",
       bbs::pcb12,
       pcboard_v12_record(),
       0,
       {.first_name = "JOHN",
        .last_name = "QPUBLIC",
        .security_level = 0,
        .time_left_minutes = 45,
        .com_port = 0,
        .baud_rate = 2400,
        .local_mode = false,
        .graphics_mode = 3,
        .ansi_capable = true}},
      {"version 14 with the RIP flag",
       bbs::pcb14,
       v14_with_rip(),
       0,
       {.first_name = "JOHN",
        .last_name = "Q PUBLIC",
        .security_level = 50,
        .time_left_minutes = 30,
        .com_port = 2,
        .baud_rate = 19200,
        .local_mode = false,
        .graphics_mode = 3,
        .ansi_capable = true}},
      {"version 15 with the RIP flag", bbs::pcb15, v14_with_rip(), 0, {.graphics_mode = 5}},
      {"a longer file is read for its first record only",
       bbs::pcb15,
       pcboard_v14_record(),
       300,
       {.time_left_minutes = 30, .graphics_mode = 3}},
      {"the sysop on the local console",
       bbs::pcb14,
       v14_local(),
       0,
       {.first_name = "SYSOP",
        .last_name = " ",
        .com_port = 0,
        .baud_rate = 0,
        .local_mode = true}},
  };
  for (const RecordFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    start_fresh();
    // The filler is 'x' and not zero, so a reader that took any of it for fields would give
    // visibly different values. All cases use the same file name, so each write replaces the file
    // of the case before.
    m_folder.write_file("PCBOARD.SYS", record_bytes(c.record) + std::string(c.extra_bytes, 'x'));
    read_from(c.bbs_type);
    expect_fields(door(), c.expected);
  }
}

TEST_F(DropReaders, DropPathIsFollowedDirectlyByTheFileName) {
  // A DOS separator, a Unix one and no path at all. The last must find the file in the current
  // directory.
  const std::string paths[] = {m_folder.path() + "\\", m_folder.path() + "/", ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    start_fresh();
    // The file is in lower case while the door asks for DOOR.SYS, so the lookup has to match
    // without regard to case under each of the three paths.
    m_folder.write_file("door.sys", drop_text(door_sys_lines(), LineEnd::cr_lf));
    // Needed for the empty path, which names no folder. It changes nothing for the other two,
    // which are given in full.
    const testing::CurrentDirectory inside(m_folder.path());
    // The fields are set here and not through read_from, which would put the folder and a slash in
    // place of the path under test.
    door().bbs_type = bbs::door_sys;
    door().drop_file_path = path;
    read_drop_file(door().bbs_type);
    EXPECT_EQ(door().user_first_name.str(), "JOHN");
  }
}

TEST_F(DropReaders, Version12LeavesThePortAlone) {
  // 3 differs from the 0 of a fresh door, so both a reader that wrote the port and one that
  // cleared it would be noticed. read_from does not start the door afresh, so the value is still
  // there when the file is read.
  door().com_port = 3;
  m_folder.write_file("PCBOARD.SYS", record_bytes(pcboard_v12_record()));
  read_from(bbs::pcb12);
  EXPECT_EQ(door().com_port, 3);
}

// error_line may hold "@" for the folder, which with_folder fills in just before the comparison.
struct MissingFileCase {
  const char* name;
  BbsType bbs_type;
  const char* notice;  // empty: the reader writes none
  const char* error_line;
};

TEST_F(DropReaders, MissingFileShowsItsNoticeAndErrorThenEnds) {
  // The wording, quotes and full stops differ from reader to reader and are compared exactly. The
  // reason after the last colon is the system's text for a file that does not exist.
  const MissingFileCase cases[] = {
      {"DOOR.SYS", bbs::door_sys, "Opening \"DOOR.SYS\".",
       "ERROR: Cannot load DOOR.SYS in @: No such file or directory"},
      {"CHAIN.TXT", bbs::wwiv, "Opening file \"Chain.txt\"",
       "ERROR: Error in opening \"Chain.txt\" in @: No such file or directory"},
      {"CALLINFO.BBS", bbs::callinfo, "Opening file \"Callinfo.bbs\".",
       "ERROR: Error in opening \"Callinfo.bbs\" in @: No such file or directory"},
      {"PCBOARD.SYS version 12", bbs::pcb12, "",
       "ERROR: Can't read system file PCBOARD.SYS in @: No such file or directory"},
      {"PCBOARD.SYS version 14", bbs::pcb14, "",
       "ERROR: ... Unable to open pcboard.sys file... in @: No such file or directory"},
      {"PCBOARD.SYS version 15", bbs::pcb15, "",
       "ERROR: ... Unable to open pcboard.sys file... in @: No such file or directory"},
      {"INFO.BBS", bbs::phoenix, "Opening file \"info.bbs\"",
       "ERROR: Error in opening \"info.bbs\" in @: No such file or directory"},
      {"SFDOORS.DAT", bbs::spitfire, "Opening \"SFDOORS.DAT\".",
       "ERROR: Cannot load SFDOORS.DAT in @: No such file or directory"},
      {"JUMPER.DAT", bbs::two_am, "Opening JUMPER.DAT",
       "ERROR: Cannot open JUMPER.DAT in @: No such file or directory"},
      {"TRIBBS.SYS", bbs::tribbs, "Opening TRIBBS.SYS",
       "ERROR: Cannot open TRIBBS.SYS in @: No such file or directory"},
      {"DOOR32.SYS", bbs::door32, "Reading DOOR32.SYS",
       "ERROR: Can't open DOOR32.SYS in @: No such file or directory"},
  };
  for (const MissingFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    start_fresh();
    // Taken anew for each case, because start_fresh leaves the clock's total as it is.
    const int64_t delayed_before = m_clock.delayed_ms();
    EXPECT_EQ(exit_code_of_read(c.bbs_type), 1);
    int row = 1;
    if (*c.notice != '\0') {
      // The notice is expected on row 1 and the error right below it. A reader without a notice
      // has its error on row 1, as row has not moved.
      EXPECT_EQ(screen_row(row++), c.notice);
    }
    const std::string error_line = with_folder(c.error_line, m_folder.path());
    // The folder's path can make the line longer than the screen is wide, so it may fill more than
    // one row. screen_line leaves row on the first one after it.
    EXPECT_EQ(screen_line(row, error_line.size()), error_line);
    // Nothing may follow the error line.
    EXPECT_EQ(screen_row(row), "");
    EXPECT_EQ(text_screen().bells_rung(), 4);
    // The door holds the error on the screen for two seconds before it ends, and the clock has
    // counted them.
    EXPECT_EQ(m_clock.delayed_ms() - delayed_before, 2000);
  }
}

// A file the door cannot take a call from ends it at once, with a line that
// names the file (or the setting) and what is wrong, never a silent exit.
TEST_F(DropReaders, AFileThatCannotGiveACallEndsTheDoorSayingWhy) {
  // What is put on disk under the drop file's name: a file with the case's bytes, a FIFO, or a
  // link to a device. bytes matters for the first of them alone.
  enum class Kind { text, fifo, device };
  struct Case {
    const char* name;
    BbsType bbs_type;
    const char* file_name;
    Kind kind;
    std::string bytes;
    uint16_t max_time;
    // These lines must be the whole of the output, as the row after the last is checked to be
    // blank.
    std::vector<std::string> rows;  // the console from the top
  };
  // The minutes are the last line, so the case without minutes can cut the text at the last "45"
  // and keep the eleven lines before it.
  const std::string dorinfo = drop_text({"BOARD", "JANE", "DOE", "COM2", "2400 BAUD,N,8,1", "0",
                                         "JOHN", "PUBLIC", "HERE", "1", "110", "45"},
                                        LineEnd::cr_lf);
  const std::string door_sys = drop_text(door_sys_lines(), LineEnd::cr_lf);
  // The minutes are the ninth line of the file. The others stay valid, so the door can end for no
  // other reason than the minutes or the maximum.
  const auto door32_with_minutes = [](const char* minutes) {
    return drop_text(
        {"2", "-1", "38400", "BOARD", "17", "JOHN PUBLIC", "jp", "100", minutes, "1", "1"},
        LineEnd::cr_lf);
  };
  PcboardRecord no_minutes = pcboard_v14_record();
  // The minutes are a 16-bit number at offset 109 of the record. The sample record gives 30 there,
  // and this sets them to 0.
  put_int16(no_minutes, 109, 0);
  // The CHAIN.TXT case starts with a complete, valid file and goes over the limit with line ends
  // alone, so size is enough to refuse it. Minutes that are missing count as 0, while "-5" is
  // shown as it was read. With MAXTIME 0 the file itself has 45 minutes, so the message blames the
  // setting and not the file.
  const Case cases[] = {
      {"an empty DORINFO",
       bbs::rbbs,
       "DORINFO1.DEF",
       Kind::text,
       "",
       999,
       {"ERROR: DORINFO1.DEF is empty"}},
      {"an empty DOOR.SYS",
       bbs::door_sys,
       "DOOR.SYS",
       Kind::text,
       "",
       999,
       {"Opening \"DOOR.SYS\".", "ERROR: DOOR.SYS is empty"}},
      {"a DORINFO of one line beyond 64 KB",
       bbs::quick,
       "DORINFO1.DEF",
       Kind::text,
       std::string(drop_file_limit + 1, '9'),
       999,
       {"ERROR: DORINFO1.DEF is larger than 64 KB"}},
      {"a CHAIN.TXT beyond 64 KB",
       bbs::wwiv,
       "CHAIN.TXT",
       Kind::text,
       drop_text(chain_txt_lines(), LineEnd::lf) + std::string(drop_file_limit, '\n'),
       999,
       {"Opening file \"Chain.txt\"", "ERROR: CHAIN.TXT is larger than 64 KB"}},
      {"a FIFO as DORINFO",
       bbs::rbbs,
       "DORINFO1.DEF",
       Kind::fifo,
       "",
       999,
       {"ERROR: Can't open DORINFO1.DEF in @: a FIFO, not a file"}},
      {"a device as DORINFO",
       bbs::rbbs,
       "DORINFO1.DEF",
       Kind::device,
       "",
       999,
       {"ERROR: Can't open DORINFO1.DEF in @: a device, not a file"}},
      {"a FIFO as DOOR.SYS",
       bbs::door_sys,
       "DOOR.SYS",
       Kind::fifo,
       "",
       999,
       {"Opening \"DOOR.SYS\".", "ERROR: Cannot load DOOR.SYS in @: a FIFO, not a file"}},
      {"a FIFO as PCBOARD.SYS",
       bbs::pcb14,
       "PCBOARD.SYS",
       Kind::fifo,
       "",
       999,
       {"ERROR: ... Unable to open pcboard.sys file... in @: a FIFO, not a file"}},
      {"a DORINFO without minutes",
       bbs::rbbs,
       "DORINFO1.DEF",
       Kind::text,
       dorinfo.substr(0, dorinfo.rfind("45")),
       999,
       {"ERROR: DORINFO1.DEF gives the caller no time: 0 minutes"}},
      {"a DOOR.SYS with minutes below zero",
       bbs::door_sys,
       "DOOR.SYS",
       Kind::text,
       drop_text(with_lines(door_sys_lines(), {{19, "-5"}}), LineEnd::cr_lf),
       999,
       {"Opening \"DOOR.SYS\".", "ERROR: DOOR.SYS gives the caller no time: -5 minutes"}},
      {"a PCBOARD.SYS without minutes",
       bbs::pcb14,
       "PCBOARD.SYS",
       Kind::text,
       record_bytes(no_minutes),
       999,
       {"ERROR: PCBOARD.SYS gives the caller no time: 0 minutes"}},
      {"MAXTIME 0",
       bbs::door_sys,
       "DOOR.SYS",
       Kind::text,
       door_sys,
       0,
       {"Opening \"DOOR.SYS\".", "ERROR: MAXTIME 0 leaves the caller no time"}},
      {"a DOOR32.SYS with 0 minutes",
       bbs::door32,
       "DOOR32.SYS",
       Kind::text,
       door32_with_minutes("0"),
       999,
       {"Reading DOOR32.SYS", "ERROR: DOOR32.SYS gives the caller no time: 0 minutes"}},
      {"a DOOR32.SYS with minutes below zero",
       bbs::door32,
       "DOOR32.SYS",
       Kind::text,
       door32_with_minutes("-5"),
       999,
       {"Reading DOOR32.SYS", "ERROR: DOOR32.SYS gives the caller no time: -5 minutes"}},
      {"a DOOR32.SYS that ends before its minutes",
       bbs::door32,
       "DOOR32.SYS",
       Kind::text,
       drop_text({"2", "-1", "38400", "BOARD", "17", "JOHN PUBLIC", "jp", "100"}, LineEnd::cr_lf),
       999,
       {"Reading DOOR32.SYS", "ERROR: DOOR32.SYS gives the caller no time: 0 minutes"}},
      {"MAXTIME 0 with DOOR32.SYS",
       bbs::door32,
       "DOOR32.SYS",
       Kind::text,
       door32_with_minutes("45"),
       0,
       {"Reading DOOR32.SYS", "ERROR: MAXTIME 0 leaves the caller no time"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_fresh();
    const std::string path = m_folder / c.file_name;
    // A FIFO or link from the case before must go first. Writing to the FIFO could wait for a
    // reader, writing through the link would reach the device, and mkfifo and symlink fail on a
    // name that exists. Removing a link leaves its target alone, and a name that is not there is
    // no error.
    std::filesystem::remove(path);
    if (c.kind == Kind::text)
      m_folder.write_file(c.file_name, c.bytes);
    if (c.kind == Kind::fifo) {
      // Nobody ever writes to this FIFO, so a plain blocking open for reading would wait for ever.
      // The door has to notice what it is without that.
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }
    if (c.kind == Kind::device) {
      // A link needs no special rights, while making a device node does. /dev/zero never ends, so
      // a reader that went by the end of the file would not stop.
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    }
    door().bbs_type = c.bbs_type;
    door().drop_file_path = m_folder.path() + "/";
    door().max_time_minutes = c.max_time;
    const std::optional<int> code = testing::halt_code([] { read_drop_file(door().bbs_type); });
    // code is empty if the door did not halt, and an empty optional does not equal 1, so going on
    // fails here too.
    EXPECT_EQ(code, 1);
    int row = 1;
    for (const std::string& line : c.rows) {
      const std::string expected = with_folder(line, m_folder.path());
      // row is moved on by each line, so the lines must follow one another with no gap.
      EXPECT_EQ(screen_line(row, expected.size()), expected);
    }
    EXPECT_EQ(screen_row(row), "");
    EXPECT_EQ(text_screen().bells_rung(), 4);
  }
}

TEST_F(DropReaders, ShortPcboardRecordIsTheDiskReadError) {
  const BbsType versions[] = {bbs::pcb12, bbs::pcb14, bbs::pcb15};
  for (const BbsType bbs_type : versions) {
    SCOPED_TRACE(static_cast<int>(bbs_type));
    start_fresh();
    // The cut drops byte 127, which leaves the file too short to fill a record.
    m_folder.write_file("PCBOARD.SYS", record_bytes(pcboard_v14_record()).substr(0, 127));
    // This is the code of a failed disk read and not the 1 of the other refusals, for the open
    // itself succeeds.
    EXPECT_EQ(exit_code_of_read(bbs_type), runtime_error::disk_read_error);
    // No bell rings, as the door ends here without going through the error message that rings
    // four.
    EXPECT_EQ(text_screen().bells_rung(), 0);
  }
}

TEST_F(DropReaders, APcboardFolderIsAnOpenFailure) {
  // A folder of that name is no file, even for the superuser.
  m_folder.make_folder("PCBOARD.SYS");
  // A folder counts with the missing file, code 1 and a message, and not with the short record's
  // disk read error.
  EXPECT_EQ(exit_code_of_read(bbs::pcb14), 1);
  const std::string expected =
      "ERROR: ... Unable to open pcboard.sys file... in " + m_folder.path() + ": Is a directory";
  int row = 1;
  EXPECT_EQ(screen_line(row, expected.size()), expected);
}

// The door only reads PCBOARD.SYS: a board may leave it read-only.
TEST_F(DropReaders, AReadOnlyPcboardIsRead) {
  m_folder.write_file("PCBOARD.SYS", record_bytes(pcboard_v12_record()));
  ::chmod((m_folder / "PCBOARD.SYS").c_str(), 0444);
  ::chmod(m_folder.path().c_str(), 0755);
  // The superuser may write a read-only file, so under that account an open for writing would
  // succeed and the test would prove nothing. The file and its modes are set up before the rights
  // are given up.
  testing::Unprivileged unprivileged;
  if (!unprivileged.active())
    GTEST_SKIP() << "cannot give up the right to write every file";
  read_from(bbs::pcb12);
  EXPECT_EQ(door().user_first_name.str(), "JOHN");
}

// decode takes a starting state and returns the one after it. written lists the fields that may
// differ between the two.
struct UntouchedCase {
  const char* name;
  std::function<DoorState(const DoorState&)> decode;
  std::set<DropField> written;
};

// Binds a text decoder to its sample lines, so that text and record decoders have the same shape
// in the table. The lines are captured by value, because the vector passed in is gone by the time
// the case runs.
std::function<DoorState(const DoorState&)> text_decoder(TextDecoder decode,
                                                        std::vector<std::string> lines) {
  return [decode, lines](const DoorState& start) {
    return decode(drop_text(lines, LineEnd::cr_lf), start);
  };
}

TEST(DropDecoders, EachWritesOnlyItsOwnFields) {
  using F = DropField;
  // The fields that the formats have in common. The sets below are made from it by adding or
  // removing what one format does differently.
  const std::set<F> caller{F::first_name, F::last_name, F::security_level, F::time_left_minutes,
                           F::com_port,   F::baud_rate, F::local_mode,     F::graphics_mode};
  std::set<F> chain = caller;
  chain.insert({F::bbs_name, F::sysop_first_name, F::sysop_last_name});
  std::set<F> v12 = caller;
  // A version 12 record gives no port, so the port must come through as it was.
  v12.erase(F::com_port);
  std::set<F> tribbs = caller;
  tribbs.insert({F::node_number, F::lock_baud});
  // An empty text has the same set as a full one: missing lines still write their fields.
  const UntouchedCase cases[] = {
      {"DOOR.SYS", text_decoder(decode_door_sys, door_sys_lines()), caller},
      {"empty DOOR.SYS", text_decoder(decode_door_sys, {}), caller},
      {"CHAIN.TXT", text_decoder(decode_chain_txt, chain_txt_lines()), chain},
      {"empty CHAIN.TXT", text_decoder(decode_chain_txt, {}), chain},
      {"CALLINFO.BBS", text_decoder(decode_callinfo_bbs, callinfo_bbs_lines()), caller},
      {"INFO.BBS", text_decoder(decode_info_bbs, info_bbs_lines()), caller},
      {"SFDOORS.DAT", text_decoder(decode_sfdoors_dat, sfdoors_dat_lines()), caller},
      {"JUMPER.DAT", text_decoder(decode_jumper_dat, jumper_dat_lines()), caller},
      {"TRIBBS.SYS", text_decoder(decode_tribbs_sys, tribbs_sys_lines()), tribbs},
      {"PCBOARD.SYS version 12",
       [](const DoorState& start) { return decode_pcboard_v12(pcboard_v12_record(), start); }, v12},
      {"PCBOARD.SYS version 14",
       [](const DoorState& start) { return decode_pcboard_v14(pcboard_v14_record(), start); },
       caller},
  };
  for (const UntouchedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The start state carries marks in its fields, so a write to a field outside the set shows up
    // as a lost mark.
    const DoorState before = marked_state();
    expect_only_written(before, c.decode(before), c.written);
  }
}

}  // namespace
}  // namespace talok
