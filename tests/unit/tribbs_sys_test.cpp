#include <gtest/gtest.h>

#include "dropfile/decoders.h"
#include "tests/support/drop_fixtures.h"

namespace talok {
namespace {

using namespace drop_fixtures;

TEST(TribbsSys, CallerFromTheBoardsFile) {
  expect_line_cases(decode_tribbs_sys, tribbs_sys_lines(),
                    {{"a remote caller on node 3, port 2",
                      {},
                      {.first_name = "JOHN",
                       .last_name = "SMITH",
                       .security_level = 0,
                       .time_left_minutes = 45,
                       .com_port = 2,
                       .baud_rate = 19200,
                       .node_number = 3,
                       .local_mode = false,
                       .graphics_mode = 3,
                       .lock_baud = 19200}}});
}

// A zero in the port, the caller's speed or the locked speed is enough to make the call local. The
// locked speed lands in both baud_rate and lock_baud, even when it is 0. 115200 is above 65535, so
// the speed fields must be wider than 16 bits.
TEST(TribbsSys, LockedSpeedReplacesTheCallersSpeed) {
  expect_line_cases(decode_tribbs_sys, tribbs_sys_lines(),
                    {
                        {"2400 locked at 19200",
                         {{13, "2400"}, {14, "19200"}},
                         {.baud_rate = 19200, .local_mode = false, .lock_baud = 19200}},
                        {"a locked speed of 0 is local",
                         {{13, "2400"}, {14, "0"}},
                         {.baud_rate = 0, .local_mode = true, .lock_baud = 0}},
                        {"a caller's speed of 0 is local even when locked",
                         {{13, "0"}, {14, "19200"}},
                         {.baud_rate = 19200, .local_mode = true, .lock_baud = 19200}},
                        {"port 0 is local", {{12, "0"}}, {.com_port = 0, .local_mode = true}},
                        {"a locked speed beyond 16 bits",
                         {{14, "115200"}},
                         {.baud_rate = 115200, .lock_baud = 115200}},
                    });
}

// Graphics mode 3 needs a capital Y; a small y gives 1, just as N does.
TEST(TribbsSys, FlagsAndNumbers) {
  expect_line_cases(
      decode_tribbs_sys, tribbs_sys_lines(),
      {
          {"ANSI Y", {{6, "Y"}}, {.graphics_mode = 3}},
          {"ANSI y", {{6, "y"}}, {.graphics_mode = 1}},
          {"ANSI N", {{6, "N"}}, {.graphics_mode = 1}},
          {"node 0 stays 0 here", {{11, "0"}}, {.node_number = 0}},
          // The reader refuses such a node before it decodes the file.
          {"node 300 stays at 255 here", {{11, "300"}}, {.node_number = 255}},
          {"the file's security level is not used", {{4, "255"}}, {.security_level = 0}},
      });
}

// Keeping 11 lines leaves the node in place but cuts off port and speeds, which then count as 0
// and make the call local.
TEST(TribbsSys, ShortFileIsLocal) {
  expect_line_cases(
      decode_tribbs_sys, tribbs_sys_lines(),
      {{"a file that ends after the node",
        {},
        {.com_port = 0, .baud_rate = 0, .node_number = 3, .local_mode = true, .lock_baud = 0},
        11}});
}

}  // namespace
}  // namespace talok
