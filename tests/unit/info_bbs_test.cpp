/*
 * Feeds the info_bbs decoder a standard set of lines, changed line by line for each case, and
 * compares the named fields of the door state that comes out. Line numbers in the changes count
 * from 1.
 */
#include <gtest/gtest.h>

#include "dropfile/decoders.h"
#include "tests/support/drop_fixtures.h"

namespace talok {
namespace {

using namespace drop_fixtures;

TEST(InfoBbs, CallerFromTheBoardsFile) {
  expect_line_cases(decode_info_bbs, info_bbs_lines(),
                    {{"a remote caller on port 1",
                      {},
                      {.first_name = "John",
                       .last_name = "Smith",
                       .security_level = 100,
                       .time_left_minutes = 45,
                       .com_port = 1,
                       .baud_rate = 38400,
                       .local_mode = false,
                       .graphics_mode = 3}}});
}

TEST(InfoBbs, Flags) {
  expect_line_cases(
      decode_info_bbs, info_bbs_lines(),
      {
          {"local flag TRUE", {{5, "TRUE"}}, {.local_mode = true}},
          {"local flag true counts in any case", {{5, "true"}}, {.local_mode = true}},
          {"local flag FALSE", {{5, "FALSE"}}, {.local_mode = false}},
          {"a remote call on port 0", {{3, "0"}, {5, "FALSE"}}, {.local_mode = false}},
          {"ANSI flag TRUE", {{8, "TRUE"}}, {.graphics_mode = 3}},
          {"ANSI flag true counts only in capitals", {{8, "true"}}, {.graphics_mode = 1}},
          {"ANSI flag FALSE", {{8, "FALSE"}}, {.graphics_mode = 1}},
      });
}

// Numbers too large stop at the field's top and do not wrap: port 257 becomes 255, not 1, and
// security 70000 becomes 65535, not 4464. Negative minutes are kept.
TEST(InfoBbs, NumbersAreHeldWithinTheirFields) {
  expect_line_cases(decode_info_bbs, info_bbs_lines(),
                    {
                        {"speed 115200", {{2, "115200"}}, {.baud_rate = 115200}},
                        {"port 257", {{3, "257"}}, {.com_port = 255}},
                        {"security 70000", {{4, "70000"}}, {.security_level = 65535}},
                        {"minutes -5", {{7, "-5"}}, {.time_left_minutes = -5}},
                    });
}

// Only the first four lines are kept, so the local flag, the minutes and the ANSI flag are absent
// and fall back to remote, 0 and 1.
TEST(InfoBbs, ShortFileIsRemote) {
  expect_line_cases(
      decode_info_bbs, info_bbs_lines(),
      {{"a file that ends after the security level",
        {},
        {.time_left_minutes = 0, .com_port = 1, .local_mode = false, .graphics_mode = 1},
        4}});
}

}  // namespace
}  // namespace talok
