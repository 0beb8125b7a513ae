/*
 * Feeds DORINFO texts to reread_dorinfo_lines and checks the caller's fields it leaves in a
 * DoorState. Each case builds its text, usually with dorinfo(), wraps it in DosTextLines, runs the
 * re-read on a new state and hands the result to expect_state. The state starts out with values
 * the re-read has to replace (local_mode) or leave alone (the colour flag and the node number).
 */
#include <gtest/gtest.h>

#include <string>

#include "app/description_file.h"
#include "platform/dos/dos_files.h"
#include "record/door_state.h"

namespace talok {
namespace {

// The twelve lines of a DORINFO file with the given port, speed, names and
// numbers; the rest as a board writes it.
std::string dorinfo(const std::string& port, const std::string& speed, const std::string& first,
                    const std::string& last, const std::string& graphics,
                    const std::string& security, const std::string& minutes) {
  return "THE LANTERN ROOM\r\nMIRA\r\nOKONKWO\r\n" + port + "\r\n" + speed + "\r\n0\r\n" + first +
         "\r\n" + last + "\r\nSPRINGFIELD\r\n" + graphics + "\r\n" + security + "\r\n" + minutes +
         "\r\n";
}

// The cases fill this by position, so the order of the members must stay in step with the braces
// in the table.
struct Expected {
  uint8_t com_port;
  int32_t baud_rate;
  bool local_mode;
  const char* first;
  const char* last;
  uint8_t graphics_mode;
  uint16_t security_level;
  int16_t time_left_minutes;
};

void expect_state(const DoorState& state, const Expected& e) {
  EXPECT_EQ(state.com_port, e.com_port);
  EXPECT_EQ(state.baud_rate, e.baud_rate);
  EXPECT_EQ(state.local_mode, e.local_mode);
  EXPECT_EQ(state.user_first_name.str(), e.first);
  EXPECT_EQ(state.user_last_name.str(), e.last);
  EXPECT_EQ(state.graphics_mode, e.graphics_mode);
  EXPECT_EQ(state.security_level, e.security_level);
  EXPECT_EQ(state.time_left_minutes, e.time_left_minutes);
}

TEST(DorinfoReread, RefreshesTheCallerFromTheFile) {
  // The alphabet and 14 more letters make 40. Thirty are kept, so the expected name is the
  // alphabet followed by ABCD.
  const std::string forty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";
  struct Case {
    const char* name;
    std::string text;
    bool color1;
    Expected expected;
  };
  // Two rules run through the table. A call is local when the port or the speed comes out as 0,
  // whatever the other one says. Graphics is the file's number plus one, plus another one with the
  // colour flag: "1" gives 2, or 3 with COLOR1. Numbers that do not parse count as 0, and values
  // beyond a field's range stop at its limit. In the largest-numbers case, 4294967296 is 2 to the
  // 32nd and would turn into 0 if it wrapped in 32 bits; the expected results are 65535 and 32767.
  const Case cases[] = {
      {"a colour caller on COM2",
       dorinfo("COM2", "19200 BAUD,N,8,1", "john", "Doe", "2", "110", "45"),
       false,
       {2, 19200, false, "JOHN", "DOE", 3, 110, 45}},
      {"speed line of 2400",
       dorinfo("COM1", "2400 BAUD,N,8,1", "A", "B", "1", "10", "5"),
       false,
       {1, 2400, false, "A", "B", 2, 10, 5}},
      {"lower-case baud",
       dorinfo("COM1", "2400 baud", "A", "B", "1", "10", "5"),
       false,
       {1, 2400, false, "A", "B", 2, 10, 5}},
      {"speed 0 is local",
       dorinfo("COM1", "0 BAUD,N,8,1", "A", "B", "1", "10", "5"),
       false,
       {1, 0, true, "A", "B", 2, 10, 5}},
      {"port 0 is local",
       dorinfo("COM0", "2400 BAUD,N,8,1", "A", "B", "1", "10", "5"),
       false,
       {0, 2400, true, "A", "B", 2, 10, 5}},
      {"a short port line is port 0",
       dorinfo("COM", "2400 BAUD", "A", "B", "1", "10", "5"),
       false,
       {0, 2400, true, "A", "B", 2, 10, 5}},
      {"LOCAL without BAUD",
       dorinfo("COM1", "LOCAL", "A", "B", "1", "10", "5"),
       false,
       {1, 0, true, "A", "B", 2, 10, 5}},
      {"LOCAL BAUD",
       dorinfo("COM1", "LOCAL BAUD", "A", "B", "1", "10", "5"),
       false,
       {1, 0, true, "A", "B", 2, 10, 5}},
      {"no blank before BAUD",
       dorinfo("COM1", "2400BAUD", "A", "B", "1", "1", "5"),
       false,
       {1, 2400, false, "A", "B", 2, 1, 5}},
      {"one leading blank of the speed goes",
       dorinfo("COM1", " 9600 BAUD", "A", "B", "0", "1", "5"),
       false,
       {1, 9600, false, "A", "B", 1, 1, 5}},
      {"names of 40 characters keep 30, in capitals",
       dorinfo("COM1", "2400 BAUD", forty, forty, "1", "1", "1"),
       false,
       {1, 2400, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", 2, 1,
        1}},
      {"COLOR1 counts graphics one higher",
       dorinfo("COM1", "2400 BAUD", "A", "B", "1", "1", "1"),
       true,
       {1, 2400, false, "A", "B", 3, 1, 1}},
      {"numbers with blanks around them",
       dorinfo("COM1", "2400 BAUD", "A", "B", " 2  ", " 110  ", " 45 "),
       false,
       {1, 2400, false, "A", "B", 3, 110, 45}},
      {"minutes are not capped and may be negative",
       dorinfo("COM1", "2400 BAUD", "A", "B", "1", "1", "500"),
       false,
       {1, 2400, false, "A", "B", 2, 1, 500}},
      {"negative minutes",
       dorinfo("COM1", "2400 BAUD", "A", "B", "1", "1", "-5"),
       false,
       {1, 2400, false, "A", "B", 2, 1, -5}},
      {"security above 65535 stays at 65535",
       dorinfo("COM1", "2400 BAUD", "A", "B", "1", "70000", "1"),
       false,
       {1, 2400, false, "A", "B", 2, 65535, 1}},
      {"the largest numbers a board can write",
       dorinfo("COM1", "2400 BAUD", "A", "B", "$7FFFFFFF", "4294967296", "4294967296"),
       false,
       {1, 2400, false, "A", "B", 255, 65535, 32767}},
      {"numbers that are not numbers",
       dorinfo("COM1", "2400 BAUD", "A", "B", "x", "ten", "1 0"),
       false,
       {1, 2400, false, "A", "B", 1, 0, 0}},
      {"an empty file", "", false, {0, 0, true, "", "", 1, 0, 0}},
      {"a file cut after the speed line",
       "B\r\nS\r\nL\r\nCOM3\r\n14400 BAUD\r\n",
       false,
       {3, 14400, false, "", "", 1, 0, 0}},
      {"lines ended by LF alone",
       "B\nS\nL\nCOM4\n2400 BAUD\n0\njane\nroe\nX\n2\n20\n30\n",
       false,
       {4, 2400, false, "JANE", "ROE", 3, 20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case keeps one case's names and numbers from standing in for lines the
    // next one lacks.
    DoorState state;
    state.local_mode = true;  // what start-up found does not count
    state.dorinfo_color1 = c.color1;
    // The start-up reader turns the colour flag on for this board type. The re-read must not: with
    // the flag off, graphics "2" has to give 3, not 4.
    state.bbs_type = bbs::quick;
    // Node 0 is the value a correction would change, so finding 0 afterwards shows that none took
    // place.
    state.node_number = 0;
    DosTextLines lines(c.text);
    reread_dorinfo_lines(lines, state);
    expect_state(state, c.expected);
    EXPECT_EQ(state.dorinfo_color1, c.color1);  // never set by the re-read
    EXPECT_EQ(state.node_number, 0);            // nor the node corrected
  }
}

}  // namespace
}  // namespace talok
