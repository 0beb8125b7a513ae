// The drop-file layouts as pure functions: each takes the file's text (or
// PCBOARD.SYS's first record) and the door's record as it stands, and gives
// the record with the fields that board's file sets. The readers around them
// only open the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "record/door_state.h"

namespace talok {

DoorState decode_door_sys(std::string text, DoorState state);
DoorState decode_chain_txt(std::string text, DoorState state);
DoorState decode_callinfo_bbs(std::string text, DoorState state);
DoorState decode_info_bbs(std::string text, DoorState state);
DoorState decode_sfdoors_dat(std::string text, DoorState state);
DoorState decode_jumper_dat(std::string text, DoorState state);
DoorState decode_tribbs_sys(std::string text, DoorState state);

// DOOR32.SYS names the caller's line itself: the descriptor on its line 2,
// which the reader checks before the door uses it, and the node on line 11,
// used only when the command line gave no /N.
enum class Door32Node { from_file, from_command_line };
struct Door32Sys {
  DoorState state;
  int32_t comm_handle = -1;
};
Door32Sys decode_door32_sys(std::string text, DoorState state, Door32Node node);

// PCBOARD.SYS is a record of fixed-width fields; only its first 128 bytes
// are read.
inline constexpr std::size_t pcboard_record_size = 128;
using PcboardRecord = std::array<uint8_t, pcboard_record_size>;

DoorState decode_pcboard_v12(const PcboardRecord& pcboard_record, DoorState state);
// Tells PCB15 from PCB14 by state.bbs_type: only PCB15 honours the RIP flag.
DoorState decode_pcboard_v14(const PcboardRecord& record, DoorState state);

// The minutes left from the version-12 record's three time values (seconds,
// as MBF singles at offsets 72, 76 and 80), 0 to 255.
int pcb12_minutes_left(const PcboardRecord& pcboard_record);

}  // namespace talok
