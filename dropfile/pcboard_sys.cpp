// PCBOARD.SYS: a record of fixed-width fields in two versions. The door only
// reads it, so it opens it for reading only: a board may leave it read-only.
#include <algorithm>
#include <cmath>
#include <string>

#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/mbf.h"
#include "dropfile/readers.h"
#include "platform/dos/dos_files.h"

namespace talok {

namespace {

// Field offsets of the version-12 record.
namespace v12 {
inline constexpr std::size_t speed_first = 10;
inline constexpr std::size_t speed_second = 11;
inline constexpr std::size_t name = 14;
inline constexpr std::size_t name_width = 25;
inline constexpr std::size_t graphics = 57;
// Three four-byte reals lie back to back, in the order a, c, b.
inline constexpr std::size_t time_a = 72;
inline constexpr std::size_t time_c = 76;
inline constexpr std::size_t time_b = 80;
}  // namespace v12

// Field offsets of the version-14/15 record.
namespace v14 {
inline constexpr std::size_t graphics = 11;
inline constexpr std::size_t port_speed = 13;
inline constexpr std::size_t port_speed_width = 5;
inline constexpr std::size_t connect_speed = 18;
inline constexpr std::size_t connect_speed_width = 5;
inline constexpr std::size_t first_name = 25;
inline constexpr std::size_t first_name_width = 15;
inline constexpr std::size_t full_name = 84;
inline constexpr std::size_t full_name_width = 25;
inline constexpr std::size_t minutes_left = 109;
inline constexpr std::size_t port = 125;
inline constexpr std::size_t flags = 127;
inline constexpr uint8_t flag_rip = 1 << 1;
// A value, not an offset: the fixed level decode_pcboard_v14 gives the caller, since none is read
// from the record.
inline constexpr uint16_t security_level = 50;
}  // namespace v14

constexpr char nul = '\0';
constexpr int max_minutes = 255;
constexpr double seconds_per_minute = 60.0;

// Gives exactly width bytes, padding and NULs included, so each caller cleans the text itself.
// Nothing checks the range: offset + width must stay inside the record.
std::string field_text(const PcboardRecord& record, std::size_t offset, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(record.data() + offset), width);
}

double mbf_at(const PcboardRecord& record, std::size_t offset) {
  return mbf_to_real({record[offset], record[offset + 1], record[offset + 2], record[offset + 3]});
}

bool blank_or_nul(char ch) {
  return ch == ' ' || ch == nul;
}

// Padding at either end goes, but a name keeps at least one character.
std::string trim_name(std::string name) {
  while (name.size() > 1 && blank_or_nul(name.front())) name.erase(0, 1);
  while (name.size() > 1 && blank_or_nul(name.back())) name.pop_back();
  // A field of padding alone ends as one padding character, not as an empty text.
  return upcase_str(name);
}

// Judges the speed by its first two characters. The second matters only after a '1': "12" is 1200,
// "19" is 19200, and "14" falls through to 300, as does a first character not listed here.
int32_t v12_baud_rate(uint8_t first, uint8_t second) {
  if (first == '1' && second == '2')
    return 1200;
  if (first == '1' && second == '9')
    return 19200;
  if (first == '2')
    return 2400;
  if (first == '4')
    return 4800;
  if (first == '9')
    return 9600;
  return 300;
}

// The graphics value before the +1 of the stored mode. A character other
// than Y, N or 7 counts as no graphics: plain text reads on any terminal.
uint8_t v14_graphics(const PcboardRecord& record, BbsType bbs_type) {
  // 'Y' gives 2, stored as mode 3, the lowest that read_drop_file counts as ANSI; otherwise 0 is
  // stored as 1.
  uint8_t graphics = record[v14::graphics] == 'Y' ? 2 : 0;
  // The flag is looked at for pcb15 only, and it outranks the character: 4 is stored as mode 5.
  if (bbs_type == bbs::pcb15 && (record[v14::flags] & v14::flag_rip) != 0)
    graphics = 4;
  return graphics;
}

PcboardRecord load_record(std::string_view file_name, std::string_view open_failure) {
  DosRecordFile file;
  if (!file.open_read(door().drop_file_path.str() + std::string(file_name))) {
    door_fatal_error(drop_open_failure(open_failure, file.problem()));
  }
  PcboardRecord record{};
  file.read_record(record);
  file.close();
  return record;
}

PcboardRecord load_pcboard_record() {
  return load_record("PCBOARD.SYS", "Can't read system file PCBOARD.SYS");
}

}  // namespace

