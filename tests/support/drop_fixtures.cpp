/*
 * Builds sample drop files and checks what a decoder makes of them. Text formats start as a list
 * of lines, which with_lines alters for a case and drop_text joins into bytes; expect_line_cases
 * runs the decoder on the result and passes the state to expect_fields. The PCBoard formats are
 * fixed records of bytes, filled at given offsets by the put functions. expect_only_written does
 * the opposite check, comparing the states before and after for fields that should have stayed the
 * same.
 */
#include "tests/support/drop_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talok::drop_fixtures {

const char* line_end_name(LineEnd end) {
  switch (end) {
    case LineEnd::cr_lf:
      return "CR LF";
    case LineEnd::lf:
      return "LF";
    case LineEnd::cr:
      return "CR";
  }
  return "?";
}

std::string drop_text(const std::vector<std::string>& lines, LineEnd end) {
  const char* ending = end == LineEnd::cr_lf ? "\r\n" : end == LineEnd::lf ? "\n" : "\r";
  std::string text;
  // The last line gets an ending too, and an empty list gives an empty text.
  for (const std::string& line : lines) text += line + ending;
  return text;
}

std::vector<std::string> with_lines(std::vector<std::string> lines, const LineChanges& changes,
                                    std::optional<int> keep_lines) {
  for (const auto& [number, text] : changes) {
    if (static_cast<int>(lines.size()) < number)
      lines.resize(number);
    lines[number - 1] = text;
  }
  // The cut comes after the changes, so a change beyond keep_lines is lost. A list that is already
  // shorter is not lengthened.
  if (keep_lines && static_cast<int>(lines.size()) > *keep_lines)
    lines.resize(*keep_lines);
  return lines;
}

namespace {

template <class Actual, class Expected>
void expect_field(const char* field, const Actual& actual,
                  const std::optional<Expected>& expected) {
  // An expectation without a value means the field is not checked, so a case need name only the
  // fields it is about.
  if (expected) {
    EXPECT_EQ(actual, *expected) << field;
  }
}

template <class Value>
void expect_kept(const char* field, bool kept, const Value& before, const Value& after) {
  if (kept) {
    EXPECT_EQ(after, before) << field << " was changed";
  }
}

}  // namespace

void expect_fields(const DoorState& state, const DropFields& expected) {
  expect_field("user_first_name", state.user_first_name.str(), expected.first_name);
  expect_field("user_last_name", state.user_last_name.str(), expected.last_name);
  expect_field("security_level", static_cast<int>(state.security_level), expected.security_level);
  expect_field("time_left_minutes", static_cast<int>(state.time_left_minutes),
               expected.time_left_minutes);
  expect_field("com_port", static_cast<int>(state.com_port), expected.com_port);
  expect_field("baud_rate", static_cast<int>(state.baud_rate), expected.baud_rate);
  expect_field("node_number", static_cast<int>(state.node_number), expected.node_number);
  expect_field("local_mode", state.local_mode, expected.local_mode);
  expect_field("graphics_mode", static_cast<int>(state.graphics_mode), expected.graphics_mode);
  expect_field("ansi_capable", state.ansi_capable, expected.ansi_capable);
  expect_field("bbs_name", state.bbs_name.str(), expected.bbs_name);
  expect_field("sysop_first_name", state.sysop_first_name.str(), expected.sysop_first_name);
  expect_field("sysop_last_name", state.sysop_last_name.str(), expected.sysop_last_name);
  expect_field("lock_baud", static_cast<int>(state.lock_baud), expected.lock_baud);
}

void expect_line_cases(TextDecoder decode, const std::vector<std::string>& base_lines,
                       const std::vector<LineCase>& cases, const DoorState& start) {
  for (const LineCase& line_case : cases) {
    // Every case is decoded once for each line ending, each time from the same start state, so
    // results do not build up from one run to the next. The trace names the case and the ending in
    // a failure message.
    for (const LineEnd end : both_line_ends) {
      SCOPED_TRACE(std::string(line_case.name) + " (" + line_end_name(end) + ")");
      const auto lines = with_lines(base_lines, line_case.changes, line_case.keep_lines);
      expect_fields(decode(drop_text(lines, end), start), line_case.expected);
    }
  }
}

// Each value set here differs from the default in DoorState, so a field that a decoder merely
// resets to its default shows up as changed. Keep that true when adding a field. bbs_type is left
// at its default.
DoorState marked_state() {
  DoorState state;
  state.user_first_name = "MARKED";
  state.user_last_name = "CALLER";
  state.security_level = 4321;
  state.time_left_minutes = 321;
  state.com_port = 77;
  state.baud_rate = 123456;
  state.node_number = 42;
  state.local_mode = true;
  state.graphics_mode = 9;
  state.ansi_capable = true;
  state.dorinfo_color1 = true;
  state.bbs_name = "Marked Board";
  state.sysop_first_name = "Marked";
  state.sysop_last_name = "Sysop";
  state.lock_baud = 654321;
  state.max_time_minutes = 77;
  state.drop_file_path = "C:\\MARKED\\";
  return state;
}

