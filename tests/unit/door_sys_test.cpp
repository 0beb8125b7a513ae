/*
 * Checks how decode_door_sys turns the numbered lines of a DOOR.SYS text into the caller's fields.
 * The tables start from the good lines of door_sys_lines, replace single lines by number and name
 * the fields expected; expect_line_cases runs them. The lines varied are 1 for the port, 5 for the
 * speed, 10 for the name, 15 for security, 19 for minutes and 20 for graphics. The last test calls
 * the decoder directly, since it looks at where the text ends.
 */
#include <gtest/gtest.h>

#include "dropfile/decoders.h"
#include "tests/support/drop_fixtures.h"

namespace talok {
namespace {

using namespace drop_fixtures;

TEST(DoorSys, CallerFromTheBoardsFile) {
  expect_line_cases(decode_door_sys, door_sys_lines(),
                    {{"a caller on COM2",
                      {},
                      {.first_name = "JOHN",
                       .last_name = "QPUBLIC",
                       .security_level = 100,
                       .time_left_minutes = 45,
                       .com_port = 2,
                       .baud_rate = 19200,
                       .local_mode = false,
                       .graphics_mode = 3}}});
}

// Whether a call is local follows from the port alone: port 0 is local at 38400, and port 4 stays
// remote at speed 0. The results fit a line that loses "COM" and its fifth character: "COM2:" and
// "COM2" both leave 2, "COM10:" leaves "1:", and "COM3: " leaves a 3 with a blank, which is no
// number and so gives port 0.
TEST(DoorSys, PortLine) {
  expect_line_cases(
      decode_door_sys, door_sys_lines(),
      {
          {"COM0: is a local call", {{1, "COM0:"}}, {.com_port = 0, .local_mode = true}},
          {"COM1:", {{1, "COM1:"}}, {.com_port = 1, .local_mode = false}},
          {"COM2 without the colon", {{1, "COM2"}}, {.com_port = 2, .local_mode = false}},
          {"COM10: leaves 1:, which is no number",
           {{1, "COM10:"}},
           {.com_port = 0, .local_mode = true}},
          {"an empty line 1", {{1, ""}}, {.com_port = 0, .local_mode = true}},
          {"COM3: with a blank after it", {{1, "COM3: "}}, {.com_port = 0, .local_mode = true}},
          {"the speed does not make the call local",
           {{1, "COM0:"}, {5, "38400"}},
           {.com_port = 0, .baud_rate = 38400, .local_mode = true}},
          {"a speed of 0 on a port stays remote",
           {{1, "COM4:"}, {5, "0"}},
           {.com_port = 4, .baud_rate = 0, .local_mode = false}},
      });
}

// A blank ahead of a number is skipped, but one behind it spoils the number, which then reads as
// 0. Values too large are held at the top of the field: 65637 would wrap to 101 in 16 bits and
// must give 65535. A name is split at its first blank and the blanks in the rest are dropped, so a
// leading blank leaves the first name empty.
TEST(DoorSys, NumbersAndNames) {
  expect_line_cases(
      decode_door_sys, door_sys_lines(),
      {
          {"a speed with a blank after it is no number", {{5, "2400 "}}, {.baud_rate = 0}},
          {"a speed with a blank before it", {{5, " 2400"}}, {.baud_rate = 2400}},
          {"a speed beyond 16 bits keeps all its bits", {{5, "115200"}}, {.baud_rate = 115200}},
          {"a single word is the first name",
           {{10, "Sysop"}},
           {.first_name = "SYSOP", .last_name = ""}},
          {"every later word joins the last name",
           {{10, "mary ann de la cruz"}},
           {.first_name = "MARY", .last_name = "ANNDELACRUZ"}},
          {"a name beginning with a blank has no first name",
           {{10, " John Public"}},
           {.first_name = "", .last_name = "JOHNPUBLIC"}},
          {"names keep 30 characters",
           {{10, std::string(35, 'a') + " " + std::string(35, 'b')}},
           {.first_name = std::string(30, 'A'), .last_name = std::string(30, 'B')}},
          {"security above 65535 stays at 65535", {{15, "65637"}}, {.security_level = 65535}},
          {"security in hexadecimal", {{15, "$FF"}}, {.security_level = 255}},
          {"negative minutes", {{19, "-5"}}, {.time_left_minutes = -5}},
          {"minutes above 32767 stay at 32767", {{19, "40000"}}, {.time_left_minutes = 32767}},
          {"minutes with a blank after them", {{19, "45 "}}, {.time_left_minutes = 0}},
      });
}

// Just the exact words GR and RIP raise the mode, to 3 and 5. Another case, a trailing blank or an
// empty line falls back to mode 1 without an error.
TEST(DoorSys, GraphicsWordComparedWholeAndWithCase) {
  expect_line_cases(decode_door_sys, door_sys_lines(),
                    {
                        {"GR", {{20, "GR"}}, {.graphics_mode = 3}},
                        {"RIP", {{20, "RIP"}}, {.graphics_mode = 5}},
                        {"NG", {{20, "NG"}}, {.graphics_mode = 1}},
                        {"7E", {{20, "7E"}}, {.graphics_mode = 1}},
                        {"gr", {{20, "gr"}}, {.graphics_mode = 1}},
                        {"rip", {{20, "rip"}}, {.graphics_mode = 1}},
                        {"GR and a blank", {{20, "GR "}}, {.graphics_mode = 1}},
                        {"an empty line", {{20, ""}}, {.graphics_mode = 1}},
                    });
}

TEST(DoorSys, ShortFile) {
  expect_line_cases(decode_door_sys, door_sys_lines(),
                    {
                        {"an empty file",
                         {},
                         {.first_name = "",
                          .last_name = "",
                          .security_level = 0,
                          .time_left_minutes = 0,
                          .com_port = 0,
                          .baud_rate = 0,
                          .local_mode = true,
                          .graphics_mode = 1},
                         0},
                        {"a file that ends after the name",
                         {},
                         {.first_name = "JOHN",
                          .last_name = "QPUBLIC",
                          .security_level = 0,
                          .time_left_minutes = 0,
                          .com_port = 2,
                          .baud_rate = 19200,
                          .local_mode = false,
                          .graphics_mode = 1},
                         10},
                    });
}

TEST(DoorSys, CtrlZEndsTheFile) {
  auto lines = door_sys_lines();
  lines[14] = "100\x1A";  // line 15
  for (const LineEnd end : both_line_ends) {
    SCOPED_TRACE(line_end_name(end));
    const DoorState state = decode_door_sys(drop_text(lines, end), DoorState{});
    EXPECT_EQ(state.security_level, 100);
    EXPECT_EQ(state.time_left_minutes, 0);
    EXPECT_EQ(state.graphics_mode, 1);
  }
}

}  // namespace
}  // namespace talok
