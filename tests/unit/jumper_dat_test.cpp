/*
 * Checks the decoder for jumper_dat by changing single lines of a standard file and comparing the
 * door state it yields. This format has no local flag among the cases: a port or speed of zero
 * makes the call local. The last test calls the decoder directly, because it needs a starting
 * state of its own.
 */
#include <gtest/gtest.h>

#include "dropfile/decoders.h"
#include "tests/support/drop_fixtures.h"

namespace talok {
namespace {

using namespace drop_fixtures;

TEST(JumperDat, CallerFromTheBoardsFile) {
  expect_line_cases(decode_jumper_dat, jumper_dat_lines(),
                    {{"a remote caller on port 2",
                      {},
                      {.first_name = "John",
                       .last_name = "Smith",
                       .security_level = 0,
                       .time_left_minutes = 45,
                       .com_port = 2,
                       .baud_rate = 19200,
                       .local_mode = false,
                       .graphics_mode = 3}}});
}

TEST(JumperDat, GraphicsFlagsCountInCapitalsOnly) {
  expect_line_cases(decode_jumper_dat, jumper_dat_lines(),
                    {
                        {"TRUE and FALSE", {{15, "TRUE"}, {16, "FALSE"}}, {.graphics_mode = 2}},
                        {"TRUE and TRUE", {{15, "TRUE"}, {16, "TRUE"}}, {.graphics_mode = 3}},
                        {"FALSE and TRUE", {{15, "FALSE"}, {16, "TRUE"}}, {.graphics_mode = 3}},
                        {"anything and TRUE", {{15, "maybe"}, {16, "TRUE"}}, {.graphics_mode = 3}},
                        {"FALSE and FALSE", {{15, "FALSE"}, {16, "FALSE"}}, {.graphics_mode = 1}},
                        {"true and false", {{15, "true"}, {16, "false"}}, {.graphics_mode = 1}},
                        {"TRUE and false", {{15, "TRUE"}, {16, "false"}}, {.graphics_mode = 1}},
                        {"True and True", {{15, "True"}, {16, "True"}}, {.graphics_mode = 1}},
                        {"TRUE and an empty line", {{15, "TRUE"}, {16, ""}}, {.graphics_mode = 1}},
                    });
}

// Either zero is enough, and the other value is still kept. "19200 " with its trailing blank is
// not read as a number, so the speed becomes 0 and the call local.
TEST(JumperDat, PortOrSpeedZeroIsLocal) {
  expect_line_cases(
      decode_jumper_dat, jumper_dat_lines(),
      {
          {"port 0", {{9, "0"}}, {.com_port = 0, .baud_rate = 19200, .local_mode = true}},
          {"speed 0", {{10, "0"}}, {.com_port = 2, .baud_rate = 0, .local_mode = true}},
          {"a speed that is no number", {{10, "19200 "}}, {.baud_rate = 0, .local_mode = true}},
      });
}

// First and last name have a line each, so blanks inside a line belong to the name and split
// nothing. Beyond 30 characters a name is cut: 40 letters in, 30 out.
TEST(JumperDat, NamesAreWholeLines) {
  expect_line_cases(decode_jumper_dat, jumper_dat_lines(),
                    {
                        {"names with blanks",
                         {{5, "Mary Ann"}, {6, "de la Cruz"}},
                         {.first_name = "Mary Ann", .last_name = "de la Cruz"}},
                        {"names keep 30 characters",
                         {{5, std::string(40, 'f')}, {6, std::string(40, 'l')}},
                         {.first_name = std::string(30, 'f'), .last_name = std::string(30, 'l')}},
                    });
}

TEST(JumperDat, ShortFileIsLocal) {
  expect_line_cases(decode_jumper_dat, jumper_dat_lines(),
                    {{"a file that ends after the names",
                      {},
                      {.first_name = "John",
                       .last_name = "Smith",
                       .time_left_minutes = 0,
                       .com_port = 0,
                       .baud_rate = 0,
                       .local_mode = true,
                       .graphics_mode = 1},
                      6}});
}

// The starting state holds the opposite of what is expected, so values merely left alone would
// fail. The decoder must write security 0 and a remote call over them, with either kind of line
// end.
TEST(JumperDat, SecurityAndLocalStartFresh) {
  DoorState start;
  start.security_level = 200;
  start.local_mode = true;
  for (const LineEnd end : both_line_ends) {
    SCOPED_TRACE(line_end_name(end));
    const DoorState state = decode_jumper_dat(drop_text(jumper_dat_lines(), end), start);
    EXPECT_EQ(state.security_level, 0);
    EXPECT_FALSE(state.local_mode);
  }
}

}  // namespace
}  // namespace talok