void expect_only_written(const DoorState& before, const DoorState& after,
                         const std::set<DropField>& written) {
  // A field listed in written is not compared at all: listing it permits a change but does not
  // demand one.
  const auto kept = [&](DropField field) { return written.count(field) == 0; };
  expect_kept("user_first_name", kept(DropField::first_name), before.user_first_name.str(),
              after.user_first_name.str());
  expect_kept("user_last_name", kept(DropField::last_name), before.user_last_name.str(),
              after.user_last_name.str());
  expect_kept("security_level", kept(DropField::security_level), before.security_level,
              after.security_level);
  expect_kept("time_left_minutes", kept(DropField::time_left_minutes), before.time_left_minutes,
              after.time_left_minutes);
  expect_kept("com_port", kept(DropField::com_port), before.com_port, after.com_port);
  expect_kept("baud_rate", kept(DropField::baud_rate), before.baud_rate, after.baud_rate);
  expect_kept("node_number", kept(DropField::node_number), before.node_number, after.node_number);
  expect_kept("local_mode", kept(DropField::local_mode), before.local_mode, after.local_mode);
  expect_kept("graphics_mode", kept(DropField::graphics_mode), before.graphics_mode,
              after.graphics_mode);
  expect_kept("ansi_capable", kept(DropField::ansi_capable), before.ansi_capable,
              after.ansi_capable);
  expect_kept("dorinfo_color1", kept(DropField::dorinfo_color1), before.dorinfo_color1,
              after.dorinfo_color1);
  expect_kept("bbs_name", kept(DropField::bbs_name), before.bbs_name.str(), after.bbs_name.str());
  expect_kept("sysop_first_name", kept(DropField::sysop_first_name), before.sysop_first_name.str(),
              after.sysop_first_name.str());
  expect_kept("sysop_last_name", kept(DropField::sysop_last_name), before.sysop_last_name.str(),
              after.sysop_last_name.str());
  expect_kept("lock_baud", kept(DropField::lock_baud), before.lock_baud, after.lock_baud);
  // These last three are compared whatever written says, since the constant true marks them as
  // kept.
  expect_kept("max_time_minutes", true, before.max_time_minutes, after.max_time_minutes);
  expect_kept("drop_file_path", true, before.drop_file_path.str(), after.drop_file_path.str());
  expect_kept("bbs_type", true, before.bbs_type, after.bbs_type);
}

std::vector<std::string> door_sys_lines() {
  return {"COM2:",
          "19200",
          "8",
          "1",
          "19200",
          "Y",
          "Y",
          "Y",
          "Y",
          "John Q Public",
          "Springfield, IL",
          "555-1234",
          "555-5678",
          "SECRET",
          "100",
          "12",
          "01/15/94",
          "2700",
          "45",
          "GR",
          "23",
          "Y",
          "1,2,3",
          "1",
          "12/31/99",
          "5",
          "Y",
          "0",
          "0",
          "0",
          "0",
          "0",
          "01/15/94",
          "10:30",
          "10:30"};
}

std::vector<std::string> chain_txt_lines() {
  return {"1",
          "John Q Public",
          "John Public",
          "",
          "25",
          "M",
          "1000.00",
          "01/15/94",
          "80",
          "25",
          "100",
          "0",
          "1",
          "1",
          "1",
          "2820.00",
          "C:\\BBS\\GFILES\\",
          "C:\\BBS\\DATA\\",
          "NODE1.LOG",
          "19200",
          "2",
          "Talok Test Board",
          "Jane Sysop",
          "0",
          "0",
          "0",
          "0",
          "0",
          "8N1",
          "19200",
          "1"};
}

std::vector<std::string> callinfo_bbs_lines() {
  std::vector<std::string> lines{"John Public", "3",      "Springfield", "100", "45",
                                 "COLOR",       "SECRET", "1",           "60",  "Y"};
  lines.resize(27, "0");
  lines.insert(lines.end(), {"REMOTE", "COM2", "10:30", "19200", "8N1", "Y"});
  return lines;
}

std::vector<std::string> info_bbs_lines() {
  return {"John Smith", "38400", "1", "100", "FALSE", "Springfield", "45", "TRUE", "1", "extra"};
}

std::vector<std::string> sfdoors_dat_lines() {
  return {"1",     "John Smith", "SECRET", "Springfield", "19200", "2", "45",
          "FALSE", "FALSE",      "TRUE",   "100",         "0",     "0"};
}

