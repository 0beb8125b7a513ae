/*
 * Checks decode_sfdoors_dat against a sample file. Each case replaces some of the sample's lines,
 * counted from 1, and names the fields it expects from the result; a case may also cut the file
 * short after a given number of lines.
 */
#include <gtest/gtest.h>

#include "dropfile/decoders.h"
#include "tests/support/drop_fixtures.h"

namespace talok {
namespace {

using namespace drop_fixtures;

TEST(SfdoorsDat, CallerFromTheBoardsFile) {
  expect_line_cases(decode_sfdoors_dat, sfdoors_dat_lines(),
                    {{"a remote caller on port 2",
                      {},
                      {.first_name = "JOHN",
                       .last_name = "SMITH",
                       .security_level = 100,
                       .time_left_minutes = 45,
                       .com_port = 2,
                       .baud_rate = 19200,
                       .local_mode = false,
                       .graphics_mode = 3}}});
}

TEST(SfdoorsDat, LocalFollowsThePortAlone) {
  expect_line_cases(
      decode_sfdoors_dat, sfdoors_dat_lines(),
      {
          {"speed 0 on port 1 stays remote",
           {{5, "0"}, {6, "1"}},
           {.com_port = 1, .baud_rate = 0, .local_mode = false}},
          {"speed 2400 on port 0 is local",
           {{5, "2400"}, {6, "0"}},
           {.com_port = 0, .baud_rate = 2400, .local_mode = true}},
          {"port 256 stays at 255 and is not local",
           {{6, "256"}},
           {.com_port = 255, .local_mode = false}},
          {"a negative port is port 0 and local", {{6, "-1"}}, {.com_port = 0, .local_mode = true}},
      });
}

TEST(SfdoorsDat, AnsiFlagAndNumbers) {
  expect_line_cases(decode_sfdoors_dat, sfdoors_dat_lines(),
                    {
                        {"TRUE", {{10, "TRUE"}}, {.graphics_mode = 3}},
                        {"true counts in any case", {{10, "true"}}, {.graphics_mode = 3}},
                        {"FALSE", {{10, "FALSE"}}, {.graphics_mode = 1}},
                        {"minutes -5", {{7, "-5"}}, {.time_left_minutes = -5}},
                        {"security in hexadecimal", {{11, "$64"}}, {.security_level = 100}},
                    });
}

// The 5 at the end keeps the first five lines, so the speed is still read. The port line is gone,
// which leaves port 0 and with it a local caller.
TEST(SfdoorsDat, ShortFileIsLocal) {
  expect_line_cases(decode_sfdoors_dat, sfdoors_dat_lines(),
                    {{"a file that ends after the speed",
                      {},
                      {.first_name = "JOHN",
                       .security_level = 0,
                       .com_port = 0,
                       .baud_rate = 19200,
                       .local_mode = true,
                       .graphics_mode = 1},
                      5}});
}

}  // namespace
}  // namespace talok
