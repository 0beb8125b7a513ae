// Fixtures for the drop-file tests: board files as text in either line end,
// the fields a reader must give, and the record of PCBOARD.SYS.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dropfile/decoders.h"
#include "record/door_state.h"

namespace talok::drop_fixtures {

// Boards on DOS end lines with CR LF, boards on Linux with LF alone; a few
// of today's boards write CR alone.
enum class LineEnd { cr_lf, lf, cr };
inline constexpr std::array<LineEnd, 2> both_line_ends{LineEnd::cr_lf, LineEnd::lf};
inline constexpr std::array<LineEnd, 3> every_line_end{LineEnd::cr_lf, LineEnd::lf, LineEnd::cr};
const char* line_end_name(LineEnd end);

// The lines joined, each ended as given.
std::string drop_text(const std::vector<std::string>& lines, LineEnd end);

// A copy of a file's lines with some replaced (numbered from 1; a number past
// the end adds empty lines up to it), then cut to keep_lines when given.
using LineChanges = std::vector<std::pair<int, std::string>>;
std::vector<std::string> with_lines(std::vector<std::string> lines, const LineChanges& changes,
                                    std::optional<int> keep_lines = std::nullopt);

// The drop fields of the door's record; a case names those it expects.
struct DropFields {
  std::optional<std::string> first_name = std::nullopt;
  std::optional<std::string> last_name = std::nullopt;
  std::optional<int> security_level = std::nullopt;
  std::optional<int> time_left_minutes = std::nullopt;
  std::optional<int> com_port = std::nullopt;
  std::optional<int> baud_rate = std::nullopt;
  std::optional<int> node_number = std::nullopt;
  std::optional<bool> local_mode = std::nullopt;
  std::optional<int> graphics_mode = std::nullopt;
  std::optional<bool> ansi_capable = std::nullopt;
  std::optional<std::string> bbs_name = std::nullopt;
  std::optional<std::string> sysop_first_name = std::nullopt;
  std::optional<std::string> sysop_last_name = std::nullopt;
  std::optional<int> lock_baud = std::nullopt;
};
void expect_fields(const DoorState& state, const DropFields& expected);

// A case of a text reader: the board's file with some lines changed (and
// perhaps cut short), and the fields the reader must give for it.
struct LineCase {
  const char* name;
  LineChanges changes;
  DropFields expected;
  std::optional<int> keep_lines = std::nullopt;
};
using TextDecoder = DoorState (*)(std::string, DoorState);
// Runs every case in both line ends, each failure naming its case.
void expect_line_cases(TextDecoder decode, const std::vector<std::string>& base_lines,
                       const std::vector<LineCase>& cases, const DoorState& start = DoorState{});

enum class DropField {
  first_name,
  last_name,
  security_level,
  time_left_minutes,
  com_port,
  baud_rate,
  node_number,
  local_mode,
  graphics_mode,
  ansi_capable,
  dorinfo_color1,
  bbs_name,
  sysop_first_name,
  sysop_last_name,
  lock_baud,
};
// A record whose drop fields all hold values no board file gives here.
DoorState marked_state();
// Every drop field outside `written` still holds its value from `before`,
// and so do the fields no reader touches.
void expect_only_written(const DoorState& before, const DoorState& after,
                         const std::set<DropField>& written);

// Board files as boards write them, one line per element.
std::vector<std::string> door_sys_lines();
std::vector<std::string> chain_txt_lines();
std::vector<std::string> callinfo_bbs_lines();
std::vector<std::string> info_bbs_lines();
std::vector<std::string> sfdoors_dat_lines();
std::vector<std::string> jumper_dat_lines();
std::vector<std::string> tribbs_sys_lines();
// A telnet caller on descriptor 7 at 38400, node 3.
std::vector<std::string> door32_sys_lines();

// PCBOARD.SYS records: fields are placed at their offsets, the rest blank.
void put_text(PcboardRecord& record, std::size_t offset, std::string_view text);
void put_mbf(PcboardRecord& record, std::size_t offset, double value);
void put_int16(PcboardRecord& record, std::size_t offset, int16_t value);
// The MBF single nearest to value (a normal number or zero).
std::array<uint8_t, 4> mbf_bytes(double value);
// A caller on line at 2400 with 45 minutes left.
PcboardRecord pcboard_v12_record();
// A caller on COM2 at 19200 with 30 minutes left, graphics Y.
PcboardRecord pcboard_v14_record();

}  // namespace talok::drop_fixtures
