// Every number the door takes from outside (a drop file, the control file,
// the command line) goes into its field held within the field's range: the
// same boundary texts through every reader, keyword and switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/port.h"
#include "config/control_file.h"
#include "config/control_lines.h"
#include "dropfile/decoders.h"
#include "dropfile/dorinfo.h"
#include "platform/dos/dos_files.h"
#include "tests/support/drop_fixtures.h"

namespace talok {
namespace {

using namespace drop_fixtures;

// A text and what each width of field holds for it.
struct Boundary {
  // The text is put into the line, keyword or switch as it stands, sign and "$" included.
  std::string text;
  // Values outside a field's range go to its nearest end and do not wrap: 256 gives 255 and not 0,
  // and -1 gives 0 and not 255.
  uint8_t as_8_bits;
  uint16_t as_16_bits;
  // The signed widths keep small negative numbers, so "-1" stays -1 here while the unsigned ones
  // hold 0.
  int16_t as_signed_16_bits;
  int32_t as_32_bits;
};

// The texts lie on both sides of the limits. 65536 and 4294967296 have only zeros in their low 16
// and 32 bits, so cutting them off would give 0 instead of the top value. "$80000000" is
// hexadecimal and must count as positive. The 200 nines go beyond 64 bits too. "12x" is no number
// and gives 0, not 12.
std::vector<Boundary> boundaries() {
  return {
      {"0", 0, 0, 0, 0},
      {"-1", 0, 0, -1, -1},
      {"255", 255, 255, 255, 255},
      {"256", 255, 256, 256, 256},
      {"32768", 255, 32768, 32767, 32768},
      {"-32769", 0, 0, -32768, -32769},
      {"65536", 255, 65535, 32767, 65536},
      {"$7FFFFFFF", 255, 65535, 32767, INT32_MAX},
      {"$80000000", 255, 65535, 32767, INT32_MAX},
      {"2147483648", 255, 65535, 32767, INT32_MAX},
      {"4294967296", 255, 65535, 32767, INT32_MAX},
      {"99999999999", 255, 65535, 32767, INT32_MAX},
      {std::string(200, '9'), 255, 65535, 32767, INT32_MAX},
      {"-99999999999", 0, 0, -32768, INT32_MIN},
      {"12x", 0, 0, 0, 0},
  };
}

// The fields a drop file's number lands in.
enum class Field { port, speed, speed_and_lock, security, minutes, seconds_left, node };

// Sets nothing but the field or fields under test, in the width that field has.
DropFields expected_fields(Field field, const Boundary& b) {
  switch (field) {
    case Field::port:
      return {.com_port = b.as_8_bits};
    case Field::speed:
      return {.baud_rate = b.as_32_bits};
    case Field::speed_and_lock:
      return {.baud_rate = b.as_32_bits, .lock_baud = b.as_32_bits};
    case Field::security:
      return {.security_level = b.as_16_bits};
    case Field::minutes:
      return {.time_left_minutes = b.as_signed_16_bits};
    case Field::seconds_left:
      // The seconds are held to 16 bits first and divided afterwards: 65536 becomes 65535, which
      // gives 1092 minutes. 255 gives 4, and a negative number gives 0.
      return {.time_left_minutes = b.as_16_bits / 60};
    case Field::node:
      return {.node_number = b.as_8_bits};
  }
  // No listed field gets here. The return is for the compiler, which can't rule out other values
  // of the enum.
  return {};
}

// DORINFO through the same conversions as the reader and the re-read.
DoorState decode_dorinfo(std::string text, DoorState state) {
  // Parsing and applying are two steps in the door. Joined here, they have the signature of the
  // other text decoders and fit into the same table.
  DosTextLines lines(text);
  apply_dorinfo(parse_dorinfo(lines, false), state);
  return state;
}

std::vector<std::string> dorinfo_lines() {
  return {"THE LANTERN ROOM", "MIRA", "OKONKWO", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "DOE",
          "SPRINGFIELD",      "2",    "100",     "30"};
}

std::string as_is(std::string_view text) {
  return std::string(text);
}
// DORINFO's speed is what stands before " BAUD".
std::string speed_line(std::string_view text) {
  return std::string(text) + " BAUD,N,8,1";
}
// DOOR.SYS's port loses "COM" and the character after the port's first digit.
std::string door_sys_port_line(std::string_view text) {
  // "255" becomes "COM2:55", from which the decoder gets 255 again once "COM" and the colon are
  // gone. Putting the colon at the end would not do, as the decoder drops the character at a fixed
  // place.
  if (text.empty())
    return "COM";
  return "COM" + std::string(text.substr(0, 1)) + ":" + std::string(text.substr(1));
}
// CHAIN.TXT's seconds may carry two decimals.
std::string seconds_line(std::string_view text) {
  // "65536.00" must give the same minutes as "65536".
  return std::string(text) + ".00";
}

// line counts from 1 within base_lines. line_of turns a boundary text into the form that line has
// in the file, and a site whose line is the bare number leaves it out.
struct Site {
  const char* name;
  TextDecoder decode;
  std::vector<std::string> (*base_lines)();
  int line;
  Field field;
  std::string (*line_of)(std::string_view) = as_is;
};

TEST(FieldNumbers, EveryDropFileNumberIsHeldWithinItsField) {
  // A format appears once for each number it takes. The width follows from the field and not from
  // the format, so the same Field always expects the same values.
  const Site sites[] = {
      {"DORINFO speed", decode_dorinfo, dorinfo_lines, 5, Field::speed, speed_line},
      {"DORINFO security", decode_dorinfo, dorinfo_lines, 11, Field::security},
      {"DORINFO minutes", decode_dorinfo, dorinfo_lines, 12, Field::minutes},
      {"DOOR.SYS port", decode_door_sys, door_sys_lines, 1, Field::port, door_sys_port_line},
      {"DOOR.SYS speed", decode_door_sys, door_sys_lines, 5, Field::speed},
      {"DOOR.SYS security", decode_door_sys, door_sys_lines, 15, Field::security},
      {"DOOR.SYS minutes", decode_door_sys, door_sys_lines, 19, Field::minutes},
      {"CHAIN.TXT security", decode_chain_txt, chain_txt_lines, 11, Field::security},
      {"CHAIN.TXT seconds", decode_chain_txt, chain_txt_lines, 16, Field::seconds_left},
      {"CHAIN.TXT seconds with decimals", decode_chain_txt, chain_txt_lines, 16,
       Field::seconds_left, seconds_line},
      {"CHAIN.TXT speed", decode_chain_txt, chain_txt_lines, 20, Field::speed},
      {"CHAIN.TXT port", decode_chain_txt, chain_txt_lines, 21, Field::port},
      {"CALLINFO.BBS security", decode_callinfo_bbs, callinfo_bbs_lines, 4, Field::security},
      {"CALLINFO.BBS minutes", decode_callinfo_bbs, callinfo_bbs_lines, 5, Field::minutes},
      {"CALLINFO.BBS speed", decode_callinfo_bbs, callinfo_bbs_lines, 31, Field::speed},
      {"INFO.BBS speed", decode_info_bbs, info_bbs_lines, 2, Field::speed},
      {"INFO.BBS port", decode_info_bbs, info_bbs_lines, 3, Field::port},
      {"INFO.BBS security", decode_info_bbs, info_bbs_lines, 4, Field::security},
      {"INFO.BBS minutes", decode_info_bbs, info_bbs_lines, 7, Field::minutes},
      {"SFDOORS.DAT speed", decode_sfdoors_dat, sfdoors_dat_lines, 5, Field::speed},
      {"SFDOORS.DAT port", decode_sfdoors_dat, sfdoors_dat_lines, 6, Field::port},
      {"SFDOORS.DAT minutes", decode_sfdoors_dat, sfdoors_dat_lines, 7, Field::minutes},
      {"SFDOORS.DAT security", decode_sfdoors_dat, sfdoors_dat_lines, 11, Field::security},
      {"JUMPER.DAT minutes", decode_jumper_dat, jumper_dat_lines, 8, Field::minutes},
      {"JUMPER.DAT port", decode_jumper_dat, jumper_dat_lines, 9, Field::port},
      {"JUMPER.DAT speed", decode_jumper_dat, jumper_dat_lines, 10, Field::speed},
      {"TRIBBS.SYS minutes", decode_tribbs_sys, tribbs_sys_lines, 7, Field::minutes},
      // The reader refuses a node outside 0 to 255 before it decodes.
      {"TRIBBS.SYS node", decode_tribbs_sys, tribbs_sys_lines, 11, Field::node},
      {"TRIBBS.SYS port", decode_tribbs_sys, tribbs_sys_lines, 12, Field::port},
      {"TRIBBS.SYS locked speed", decode_tribbs_sys, tribbs_sys_lines, 14, Field::speed_and_lock},
  };
  for (const Site& site : sites) {
    std::vector<LineCase> cases;
    std::vector<std::string> names;
    // The cases keep pointers into these strings. If the vector grew, it would move the strings
    // and leave the earlier pointers dangling, so room for all of them is made first.
    names.reserve(boundaries().size());
    for (const Boundary& b : boundaries()) {
      // Cut to 20 characters, which keeps the 200 nines out of the messages.
      names.push_back(std::string(site.name) + " " + b.text.substr(0, 20));
      cases.push_back({names.back().c_str(),
                       {{site.line, site.line_of(b.text)}},
                       expected_fields(site.field, b)});
    }
    expect_line_cases(site.decode, site.base_lines(), cases);
  }
}

// DOOR32.SYS writes no speed for a socket: 0 and below give the fastest
// speed the port can be set to, and the rest is held as every speed is.
TEST(FieldNumbers, Door32NumbersAreHeldWithinTheirFields) {
  for (const Boundary& b : boundaries()) {
    SCOPED_TRACE(b.text.substr(0, 20));
    for (int line : {3, 8, 9, 11}) {
      const std::string text =
          drop_text(with_lines(door32_sys_lines(), {{line, b.text}}), LineEnd::cr_lf);
      const Door32Sys decoded = decode_door32_sys(text, DoorState{}, Door32Node::from_file);
      switch (line) {
        case 3:
          // "0", "-1" and "12x" all give 115200, the last because it reads as 0. "255" stays 255.
          EXPECT_EQ(decoded.state.baud_rate, b.as_32_bits > 0 ? b.as_32_bits : 115200);
          break;
        case 8:
          EXPECT_EQ(decoded.state.security_level, b.as_16_bits);
          break;
        case 9:
          EXPECT_EQ(decoded.state.time_left_minutes, b.as_signed_16_bits);
          break;
        default:
          EXPECT_EQ(decoded.state.node_number, b.as_8_bits);
      }
    }
  }
}

// The door's fields together with how the lines were taken, so that a test can tell a refused line
// from a wrong value.
struct Settings {
  DoorState door;
  ControlLineResult result;
};

Settings apply_control_text(const std::string& text) {
  Settings settings{DoorState{}, ControlLineResult::applied};
  // The defaults come first, so the lines of the text overwrite them as in a control file.
  set_control_defaults(settings.door);
  ConfigState config;
  DosTextLines lines(text);
  settings.result = apply_control_lines(lines, {settings.door, config});
  return settings;
}

TEST(FieldNumbers, EveryControlFileNumberIsHeldWithinItsField) {
  for (const Boundary& b : boundaries()) {
    SCOPED_TRACE(b.text.substr(0, 20));
    // A value word keeps 80 characters; the 200 nines still exceed every field.
    const Settings s = apply_control_text(
        "MAXTIME " + b.text + "\r\nSTATFORE " + b.text + "\r\nSTATBACK " + b.text + "\r\nCOMPORT " +
        b.text + "\r\nLOCKBAUD " + b.text + "\r\nPORT2 2F8 " + b.text + "\r\n");
    // Stops the test if the lines were refused, since the fields below would then say nothing
    // about the numbers.
    ASSERT_EQ(s.result, ControlLineResult::applied);
    EXPECT_EQ(s.door.max_time_minutes, b.as_16_bits) << "MAXTIME";
    EXPECT_EQ(s.door.status_fg, b.as_8_bits) << "STATFORE";
    EXPECT_EQ(s.door.status_bg, b.as_8_bits) << "STATBACK";
    EXPECT_EQ(s.door.com_port, b.as_8_bits) << "COMPORT";
    EXPECT_EQ(s.door.lock_baud, b.as_32_bits) << "LOCKBAUD";
    // The last word of the PORT2 line is the IRQ. The word before it is the base, which has a test
    // of its own.
    EXPECT_EQ(s.door.port_irq[2], b.as_8_bits) << "PORT2's IRQ";
  }
}

TEST(FieldNumbers, APortBaseIsHeldWithinSixteenBits) {
  struct Case {
    const char* word;
    uint16_t base;
  };
  // The words are hexadecimal without a "$". "10000" is 65536, one above the top, and its low 16
  // bits are 0. "80000000" and "FFFFFFFF" would be negative as signed 32-bit numbers, and
  // "100000000" would be 0 if cut to 32 bits. All of them must give FFFF.
  const Case cases[] = {
      {"FFFF", 0xFFFF},
      {"10000", 0xFFFF},
      {"7FFFFFFF", 0xFFFF},
      {"80000000", 0xFFFF},
      {"FFFFFFFF", 0xFFFF},
      {"100000000", 0xFFFF},
      {"FFFFFFFFFFFFFFFFFFFFFFFF", 0xFFFF},
      {"-1", 0},  // "$-1" is no number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // The 4 is the IRQ, there to complete the line. PORT3 writes to index 3 of the array.
    EXPECT_EQ(apply_control_text(std::string("PORT3 ") + c.word + " 4\r\n").door.port_base[3],
              c.base);
  }
}

TEST(FieldNumbers, EverySwitchNumberIsHeldWithinItsField) {
  for (const Boundary& b : boundaries()) {
    SCOPED_TRACE(b.text.substr(0, 20));
    DoorState state;
    // The number follows the letter with nothing between them, so "-1" is given as "/B-1".
    set_command_line({"/B" + b.text, "/C" + b.text});
    parse_command_line(state);
    EXPECT_EQ(state.lock_baud, b.as_32_bits) << "/B";
    EXPECT_EQ(state.com_port, b.as_8_bits) << "/C";
  }
  // The command line belongs to the process and not to this test, so it is emptied for the tests
  // that come after.
  set_command_line({});
}

}  // namespace
}  // namespace talok
