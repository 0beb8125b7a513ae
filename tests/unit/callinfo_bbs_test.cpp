/*
 * Checks how decode_callinfo_bbs turns the lines of a board's file into the door's caller fields.
 * The tests share one path: expect_line_cases takes the decoder, the lines from
 * callinfo_bbs_lines() and a table of cases. A case replaces lines by number, may give the number
 * of lines kept, and names the fields it expects.
 */
#include <gtest/gtest.h>

#include "dropfile/decoders.h"
#include "tests/support/drop_fixtures.h"

namespace talok {
namespace {

using namespace drop_fixtures;

TEST(CallinfoBbs, CallerFromTheBoardsFile) {
  expect_line_cases(decode_callinfo_bbs, callinfo_bbs_lines(),
                    {{"a remote caller on COM2",
                      {},
                      {.first_name = "John",
                       .last_name = "Public",
                       .security_level = 100,
                       .time_left_minutes = 45,
                       .com_port = 2,
                       .baud_rate = 19200,
                       .local_mode = false,
                       .graphics_mode = 3}}});
}

TEST(CallinfoBbs, WordsComparedUpperCased) {
  expect_line_cases(decode_callinfo_bbs, callinfo_bbs_lines(),
                    {
                        {"COLOR", {{6, "COLOR"}}, {.graphics_mode = 3}},
                        {"color", {{6, "color"}}, {.graphics_mode = 3}},
                        {"Color", {{6, "Color"}}, {.graphics_mode = 3}},
                        {"MONO", {{6, "MONO"}}, {.graphics_mode = 1}},
                        {"COLOR and a blank", {{6, "COLOR "}}, {.graphics_mode = 1}},
                        {"remote", {{28, "remote"}}, {.local_mode = false}},
                        {"LOCAL", {{28, "LOCAL"}}, {.local_mode = true}},
                        {"an empty connection word", {{28, ""}}, {.local_mode = true}},
                        {"REMOTE and a blank", {{28, "REMOTE "}}, {.local_mode = true}},
                    });
}

TEST(CallinfoBbs, PortFromItsFourthCharacter) {
  expect_line_cases(decode_callinfo_bbs, callinfo_bbs_lines(),
                    {
                        {"COM2", {{29, "COM2"}}, {.com_port = 2}},
                        {"COM alone", {{29, "COM"}}, {.com_port = 0}},
                        {"COM12 takes the 1 alone", {{29, "COM12"}}, {.com_port = 1}},
                        {"COMX", {{29, "COMX"}}, {.com_port = 0}},
                        {"a remote caller on COM0 stays remote",
                         {{28, "REMOTE"}, {29, "COM0"}},
                         {.com_port = 0, .local_mode = false}},
                        {"a speed keeps all its bits", {{31, "115200"}}, {.baud_rate = 115200}},
                    });
}

TEST(CallinfoBbs, ShortFile) {
  expect_line_cases(decode_callinfo_bbs, callinfo_bbs_lines(),
                    {
                        {"a file that ends before the connection word",
                         {},
                         {.first_name = "John",
                          .last_name = "Public",
                          .security_level = 100,
                          .time_left_minutes = 45,
                          .com_port = 0,
                          .baud_rate = 0,
                          .local_mode = true,
                          .graphics_mode = 3},
                         27},
                        {"an empty file",
                         {},
                         {.first_name = "",
                          .last_name = "",
                          .security_level = 0,
                          .time_left_minutes = 0,
                          .local_mode = true,
                          .graphics_mode = 1},
                         0},
                    });
}

}  // namespace
}  // namespace talok
