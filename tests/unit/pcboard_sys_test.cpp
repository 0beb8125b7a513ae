/*
 * Checks the decoders that turn a fixed-layout PCBoard record into the door's fields, for the 12
 * and 14 layouts, and the Microsoft binary floats that hold the times in the older one. The tests
 * start from a sample record, overwrite bytes at fixed offsets and compare what the decoder
 * returns. A starting DoorState goes in with the record: it supplies the BBS type, and it shows
 * which old values the decoder replaces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dropfile/decoders.h"
#include "dropfile/mbf.h"
#include "tests/support/drop_fixtures.h"

namespace talok {
namespace {

using namespace drop_fixtures;

// The bytes hold a 23-bit fraction, low byte first, then the exponent. Bit 7 of the third byte is
// the sign and stands where the leading 1 of the fraction is implied. An exponent of 81h scales by
// 1, and each step above it doubles.
struct MbfCase {
  const char* name;
  std::array<uint8_t, 4> bytes;
  double value;
};

TEST(Mbf, ValuesWithTheirFractionDropped) {
  // 60.0 has exponent 86h, so the scale is 2^5 = 32, and the fraction byte 70h adds 112/128: 1.875
  // * 32 = 60. For -600.0 the byte 96h is the sign bit plus 16h. In the 80h row the fraction with
  // its implied 1 is 0x808080 at scale 1, which is 8421504; bytes taken as signed would give less.
  const MbfCase cases[] = {
      {"1.0", {0x00, 0x00, 0x00, 0x81}, 1.0},
      {"60.0", {0x00, 0x00, 0x70, 0x86}, 60.0},
      {"600.0", {0x00, 0x00, 0x16, 0x8A}, 600.0},
      {"930.0", {0x00, 0x80, 0x68, 0x8A}, 930.0},
      {"-600.0", {0x00, 0x00, 0x96, 0x8A}, -600.0},
      {"0.5 drops to 0", {0x00, 0x00, 0x00, 0x80}, 0.0},
      {"1.5 drops to 1", {0x00, 0x00, 0x40, 0x81}, 1.0},
      {"-1.5 drops towards zero", {0x00, 0x00, 0xC0, 0x81}, -1.0},
      {"exponent 0 is zero whatever the fraction", {0xFF, 0xFF, 0xFF, 0x00}, 0.0},
      {"the largest fraction", {0xFF, 0xFF, 0x7F, 0x81}, 1.0},
      {"a fraction byte of 80h and more does not sign-extend", {0x80, 0x80, 0x00, 0x98}, 8421504.0},
      {"86400 seconds", {0x00, 0xC0, 0x28, 0x91}, 86400.0},
  };
  for (const MbfCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mbf_to_real(c.bytes), c.value);
  }
}

// The minutes tests below build their records with this encoder, so it is held against literal
// bytes and not only against the decoder, where two matching mistakes would cancel out.
TEST(Mbf, TestEncoderAgreesWithKnownBytes) {
  EXPECT_EQ(mbf_bytes(60.0), (std::array<uint8_t, 4>{0x00, 0x00, 0x70, 0x86}));
  EXPECT_EQ(mbf_bytes(930.0), (std::array<uint8_t, 4>{0x00, 0x80, 0x68, 0x8A}));
  EXPECT_EQ(mbf_bytes(-600.0), (std::array<uint8_t, 4>{0x00, 0x00, 0x96, 0x8A}));
  EXPECT_EQ(mbf_to_real(mbf_bytes(600.9)), 600.0);
}

// The three times are in seconds and stand in the order of their places in the record, not of
// their names. The result is (a + c - b) / 60, rounded and held to 0 through 255.
struct MinutesCase {
  const char* name;
  double a;
  double c;
  double b;
  int minutes;
};

TEST(PcboardV12, MinutesLeftRoundedHalfAwayAndHeldTo0Through255) {
  // In the first row 600 + 930 - 900 is 630 seconds, or 10.5 minutes, which rounds to 11. The rows
  // with fractions show that each value is cut before the sum: 600 + 929 - 900 is 629 seconds and
  // gives 10, while the uncut values make 630.5 and would give 11.
  const MinutesCase cases[] = {
      {"630 seconds are 10.5 minutes, rounded up", 600, 930, 900, 11},
      {"900 seconds", 600, 1200, 900, 15},
      {"a negative remainder", 900, 300, 1800, 0},
      {"more than 255 minutes", 0, 20000, 0, 255},
      {"exactly 255 minutes", 0, 15300, 0, 255},
      {"a fraction of B dropped before the subtraction", 600, 930, 900.9, 11},
      {"fractions of A and C dropped before the subtraction", 600.9, 929.6, 900, 10},
      {"629 seconds round down", 600, 929, 900, 10},
      {"-30 seconds round away from zero and are held at 0", 600, 0, 630, 0},
      {"all zero", 0, 0, 0, 0},
      {"huge values", 1e30, 1e30, 0, 255},
  };
  for (const MinutesCase& c : cases) {
    SCOPED_TRACE(c.name);
    PcboardRecord record = pcboard_v12_record();
    put_mbf(record, 72, c.a);
    put_mbf(record, 76, c.c);
    put_mbf(record, 80, c.b);
    EXPECT_EQ(pcb12_minutes_left(record), c.minutes);
    // The whole decoder must agree with the helper called on its own.
    EXPECT_EQ(decode_pcboard_v12(record, DoorState{}).time_left_minutes, c.minutes);
  }
}

struct RecordCase {
  const char* name;
  // Each pair is an offset in the record and the text written there over the sample.
  std::vector<std::pair<std::size_t, std::string>> fields;
  DropFields expected;
};

template <class Decode>
void expect_record_cases(Decode decode, const PcboardRecord& base,
                         const std::vector<RecordCase>& cases, const DoorState& start) {
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row patches its own copy, so no change carries over to the next row.
    PcboardRecord record = base;
    for (const auto& [offset, text] : c.fields) put_text(record, offset, text);
    expect_fields(decode(record, start), c.expected);
  }
}

TEST(PcboardV12, Fields) {
  // These values are the opposite of what the first row expects (level 0, not local), so a decoder
  // that left them alone would fail.
  DoorState start;
  start.security_level = 100;
  start.local_mode = true;
  // The name field is 25 bytes at offset 14. The first word becomes the first name, and the rest
  // is joined without its blanks, so Q PUBLIC gives QPUBLIC; NULs count as blanks. In the
  // 27-character row Y and Z lie past the field and are lost.
  expect_record_cases(decode_pcboard_v12, pcboard_v12_record(),
                      {
                          {"a caller at 2400",
                           {},
                           {.first_name = "JOHN",
                            .last_name = "QPUBLIC",
                            .security_level = 0,
                            .time_left_minutes = 45,
                            .baud_rate = 2400,
                            .local_mode = false,
                            .graphics_mode = 3}},
                          {"a name padded with NULs",
                           {{14, std::string("JOHN Q PUBLIC") + std::string(12, '\0')}},
                           {.first_name = "JOHN", .last_name = "QPUBLIC"}},
                          {"NULs between the words",
                           {{14, std::string("JOHN\0Q\0\0PUBLIC", 14) + std::string(11, '\0')}},
                           {.first_name = "JOHN", .last_name = "QPUBLIC"}},
                          {"a lower-case name",
                           {{14, "john public  "}},
                           {.first_name = "JOHN", .last_name = "PUBLIC"}},
                          {"the name ends at its 25th byte",
                           {{14, "ABCDEFGHIJ KLMNOPQRSTUVWXYZ"}},
                           {.first_name = "ABCDEFGHIJ", .last_name = "KLMNOPQRSTUVWX"}},
                          {"graphics 0", {{57, "0"}}, {.graphics_mode = 1}},
                          {"graphics -", {{57, "-"}}, {.graphics_mode = 3}},
                      },
                      start);
}

// The speed field has four characters, so 19200 is stored as 1920 and 14400 as 1440. Text that
// matches no row gives 300 baud, and only Loca, in exactly that case, sets local mode.
TEST(PcboardV12, SpeedTable) {
  expect_record_cases(
      decode_pcboard_v12, pcboard_v12_record(),
      {
          {"1200", {{10, "1200"}}, {.baud_rate = 1200, .local_mode = false}},
          {"19200", {{10, "1920"}}, {.baud_rate = 19200, .local_mode = false}},
          {"2400", {{10, "2400"}}, {.baud_rate = 2400, .local_mode = false}},
          {"4800", {{10, "4800"}}, {.baud_rate = 4800, .local_mode = false}},
          {"9600", {{10, "9600"}}, {.baud_rate = 9600, .local_mode = false}},
          {"14400 matches no row", {{10, "1440"}}, {.baud_rate = 300, .local_mode = false}},
          {"Local", {{10, "Loca"}}, {.baud_rate = 300, .local_mode = true}},
          {"blanks", {{10, "    "}}, {.baud_rate = 300, .local_mode = false}},
          {"a lower-case l is not local", {{10, "loca"}}, {.baud_rate = 300, .local_mode = false}},
      },
      DoorState{});
}

// In this layout the first name has a field of its own, and the last name is what follows the
// first blank of the full name. Blanks inside it stay, so the same caller is Q PUBLIC here and
// QPUBLIC in version 12. A name that would be left empty becomes one blank.
TEST(PcboardV14, Fields) {
  DoorState pcb14;
  pcb14.bbs_type = bbs::pcb14;
  // Two things make the caller local, with different effects on the speed. A connect speed of
  // Local, or a port speed that is no number, clears both port and speed; a port digit of 0 clears
  // only the port and leaves 19200. For graphics only a capital Y gives mode 3.
  expect_record_cases(
      decode_pcboard_v14, pcboard_v14_record(),
      {
          {"a caller on COM2 at 19200",
           {},
           {.first_name = "JOHN",
            .last_name = "Q PUBLIC",
            .security_level = 50,
            .time_left_minutes = 30,
            .com_port = 2,
            .baud_rate = 19200,
            .local_mode = false,
            .graphics_mode = 3}},
          {"a full name of one word padded with blanks",
           {{84, "SMITH" + std::string(20, ' ')}},
           {.last_name = " "}},
          {"a full name without a blank is the last name",
           {{84, "ABCDEFGHIJKLMNOPQRSTUVWXY"}},
           {.last_name = "ABCDEFGHIJKLMNOPQRSTUVWXY"}},
          {"names padded with NULs and blanks",
           {{25, std::string(" mary\0\0 ", 8) + std::string(7, '\0')},
            {84, std::string("Mary Ann  Smith", 15) + std::string(10, '\0')}},
           {.first_name = "MARY", .last_name = "ANN  SMITH"}},
          {"a first name of blanks becomes one blank",
           {{25, std::string(15, ' ')}},
           {.first_name = " "}},
          {"Local connect speed: no caller whatever the port",
           {{18, "Local"}, {125, "2"}},
           {.com_port = 0, .baud_rate = 0, .local_mode = true}},
          {"LOCAL in capitals is a speed that is no number",
           {{18, "LOCAL"}},
           {.com_port = 2, .baud_rate = 19200, .local_mode = false}},
          {"a port speed with a NUL after it is no number",
           {{13, std::string("2400\0", 5)}},
           {.com_port = 0, .baud_rate = 0, .local_mode = true}},
          {"a port speed padded with blanks", {{13, "2400 "}}, {.com_port = 2, .baud_rate = 2400}},
          {"a port speed of 0 clears the port",
           {{13, "0    "}},
           {.com_port = 0, .local_mode = true}},
          {"port 0 is local",
           {{125, "0"}},
           {.com_port = 0, .baud_rate = 19200, .local_mode = true}},
          {"a port that is no digit", {{125, "X"}}, {.com_port = 0, .local_mode = true}},
          {"graphics N", {{11, "N"}}, {.graphics_mode = 1}},
          {"graphics 7", {{11, "7"}}, {.graphics_mode = 1}},
          {"graphics y in lower case", {{11, "y"}}, {.graphics_mode = 1}},
          {"graphics of another character", {{11, "R"}}, {.graphics_mode = 1}},
      },
      pcb14);
}

TEST(PcboardV14, MinutesAreSigned16Bit) {
  // Nothing is held to a range here, unlike version 12: -5 and both ends of the 16-bit range must
  // come through unchanged.
  const int16_t values[] = {0, 30, 255, 1000, -5, INT16_MAX, INT16_MIN};
  for (const int16_t minutes : values) {
    SCOPED_TRACE(minutes);
    PcboardRecord record = pcboard_v14_record();
    put_int16(record, 109, minutes);
    EXPECT_EQ(decode_pcboard_v14(record, DoorState{}).time_left_minutes, minutes);
  }
}

struct RipCase {
  const char* name;
  BbsType bbs_type;
  char graphics;
  uint8_t flags;
  int graphics_mode;
};

TEST(PcboardV14, RipFlagForPcb15Only) {
  // The flag is bit 1 of the byte at offset 127. 0xFD has every bit but that one and leaves mode 1
  // for N, while 0xFF gives mode 5 even with a graphics character of 7.
  const RipCase cases[] = {
      {"PCB14 ignores the RIP flag", bbs::pcb14, 'Y', 0x02, 3},
      {"PCB15 honours it", bbs::pcb15, 'Y', 0x02, 5},
      {"PCB15 honours it over N", bbs::pcb15, 'N', 0x02, 5},
      {"PCB15 without the flag", bbs::pcb15, 'Y', 0x00, 3},
      {"PCB15 with other bits only", bbs::pcb15, 'N', 0xFD, 1},
      {"PCB15 with every bit", bbs::pcb15, '7', 0xFF, 5},
  };
  for (const RipCase& c : cases) {
    SCOPED_TRACE(c.name);
    PcboardRecord record = pcboard_v14_record();
    record[11] = static_cast<uint8_t>(c.graphics);
    record[127] = c.flags;
    DoorState start;
    // The record does not say which PCBoard wrote it, so the decoder takes that from the starting
    // state.
    start.bbs_type = c.bbs_type;
    EXPECT_EQ(decode_pcboard_v14(record, start).graphics_mode, c.graphics_mode);
  }
}

}  // namespace
}  // namespace talok
