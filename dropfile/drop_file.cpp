// Choosing the board's drop file, the conventions every reader shares, and the
// corrections made after any reader.
#include "dropfile/drop_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "dropfile/dorinfo.h"
#include "dropfile/readers.h"
#include "platform/dos/text_numbers.h"
#include "platform/pc/machine_lines.h"
#include "platform/process/exit_chain.h"
#include "platform/terminal/console_view.h"
#include "platform/terminal/fatal_error.h"

namespace talok {

namespace {

constexpr uint8_t first_ansi_mode = 3;

// A connection has no speed of its own; the fastest the UART's divisor
// gives paces nothing that a board's relay would not.
constexpr int32_t speed_of_a_connection = 115200;

using Reader = void (*)();

// Indexed by bbs_type; 0 and 2 have no reader.
constexpr std::array<Reader, 16> readers{
    nullptr,            // 0
    local_logon,        // 1 LOCAL
    nullptr,            // 2
    read_dorinfo,       // 3 QUICK
    read_pcboard_v12,   // 4 PCB12
    read_chain_txt,     // 5 WWIV
    read_pcboard_v14,   // 6 PCB15
    read_dorinfo,       // 7 RBBS
    read_info_bbs,      // 8 PHOENIX
    read_callinfo_bbs,  // 9 CALLINFO
    read_pcboard_v14,   // 10 PCB14
    read_door_sys,      // 11 WC30, DOORSYS
    read_sfdoors_dat,   // 12 SPITFIRE
    read_jumper_dat,    // 13 2AM
    read_tribbs_sys,    // 14 TRIBBS
    nullptr,            // 15 DOOR32, read with the node's source below
};

// The call cannot begin without time: the door would end at its first key
// wait without a word. The message names what took the time away. Every
// board type comes here once its reader is done, before the port is opened:
// MAXTIME 0 leaves no time whatever the board, and a board type without a
// file of its own is held to MAXTIME alone.
void require_time_left(const std::string& file_name, int16_t minutes_read) {
  if (door().max_time_minutes < door().time_up_threshold) {
    door_fatal_error("MAXTIME " + std::to_string(door().max_time_minutes) +
                     " leaves the caller no time");
  }
  if (file_name.empty() || door().time_left_minutes >= door().time_up_threshold)
    return;
  if (minutes_read >= door().time_up_threshold) {
    door_fatal_error("MAXTIME " + std::to_string(door().max_time_minutes) +
                     " leaves the caller no time");
  }
  door_fatal_error(file_name + " gives the caller no time: " + std::to_string(minutes_read) +
                   " minutes");
}

}  // namespace

std::string drop_file_name(BbsType bbs_type, uint8_t node_number) {
  switch (bbs_type) {
    case bbs::quick:
    case bbs::rbbs:
      return dorinfo_name("", node_number);
    case bbs::pcb12:
    case bbs::pcb14:
    case bbs::pcb15:
      return "PCBOARD.SYS";
    case bbs::wwiv:
      return "CHAIN.TXT";
    case bbs::phoenix:
      return "INFO.BBS";
    case bbs::callinfo:
      return "CALLINFO.BBS";
    case bbs::door_sys:
      return "DOOR.SYS";
    case bbs::spitfire:
      return "SFDOORS.DAT";
    case bbs::two_am:
      return "JUMPER.DAT";
    case bbs::tribbs:
      return "TRIBBS.SYS";
    case bbs::door32:
      return "DOOR32.SYS";
    default:
      return {};
  }
}

void read_drop_file(BbsType bbs_type, bool node_given) {
  door().baud_rate = 0;
  const bool has_reader = bbs_type < readers.size() && readers[bbs_type] != nullptr;
  if (bbs_type == bbs::door32)
    read_door32_sys(node_given);
  else if (has_reader)
    readers[bbs_type]();
  const std::string file_name = drop_file_name(bbs_type, door().node_number);
  const int16_t minutes_read = door().time_left_minutes;
  // A board that has the door connect to it relays a caller over that
  // connection, whatever speed its file gives and, when the command line
  // gave the address, whatever port: the call is remote.
  const bool connected = caller_line_address_given() ||
                         (door().com_port != 0 && host_line_connected_by_door(door().com_port));
  if (bbs_type != bbs::local && connected) {
    door().local_mode = false;
    if (door().com_port == 0)
      door().com_port = 1;
    if (door().baud_rate <= 0)
      door().baud_rate = speed_of_a_connection;
  }
  // A local call is the sysop's: its screen may be shown from here on.
  if (door().local_mode)
    console_begin_call(CallKind::local, door().com_port);

  door().user_first_name = upcase_str(door().user_first_name);
  door().user_last_name = upcase_str(door().user_last_name);
  if (door().node_number == 0)
    door().node_number = 1;
  door().ansi_capable = door().graphics_mode >= first_ansi_mode;
  if (door().time_left_minutes > door().max_time_minutes) {
    door().time_left_minutes = clamp_to_field<int16_t>(door().max_time_minutes);
  }
  require_time_left(has_reader || bbs_type == bbs::door32 ? file_name : std::string(),
                    minutes_read);
}

FullName split_full_name(std::string_view text) {
  FullName name;
  const std::size_t blank = text.find(' ');
  name.first = std::string(text.substr(0, blank));
  if (blank == std::string_view::npos)
    return name;
  for (const char ch : text.substr(blank + 1)) {
    if (ch != ' ')
      name.last.push_back(ch);
  }
  return name;
}

}  // namespace talok
