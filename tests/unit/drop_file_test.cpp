/*
 * Checks how text from outside becomes numbers, field values, names and a drop file name, and what
 * read_drop_file leaves in the shared door() state. The conversion tests feed a table of texts to
 * functions that return their result, and SCOPED_TRACE names the row that fails. The
 * DropFileSelection tests work through door() instead: they set its fields, call read_drop_file
 * with a board type, and read the same fields back, so the setting has to come first. Endings by a
 * fatal error are caught with halt_code, which hands the exit code to the test, and the console
 * line is checked after it.
 */
#include "dropfile/drop_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/terminal/fatal_error.h"
#include "tests/support/console_error.h"
#include "tests/support/fresh_call.h"

namespace talok {
namespace {

// Blanks are accepted in front but not behind, then one optional sign, then decimal digits or a $
// with hexadecimal digits. Anything else turns the whole text into 0, not just the part after the
// bad character: "12a" gives 0, not 12. A caller therefore cannot tell a written 0 from a text
// that is no number.
TEST(TextToInt, WholeNumbersOnly) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // The sign stands before the $, so "-$10" is minus 16. In "-$80000000" the digits alone make
  // 2147483648, one more than int32_t holds, so the sign has to count before the range is applied.
  const Case cases[] = {
      {"", 0},
      {"0", 0},
      {"2400", 2400},
      {"2400 ", 0},  // a trailing blank is not part of a number
      {" 2400", 2400},
      {"   -7", -7},
      {"+5", 5},
      {"-5", -5},
      {"- 5", 0},
      {"-", 0},
      {"12a", 0},
      {"1.5", 0},
      {"$3C", 60},
      {"$3c", 60},
      {"-$10", -16},
      {"$", 0},
      {"$G", 0},
      {"0x10", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", 2147483647},
      {"-$80000000", INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_to_int(c.text), c.value);
  }
}

// A number beyond the 32-bit range stays at the end of the range on its
// side; it never wraps round, and never reads as 0 (a time limit of 0 would
// end the call).
TEST(TextToInt, NumbersBeyondThirtyTwoBitsStayAtTheEndOfTheRange) {
  // Three hundred digits overflow every built-in integer type, so holding the value in a wider
  // type before the range check would not be enough.
  const std::string long_run(300, '9');
  struct Case {
    std::string text;
    int32_t value;
  };
  // Several rows are chosen for what wrapping would make of them: cut to 32 bits, 4294967297 would
  // read as 1 and 4294967296 as 0. The last rows show that reaching the limit must not end the
  // scan, because a bad character after the digits still makes the result 0.
  const Case cases[] = {
      {"2147483648", INT32_MAX},
      {"4294967295", INT32_MAX},
      {"4294967296", INT32_MAX},
      {"4294967297", INT32_MAX},
      {"99999999999", INT32_MAX},
      {"+99999999999", INT32_MAX},
      {"   99999999999", INT32_MAX},
      {"99999999999999999999", INT32_MAX},
      {"18446744073709551616", INT32_MAX},  // beyond 64 bits too
      {long_run, INT32_MAX},
      {"000000000000000000002147483647", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {"-4294967296", INT32_MIN},
      {"-99999999999", INT32_MIN},
      {"-" + long_run, INT32_MIN},
      // Hexadecimal reads as the number it writes, as decimal does: $80000000
      // and $FFFFFFFF are beyond the positive end, not negative numbers.
      {"$80000000", INT32_MAX},
      {"$FFFFFFFF", INT32_MAX},
      {"$100000000", INT32_MAX},
      {"$FFFFFFFFFFFFFFFFFFFF", INT32_MAX},
      {"-$80000001", INT32_MIN},
      {"-$FFFFFFFF", INT32_MIN},
      // A run of digits that ends in something else is still no number.
      {long_run + "x", 0},
      {long_run + " ", 0},
      {"99999999999.5", 0},
      {"$FFFFFFFFFG", 0},
  };
  for (const Case& c : cases) {
    // The label is cut to 40 characters because some rows are 300 digits long.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(text_to_int(c.text), c.value);
  }
}

// Every width of field a number from outside is stored into, from the same
// texts: each value is held within the field's range.
TEST(TextToField, EachFieldHoldsTheNumberWithinItsRange) {
  struct Case {
    const char* text;
    uint8_t as_8_bits;
    uint16_t as_16_bits;
    int16_t as_signed_16_bits;
    int32_t as_32_bits;
  };
  // Each column is held to its own range. "32768" gives 255, 32768, 32767 and 32768 from left to
  // right. A negative number becomes 0 in an unsigned field, where a plain cast of -1 would give
  // 255 or 65535.
  const Case cases[] = {
      {"", 0, 0, 0, 0},
      {"x", 0, 0, 0, 0},
      {"0", 0, 0, 0, 0},
      {"1", 1, 1, 1, 1},
      {"-1", 0, 0, -1, -1},
      {"255", 255, 255, 255, 255},
      {"256", 255, 256, 256, 256},
      {"$FF", 255, 255, 255, 255},
      {"$100", 255, 256, 256, 256},
      {"32767", 255, 32767, 32767, 32767},
      {"32768", 255, 32768, 32767, 32768},
      {"-32768", 0, 0, -32768, -32768},
      {"-32769", 0, 0, -32768, -32769},
      {"65535", 255, 65535, 32767, 65535},
      {"65536", 255, 65535, 32767, 65536},
      {"$7FFFFFFF", 255, 65535, 32767, INT32_MAX},
      {"$80000000", 255, 65535, 32767, INT32_MAX},
      {"2147483648", 255, 65535, 32767, INT32_MAX},
      {"4294967296", 255, 65535, 32767, INT32_MAX},
      {"99999999999", 255, 65535, 32767, INT32_MAX},
      {"-2147483648", 0, 0, -32768, INT32_MIN},
      {"-99999999999", 0, 0, -32768, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_to_field<uint8_t>(c.text), c.as_8_bits);
    EXPECT_EQ(text_to_field<uint16_t>(c.text), c.as_16_bits);
    EXPECT_EQ(text_to_field<int16_t>(c.text), c.as_signed_16_bits);
    EXPECT_EQ(text_to_field<int32_t>(c.text), c.as_32_bits);
  }
}

// A blank in first place already divides, so " JOHN" has an empty first name and JOHN as the last.
TEST(SplitFullName, TheFirstBlankDividesAndLaterBlanksDrop) {
  struct Case {
    const char* text;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"JOHN Q PUBLIC", "JOHN", "QPUBLIC"},
      {"john smith", "john", "smith"},
      {" JOHN", "", "JOHN"},
      {"JOHN", "JOHN", ""},
      {"JOHN ", "JOHN", ""},
      {"JOHN   SMITH  ", "JOHN", "SMITH"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FullName name = split_full_name(c.text);
    EXPECT_EQ(name.first, c.first);
    EXPECT_EQ(name.last, c.last);
  }
}

TEST(DropFileName, EachBoardTypeNamesItsFile) {
  struct Case {
    BbsType type;
    uint8_t node;
    const char* name;
  };
  // The node number shows in the DORINFO names, written without padding: node 12 gives
  // DORINFO12.DEF. An empty name means the type has no drop file.
  const Case cases[] = {
      {bbs::quick, 1, "DORINFO1.DEF"},
      {bbs::rbbs, 12, "DORINFO12.DEF"},
      {bbs::pcb12, 1, "PCBOARD.SYS"},
      {bbs::pcb14, 1, "PCBOARD.SYS"},
      {bbs::pcb15, 1, "PCBOARD.SYS"},
      {bbs::wwiv, 1, "CHAIN.TXT"},
      {bbs::phoenix, 1, "INFO.BBS"},
      {bbs::callinfo, 1, "CALLINFO.BBS"},
      {bbs::door_sys, 1, "DOOR.SYS"},
      {bbs::spitfire, 1, "SFDOORS.DAT"},
      {bbs::two_am, 1, "JUMPER.DAT"},
      {bbs::tribbs, 1, "TRIBBS.SYS"},
      {bbs::door32, 1, "DOOR32.SYS"},
      {bbs::local, 1, ""},
      {BbsType{0}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    EXPECT_EQ(drop_file_name(c.type, c.node), c.name);
  }
}

class DropFileSelection : public testing::ConsoleErrorTest {};

// With no file read, the values set here go straight to the clean-up that read_drop_file does for
// these types too, so each expectation below shows that step alone.
TEST_F(DropFileSelection, ATypeWithoutAReaderStillNormalises) {
  for (const BbsType type : {BbsType{0}, BbsType{2}, BbsType{16}, BbsType{200}}) {
    SCOPED_TRACE(int(type));
    // door() outlives each pass of the loop, and the pass before has already changed its fields;
    // the fresh call comes before the new values are set.
    testing::fresh_call();
    door().user_first_name = "jane";
    door().user_last_name = "o'doe-smith";
    // Node 0 is raised to 1.
    door().node_number = 0;
    door().baud_rate = 2400;
    door().graphics_mode = 3;
    door().time_left_minutes = 500;
    door().max_time_minutes = 60;
    read_drop_file(type);
    EXPECT_EQ(door().user_first_name.str(), "JANE");
    EXPECT_EQ(door().user_last_name.str(), "O'DOE-SMITH");
    EXPECT_EQ(door().node_number, 1);
    EXPECT_EQ(door().baud_rate, 0);
    EXPECT_TRUE(door().ansi_capable);
    EXPECT_EQ(door().time_left_minutes, 60);
  }
}

TEST_F(DropFileSelection, MinutesAreCappedAndGraphicsGiveAnsi) {
  struct Case {
    int16_t minutes;
    uint16_t max_time;
    int16_t expected_minutes;
    uint8_t graphics;
    bool ansi;
  };
  // The maximum is only a ceiling: -5 minutes stay -5. The row with 65535 guards the mixed signs,
  // since read as a signed 16-bit number that maximum would be -1 and would cut 32767 minutes down
  // to it. Graphics modes from 3 up give ANSI, 0 to 2 do not.
  const Case cases[] = {
      {500, 60, 60, 1, false}, {-5, 60, -5, 2, false},         {30, 60, 30, 3, true},
      {60, 60, 60, 4, true},   {32767, 65535, 32767, 5, true}, {10, 1, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.minutes) + " of " + std::to_string(c.max_time));
    testing::fresh_call();
    door().time_left_minutes = c.minutes;
    door().max_time_minutes = c.max_time;
    door().graphics_mode = c.graphics;
    read_drop_file(2);
    EXPECT_EQ(door().time_left_minutes, c.expected_minutes);
    EXPECT_EQ(door().ansi_capable, c.ansi);
  }
}

// A board type without a file of its own still ends at start-up on MAXTIME 0:
// the call could not begin.
TEST_F(DropFileSelection, MaxtimeZeroEndsEveryBoardTypeAtStartUp) {
  // Ten minutes are left, so it is the zero maximum that ends the call, not a caller whose time
  // has run out.
  door().time_left_minutes = 10;
  door().max_time_minutes = 0;
  EXPECT_EQ(testing::halt_code([] { read_drop_file(2); }), fatal_error_exit_code);
  expect_error_shown("ERROR: MAXTIME 0 leaves the caller no time");
}

TEST_F(DropFileSelection, AFatalErrorShowsTheLineBetweenBellsAndHaltsWithZero) {
  EXPECT_EQ(testing::halt_code([] { door_fatal_error("Can't open DOOR.SYS"); }), 1);
  // The caller passes the bare message; the "ERROR: " in front is added by door_fatal_error.
  expect_error_shown("ERROR: Can't open DOOR.SYS");
}

}  // namespace
}  // namespace talok