// The caller's and the sysop's names take two lines each here, whereas the other text samples give
// a full name on one line.
std::vector<std::string> jumper_dat_lines() {
  return {"Talok Test Board",
          "Jane",
          "Sysop",
          "1",
          "John",
          "Smith",
          "SECRET",
          "45",
          "2",
          "19200",
          "0",
          "0",
          "8",
          "N",
          "TRUE",
          "TRUE",
          "0"};
}

std::vector<std::string> tribbs_sys_lines() {
  return {"1", "John Smith", "SECRET",   "100",         "Y",
          "Y", "45",         "555-1234", "Springfield", "IL",
          "3", "2",          "2400",     "19200",       "Talok Test Board"};
}

std::vector<std::string> door32_sys_lines() {
  return {"2",  "7", "38400", "Talok Test Board 3.1", "42", "John Q Public", "jqp", "100",
          "45", "1", "3"};
}

void put_text(PcboardRecord& record, std::size_t offset, std::string_view text) {
  // Writes just the characters, with no terminator or padding, so the bytes after them keep what
  // the record was filled with. The offset counts from 0, and the text must fit in the record.
  for (std::size_t i = 0; i < text.size(); ++i) record[offset + i] = static_cast<uint8_t>(text[i]);
}

// Encodes a number as a four-byte Microsoft Binary Format single: mantissa with its low byte
// first, the sign in the top bit of the third byte, then the exponent plus 128. For 3600, frexp
// gives 0.87890625 and 12; the mantissa is 0.7578125 * 2^23 = 0x610000, so the bytes are 00 00 61
// 8C.
std::array<uint8_t, 4> mbf_bytes(double value) {
  // Zero has no leading one bit to leave out, so it needs its own form; an exponent byte of 0
  // stands for it.
  if (value == 0.0)
    return {0, 0, 0, 0};
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);  // 0.5 <= fraction < 1
  // Doubling brings the fraction into the range from 1 up to 2, and the leading 1 is subtracted
  // because the format implies it.
  auto mantissa = static_cast<uint32_t>(std::lround((fraction * 2 - 1) * (1 << 23)));
  // Rounding can carry a fraction just below 1 up to 2^23, which does not fit in 23 bits. The
  // value is then the next power of two: mantissa 0 and an exponent one higher.
  if (mantissa == (1u << 23)) {
    mantissa = 0;
    ++exponent;
  }
  const uint8_t sign = value < 0 ? 0x80 : 0;
  return {static_cast<uint8_t>(mantissa & 0xFF), static_cast<uint8_t>(mantissa >> 8 & 0xFF),
          static_cast<uint8_t>((mantissa >> 16 & 0x7F) | sign),
          static_cast<uint8_t>(exponent + 128)};
}

void put_mbf(PcboardRecord& record, std::size_t offset, double value) {
  const auto bytes = mbf_bytes(value);
  for (std::size_t i = 0; i < bytes.size(); ++i) record[offset + i] = bytes[i];
}

void put_int16(PcboardRecord& record, std::size_t offset, int16_t value) {
  // Going through the unsigned type gives the two's complement bits, stored low byte first: -2
  // becomes FE FF.
  const auto bits = static_cast<uint16_t>(value);
  record[offset] = static_cast<uint8_t>(bits & 0xFF);
  record[offset + 1] = static_cast<uint8_t>(bits >> 8);
}

PcboardRecord pcboard_v12_record() {
  PcboardRecord record;
  // Bytes that are not set below stay spaces, so untouched text fields read as blank.
  record.fill(' ');
  // The four digits fill bytes 10 to 13, right up against the name at 14, so fields must be cut by
  // width and not by a separator.
  put_text(record, 10, "2400");
  put_text(record, 14, "JOHN Q PUBLIC");
  put_text(record, 57, "1");
  // 3600 - (36900 - 36000) seconds are 45 minutes.
  put_mbf(record, 72, 36000);
  put_mbf(record, 76, 3600);
  // The three numbers lie back to back, four bytes each, from 72 to 83.
  put_mbf(record, 80, 36900);
  return record;
}

PcboardRecord pcboard_v14_record() {
  PcboardRecord record;
  record.fill(' ');
  put_text(record, 11, "Y");
  // The two rates touch as well: bytes 13 to 17, then 18 to 22.
  put_text(record, 13, "19200");
  put_text(record, 18, "14400");
  put_text(record, 25, "JOHN");
  put_text(record, 40, "SECRET");
  put_text(record, 84, "John Q Public");
  // A binary number in bytes 109 and 110, among fields that are mostly text.
  put_int16(record, 109, 30);
  put_text(record, 125, "2");
  // Without this the byte would keep the fill's space, which reads as 32 and not as 0.
  record[127] = 0;
  return record;
}

}  // namespace talok::drop_fixtures