int pcb12_minutes_left(const PcboardRecord& pcboard_record) {
  const double a = mbf_at(pcboard_record, v12::time_a);
  const double c = mbf_at(pcboard_record, v12::time_c);
  const double b = mbf_at(pcboard_record, v12::time_b);
  // The same as a + c - b, in seconds: with a = 36000, b = 36600 and c = 3600, 600 are gone from
  // 3600, and 3000 / 60 gives 50 minutes.
  const double minutes = std::round((c - (b - a)) / seconds_per_minute);
  // Clamped while still a double, because converting one outside the range of int is undefined.
  // 20000 seconds round to 333 minutes and give 255; a negative result gives 0.
  return static_cast<int>(std::clamp(minutes, 0.0, static_cast<double>(max_minutes)));
}

// Does not set com_port: the value in the state passed in is kept.
DoorState decode_pcboard_v12(const PcboardRecord& pcboard_record, DoorState state) {
  state.security_level = 0;
  state.local_mode = false;
  std::string name = field_text(pcboard_record, v12::name, v12::name_width);
  // Must come before the split, which knows only the blank: it drops blanks from the last name but
  // would leave NUL padding in it.
  std::replace(name.begin(), name.end(), nul, ' ');
  const FullName caller = split_full_name(name);
  state.baud_rate =
      v12_baud_rate(pcboard_record[v12::speed_first], pcboard_record[v12::speed_second]);
  // 'L' matches no speed above, so a local call carries a baud rate of 300 beside its local flag.
  if (pcboard_record[v12::speed_first] == 'L')
    state.local_mode = true;
  // Compared with the character '0', not a zero byte; a NUL here gives mode 3.
  state.graphics_mode = pcboard_record[v12::graphics] == '0' ? 1 : 3;
  state.time_left_minutes = static_cast<int16_t>(pcb12_minutes_left(pcboard_record));
  state.user_first_name = upcase_str(caller.first);
  state.user_last_name = upcase_str(caller.last);
  return state;
}

DoorState decode_pcboard_v14(const PcboardRecord& record, DoorState state) {
  const std::string first_name = field_text(record, v14::first_name, v14::first_name_width);
  std::string last_name = field_text(record, v14::full_name, v14::full_name_width);
  const std::size_t blank = last_name.find(' ');
  // Cuts only through the first blank, so "Ada van Dyk" leaves "van Dyk" with its inner blank,
  // unlike split_full_name. Text with no blank stays whole as the last name.
  if (blank != std::string::npos)
    last_name.erase(0, blank + 1);

  uint8_t port = text_to_field<uint8_t>(std::string(1, static_cast<char>(record[v14::port])));
  std::string speed_text = field_text(record, v14::port_speed, v14::port_speed_width);
  // On an all-blank field the search gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  speed_text.erase(speed_text.find_last_not_of(' ') + 1);
  int32_t speed = text_to_int(speed_text);
  // "Local" in the connect speed overrides the port speed, and a zero speed then clears the port.
  // A record with speed 19200, port '1' and "Local" is stored as speed 0, port 0. Both steps must
  // precede the assignments to state.
  if (field_text(record, v14::connect_speed, v14::connect_speed_width) == "Local")
    speed = 0;
  if (speed == 0)
    port = 0;

  state.com_port = port;
  state.baud_rate = speed;
  // Low byte first: 0x2C, 0x01 is 44 + 256 = 300 minutes. A high byte of 0x80 or more comes out
  // negative.
  state.time_left_minutes =
      static_cast<int16_t>(record[v14::minutes_left] | record[v14::minutes_left + 1] << 8);
  state.security_level = v14::security_level;
  // Needs bbs_type already set in the state passed in, as it decides whether the flag byte counts.
  state.graphics_mode = static_cast<uint8_t>(v14_graphics(record, state.bbs_type) + 1);
  state.local_mode = speed == 0 || port == 0;
  state.user_first_name = trim_name(first_name);
  state.user_last_name = trim_name(last_name);
  return state;
}

void read_pcboard_v12() {
  // The current record goes in and replaces itself, so fields the decoder leaves alone survive.
  door() = decode_pcboard_v12(load_pcboard_record(), door());
}

// Serves both pcb14 and pcb15; only v14_graphics tells them apart.
void read_pcboard_v14() {
  door() = decode_pcboard_v14(load_record("PCBoard.Sys", "... Unable to open pcboard.sys file..."),
                              door());
}

}  // namespace talok
