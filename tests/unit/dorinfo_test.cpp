/*
 * Checks the reading of DORINFO files at two levels. The DorinfoText tests pass text to
 * parse_dorinfo through parse_both_ways, which reads it with both kinds of line end, and look at
 * the returned record. The DorinfoReader tests write real files to a temporary folder, set the
 * node and board type in the shared door() state, and call read_dorinfo or read_drop_file, which
 * find the file by its node number and fill door().
 */
#include "dropfile/dorinfo.h"

#include <gtest/gtest.h>

#include <sstream>

#include "dropfile/drop_file.h"
#include "dropfile/readers.h"
#include "tests/support/console_error.h"
#include "tests/support/dos_temp_folder.h"

namespace talok {
namespace {

using testing::lf_alone;

// The twelve lines, with the lines a case changes given by number.
std::string dorinfo_text(const std::vector<std::pair<int, std::string>>& changed = {}) {
  std::vector<std::string> lines{"THE FAR SIDE",     "JANE", "DOE",  "COM2",
                                 "2400 BAUD,N,8,1",  "0",    "John", "Public",
                                 "Somewhere, Earth", "1",    "110",  "45"};
  // Numbers count from 1 as in the file, and must lie between 1 and 12 since the index is not
  // checked.
  for (const auto& [number, text] : changed) lines[static_cast<std::size_t>(number - 1)] = text;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Puts a record into one line of text, so that two records compare with a single check and a
// failure shows every field. The int() casts matter: a stream prints a uint8_t as a character, not
// as a number.
std::string describe(const DorinfoRecord& r) {
  std::ostringstream out;
  out << "local=" << r.local_mode << " com=" << int(r.com_port) << " baud=" << r.baud_rate
      << " name=" << r.user_first_name.str() << "|" << r.user_last_name.str()
      << " graphics=" << int(r.graphics_mode) << " security=" << r.security_level
      << " minutes=" << r.time_left_minutes;
  return out.str();
}

// The record of a text written with CR LF and again with LF alone; both must
// read the same.
DorinfoRecord parse_both_ways(const std::string& crlf_text, bool color1 = false) {
  DosTextLines crlf(crlf_text);
  DosTextLines lf(lf_alone(crlf_text));
  const DorinfoRecord record = parse_dorinfo(crlf, color1);
  // EXPECT lets the test go on after a mismatch; the caller then gets the record read with CR LF.
  EXPECT_EQ(describe(parse_dorinfo(lf, color1)), describe(record)) << "LF alone reads differently";
  return record;
}

TEST(DorinfoText, ATypicalFileGivesTheCallersFields) {
  // A thirteenth line must change nothing. The record shows the conversions: "John" in capitals,
  // and graphics 1 counted as 2.
  const DorinfoRecord record = parse_both_ways(dorinfo_text() + "LINE 13 IS NEVER READ\r\n");
  EXPECT_EQ(describe(record),
            "local=0 com=2 baud=2400 name=JOHN|PUBLIC graphics=2 security=110 minutes=45");
}

// One digit is taken and the rest of the line ignored, so "COM12" is port 1. A fourth character
// that is missing or not a digit gives port 0, which makes the call local whatever the speed line
// says.
TEST(DorinfoText, ThePortLineGivesItsFourthCharacterAlone) {
  struct Case {
    const char* line;
    uint8_t com_port;
    bool local;
  };
  const Case cases[] = {
      {"COM2", 2, false}, {"COM0", 0, true}, {"com1", 1, false}, {"COM12", 1, false},
      {"COM", 0, true},   {"", 0, true},     {"COMX", 0, true},  {"COM-", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const DorinfoRecord record = parse_both_ways(dorinfo_text({{4, c.line}}));
    EXPECT_EQ(record.com_port, c.com_port);
    EXPECT_EQ(record.local_mode, c.local);
  }
}

// The text before the first BAUD counts, in either case, without the blanks around it. Without the
// word, the number at the start is used, so "57600,N,8,1" gives 57600. The text and the number are
// checked apart, because "LOCAL" and "X" are kept as text while their speed is 0.
TEST(DorinfoText, TheSpeedIsTheNumberBeforeBaudOrTheBareNumber) {
  struct Case {
    const char* line;
    const char* speed_text;
    int32_t baud;
    bool local;
  };
  const Case cases[] = {
      {"2400 BAUD,N,8,1", "2400", 2400, false},
      {"19200 BAUD,N,8,1", "19200", 19200, false},
      {"2400 baud", "2400", 2400, false},
      {"0 BAUD,N,8,1", "0", 0, true},
      {"LOCAL BAUD", "LOCAL", 0, true},
      {"LOCA BAUD", "LOCA", 0, true},
      {"local baud", "LOCAL", 0, true},
      {"2400BAUD", "2400", 2400, false},  // no blank before the word
      {" 2400 BAUD", "2400", 2400, false},
      {"  2400  BAUD", "2400", 2400, false},
      {"BAUD", "", 0, true},
      {"X BAUD", "X", 0, true},
      {" BAUD", "", 0, true},
      {"38400 BAUD BAUD", "38400", 38400, false},
      // Boards that leave the word out.
      {"57600", "57600", 57600, false},
      {" 57600 ", "57600", 57600, false},
      {"57600,N,8,1", "57600", 57600, false},
      {"LOCAL", "LOCAL", 0, true},
      {"local", "LOCAL", 0, true},
      {"0", "0", 0, true},
      {"", "", 0, true},
      {"   ", "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(dorinfo_speed_text(c.line), c.speed_text);
    // The port is fixed at COM1, so whether the call is local depends on the speed line alone.
    const DorinfoRecord record = parse_both_ways(dorinfo_text({{4, "COM1"}, {5, c.line}}));
    EXPECT_EQ(record.baud_rate, c.baud);
    EXPECT_EQ(record.local_mode, c.local);
  }
}

// The result is the number plus one, plus one more with the flag, held between 0 and 255. Holding
// comes after adding: "-1" with the flag gives 1, whereas raising -1 to 0 first would give 2. The
// sum also needs more than 32 bits, as 2147483647 + 1 no longer fits there.
TEST(DorinfoText, TheGraphicsNumberCountsOneMoreWithTheColourFlag) {
  struct Case {
    const char* line;
    bool color1;
    uint8_t graphics;
  };
  const Case cases[] = {
      {"0", false, 1},
      {"1", false, 2},
      {"2", false, 3},
      {"0", true, 2},
      {"1", true, 3},
      {"2", true, 4},
      {" 1 ", false, 2},
      {"x", false, 1},
      {"", true, 2},
      {"254", false, 255},
      {"255", false, 255},
      {"254", true, 255},
      {"-1", false, 0},
      {"-2", false, 0},
      {"-1", true, 1},
      // The largest numbers a board can write give the highest mode.
      {"2147483647", false, 255},
      {"$7FFFFFFF", true, 255},
      {"99999999999", false, 255},
      {"-2147483648", false, 0},
      {"-99999999999", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.line + "] color1=" + (c.color1 ? "on" : "off"));
    EXPECT_EQ(parse_both_ways(dorinfo_text({{10, c.line}}), c.color1).graphics_mode, c.graphics);
  }
}

TEST(DorinfoText, NumbersAllowBlanksOnEitherSide) {
  struct Case {
    const char* security;
    const char* minutes;
    uint16_t security_level;
    int16_t time_left;
  };
  // Blanks around a number are dropped, but one inside it spoils it: "4 5" gives 0, not 4 or 45.
  // Minutes may be negative, security may not, so "-1" becomes security 0.
  const Case cases[] = {
      {"110   ", " 45 ", 110, 45}, {"  255", "-5", 255, -5},
      {"x", "4 5", 0, 0},          {"70000", "40000", 65535, 32767},  // held within the fields
      {"-1", "-40000", 0, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.security) + "|" + c.minutes);
    const DorinfoRecord record = parse_both_ways(dorinfo_text({{11, c.security}, {12, c.minutes}}));
    EXPECT_EQ(record.security_level, c.security_level);
    EXPECT_EQ(record.time_left_minutes, c.time_left);
  }
}

TEST(DorinfoText, NamesKeepThirtyCharactersInCapitals) {
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const DorinfoRecord record = parse_both_ways(dorinfo_text({{7, forty}, {8, "o'Brien-Smith"}}));
  // The 26 letters and four of the ten digits make the thirty that are kept. Digits and
  // punctuation pass through the change to capitals as they are.
  EXPECT_EQ(record.user_first_name.str(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_EQ(record.user_last_name.str(), "O'BRIEN-SMITH");
}

TEST(DorinfoText, MissingLinesReadAsEmpty) {
  const DorinfoRecord record = parse_both_ways("THE FAR SIDE\r\nJANE\r\nDOE\r\n");
  // The text ends before the port line, so the port is 0 and the call local. Graphics is still 1,
  // since the one is added to an empty line's 0 as well.
  EXPECT_EQ(describe(record), "local=1 com=0 baud=0 name=| graphics=1 security=0 minutes=0");
  DosTextLines nothing("");
  // The colour flag counts even without any text: 0 + 1 + 1 = 2.
  EXPECT_EQ(parse_dorinfo(nothing, true).graphics_mode, 2);
}

class DorinfoReader : public testing::ConsoleErrorTest {
 protected:
  void SetUp() override {
    // Overriding SetUp hides the base class's version, so it has to be called here for the console
    // capture to be prepared.
    ConsoleErrorTest::SetUp();
    // The slash is needed because the file name is appended to this path with no separator put in
    // between, as the dorinfo_name checks below show.
    door().drop_file_path = folder.path() + "/";
  }
  testing::TempFolder folder;
};

TEST_F(DorinfoReader, TheNodeNamesTheFileInAnyCase) {
  struct Case {
    uint8_t node;
    const char* file;
  };
  // The names on disk differ in case from the DORINFO<n>.DEF that dorinfo_name builds, so opening
  // must match without regard to case. Node 12 shows that two digits go into the name whole.
  const Case cases[] = {{1, "DORINFO1.DEF"}, {12, "dorinfo12.def"}, {3, "DorInfo3.Def"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The node number is written as the minutes, so the minutes read back tell which of the files
    // was opened.
    folder.write_file(c.file, lf_alone(dorinfo_text({{12, std::to_string(c.node)}})));
    door().node_number = c.node;
    door().bbs_type = bbs::rbbs;
    read_dorinfo();
    EXPECT_EQ(door().time_left_minutes, c.node);
    EXPECT_EQ(door().com_port, 2);
    EXPECT_EQ(door().baud_rate, 2400);
    EXPECT_FALSE(door().local_mode);
    EXPECT_EQ(door().user_first_name.str(), "JOHN");
    EXPECT_EQ(door().node_number, c.node);
  }
  EXPECT_EQ(dorinfo_name("C:\\BBS\\", 2), "C:\\BBS\\DORINFO2.DEF");
  EXPECT_EQ(dorinfo_name("", 12), "DORINFO12.DEF");
}

TEST_F(DorinfoReader, QuickTurnsTheColourFlagOnAndRbbsKeepsIt) {
  folder.write_file("DORINFO1.DEF", dorinfo_text());
  struct Case {
    BbsType type;
    bool color1_before;
    bool color1_after;
    uint8_t graphics;
  };
  // The file says graphics 1. Quick switches the flag on before the number is worked out, giving 1
  // + 1 + 1 = 3; RBBS takes the flag as it finds it, giving 2 or 3. ANSI is allowed from 3
  // upwards.
  const Case cases[] = {
      {bbs::quick, false, true, 3},
      {bbs::rbbs, false, false, 2},
      {bbs::rbbs, true, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.color1_before ? " with COLOR1" : ""));
    door().bbs_type = c.type;
    // Set for each case, because the quick case leaves the flag on and the next one needs it off.
    door().dorinfo_color1 = c.color1_before;
    read_drop_file(c.type);
    EXPECT_EQ(door().dorinfo_color1, c.color1_after);
    EXPECT_EQ(door().graphics_mode, c.graphics);
    EXPECT_EQ(door().ansi_capable, c.graphics >= 3);
  }
}

TEST_F(DorinfoReader, AMissingFileEndsTheDoorWithItsName) {
  // Node 1's file exists while node 3 is asked for, so a reader that fell back to another node's
  // file would not end the door and the test would fail.
  folder.write_file("DORINFO1.DEF", dorinfo_text());
  door().node_number = 3;
  door().bbs_type = bbs::quick;
  // read_drop_file ends the program instead of returning an error; halt_code catches that and
  // gives the exit code, here 1.
  EXPECT_EQ(testing::halt_code([] { read_drop_file(bbs::quick); }), 1);
  // The message names the file and, separately, the folder in its expanded form, so the expected
  // text goes through dos_fexpand as well.
  expect_error_shown("ERROR: Can't open DORINFO3.DEF in " +
                     dos_fexpand(door().drop_file_path.view()) + ": No such file or directory");
}

}  // namespace
}  // namespace talok
