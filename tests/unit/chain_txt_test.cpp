/*
 * Checks how decode_chain_txt reads the caller, the board and the sysop from a numbered list of
 * lines. As the tables show, lines are replaced by number before decoding, and a trailing count
 * cuts the file short. The cases pin down number limits, exact flag comparison and the values that
 * missing lines give, which must hold together because an absent line decodes like an empty one.
 */
#include <gtest/gtest.h>

#include "dropfile/decoders.h"
#include "tests/support/drop_fixtures.h"

namespace talok {
namespace {

using namespace drop_fixtures;

TEST(ChainTxt, CallerBoardAndSysopFromTheBoardsFile) {
  expect_line_cases(decode_chain_txt, chain_txt_lines(),
                    {{"a remote caller on port 2",
                      {},
                      {.first_name = "John",
                       .last_name = "QPublic",
                       .security_level = 100,
                       .time_left_minutes = 47,
                       .com_port = 2,
                       .baud_rate = 19200,
                       .local_mode = false,
                       .graphics_mode = 3,
                       .bbs_name = "Talok Test Board",
                       .sysop_first_name = "Jane",
                       .sysop_last_name = "Sysop"}}});
}

TEST(ChainTxt, SecondsLeftWithAndWithoutDecimals) {
  expect_line_cases(
      decode_chain_txt, chain_txt_lines(),
      {
          {"3600.00", {{16, "3600.00"}}, {.time_left_minutes = 60}},
          {"3599.00", {{16, "3599.00"}}, {.time_left_minutes = 59}},
          {"59.00", {{16, "59.00"}}, {.time_left_minutes = 0}},
          {"125.50", {{16, "125.50"}}, {.time_left_minutes = 2}},
          {"3600.00 after four blanks", {{16, "    3600.00"}}, {.time_left_minutes = 60}},
          // Boards that write the whole number alone must not lose its last
          // digits: 2820 is 47 minutes, not 0.
          {"3600 without decimals", {{16, "3600"}}, {.time_left_minutes = 60}},
          {"2820 without decimals", {{16, "2820"}}, {.time_left_minutes = 47}},
          {"2820 after blanks", {{16, "  2820"}}, {.time_left_minutes = 47}},
          {"one decimal", {{16, "2820.5"}}, {.time_left_minutes = 47}},
          {"a point and no decimals", {{16, "2820."}}, {.time_left_minutes = 47}},
          {"under a minute without decimals", {{16, "59"}}, {.time_left_minutes = 0}},
          {"an empty line", {{16, ""}}, {.time_left_minutes = 0}},
          {"only blanks", {{16, "   "}}, {.time_left_minutes = 0}},
          {"not a number", {{16, "lots"}}, {.time_left_minutes = 0}},
          {"a blank after the number", {{16, "2820 "}}, {.time_left_minutes = 0}},
          {"the largest 16-bit count", {{16, "65535.00"}}, {.time_left_minutes = 1092}},
          {"a count beyond 16 bits stays at the largest",
           {{16, "65596.00"}},
           {.time_left_minutes = 1092}},
          {"a negative count is none", {{16, "-60.00"}}, {.time_left_minutes = 0}},
      });
}

// Both flags are tested against the exact text "0", so an empty line counts as set: graphics 3 and
// a remote caller. "0 " is not "0" either and gives graphics 3. The port and speed have no say in
// local_mode, which the cases with port 2 on a local call and port 0 on a remote one show.
TEST(ChainTxt, FlagsComparedExactly) {
  expect_line_cases(decode_chain_txt, chain_txt_lines(),
                    {
                        {"ANSI flag 1", {{14, "1"}}, {.graphics_mode = 3}},
                        {"ANSI flag 0", {{14, "0"}}, {.graphics_mode = 1}},
                        {"ANSI flag 0 and a blank", {{14, "0 "}}, {.graphics_mode = 3}},
                        {"an empty ANSI flag", {{14, ""}}, {.graphics_mode = 3}},
                        {"remote flag 0 is local whatever the port and speed",
                         {{15, "0"}, {20, "2400"}, {21, "2"}},
                         {.com_port = 2, .baud_rate = 2400, .local_mode = true}},
                        {"remote flag 1 is remote even on port 0",
                         {{15, "1"}, {21, "0"}},
                         {.com_port = 0, .local_mode = false}},
                        {"an empty remote flag is remote", {{15, ""}}, {.local_mode = false}},
                    });
}

// Numbers too large for their field stop at its maximum instead of wrapping: 65636 cut to 16 bits
// would be security 100, and 258 cut to 8 bits would be port 2. The speed is wider, so 115200
// survives whole. The sysop's two names are cut to 30 characters separately, after the split at
// the blank, while the board name keeps its blanks and is cut at 70.
TEST(ChainTxt, NamesAndNumbers) {
  expect_line_cases(
      decode_chain_txt, chain_txt_lines(),
      {
          {"the sysop's name keeps its case",
           {{23, "jANE sYSOP"}},
           {.sysop_first_name = "jANE", .sysop_last_name = "sYSOP"}},
          {"a sysop of one word",
           {{23, "Sysop"}},
           {.sysop_first_name = "Sysop", .sysop_last_name = ""}},
          {"sysop names keep 30 characters",
           {{23, std::string(40, 's') + " " + std::string(40, 't')}},
           {.sysop_first_name = std::string(30, 's'), .sysop_last_name = std::string(30, 't')}},
          {"the board name keeps 70 characters",
           {{22, std::string(80, 'B')}},
           {.bbs_name = std::string(70, 'B')}},
          {"the board name is the whole line",
           {{22, "  The  Board  "}},
           {.bbs_name = "  The  Board  "}},
          {"a caller of one word", {{2, "Guest"}}, {.first_name = "Guest", .last_name = ""}},
          {"security above 65535 stays at 65535", {{11, "65636"}}, {.security_level = 65535}},
          {"a port above 255 stays at 255", {{21, "258"}}, {.com_port = 255}},
          {"a speed keeps all its bits", {{20, "115200"}}, {.baud_rate = 115200}},
      });
}

TEST(ChainTxt, ShortFile) {
  expect_line_cases(
      decode_chain_txt, chain_txt_lines(),
      {
          {"an empty file",
           {},
           {.first_name = "",
            .last_name = "",
            .security_level = 0,
            .time_left_minutes = 0,
            .com_port = 0,
            .baud_rate = 0,
            .local_mode = false,
            .graphics_mode = 3,
            .bbs_name = "",
            .sysop_first_name = "",
            .sysop_last_name = ""},
           0},
          {"a file that ends before the board name",
           {},
           {.com_port = 2, .bbs_name = "", .sysop_first_name = "", .sysop_last_name = ""},
           21},
      });
}

}  // namespace
}  // namespace talok
