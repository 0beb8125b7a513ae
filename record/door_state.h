// Everything the door library knows during a door run: caller, board, port,
// both screens and time. The call object holds one; every module reads and
// writes its fields through door(). It sits below the control file and the
// drop files, which fill it in, and below the door core, which runs the call
// on it.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dos/short_str.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/text_colours.h"
#include "platform/process/exit_chain.h"

namespace talok {

// Which drop file the board wrote; the BBSTYPE words select these values.
namespace bbs {
inline constexpr uint8_t local = 1;
inline constexpr uint8_t quick = 3;
inline constexpr uint8_t pcb12 = 4;
inline constexpr uint8_t wwiv = 5;
inline constexpr uint8_t pcb15 = 6;
inline constexpr uint8_t rbbs = 7;
inline constexpr uint8_t phoenix = 8;
inline constexpr uint8_t callinfo = 9;
inline constexpr uint8_t pcb14 = 10;
inline constexpr uint8_t door_sys = 11;
inline constexpr uint8_t spitfire = 12;
inline constexpr uint8_t two_am = 13;
inline constexpr uint8_t tribbs = 14;
inline constexpr uint8_t door32 = 15;
}  // namespace bbs
using BbsType = uint8_t;

inline constexpr const char* program_title = "TaLoK - ViRKaLo Productions";

// The inactivity limit when the control file names none: the seconds without
// a key, from either side, after which a key wait ends the call (0: never).
inline constexpr int32_t default_inactivity_seconds = 300;

struct DoorState {
  uint8_t time_up_threshold = 1;
  uint8_t node_number = 1;
  int16_t time_adjust_minutes = 0;
  bool last_key_remote = false;
  bool local_color = true;
  bool local_ansi = false;
  ShortStr<255> command_stack;
  bool status_help_shown = false;
  bool in_chat = false;
  uint8_t remote_fg = colour::light_grey;
  uint8_t remote_bg = colour::black;
  bool ansi_capable = false;
  uint8_t default_fg = colour::light_grey;
  uint8_t default_bg = colour::black;
  int16_t time_left_minutes = 0;
  uint8_t com_port = 0;
  BbsType bbs_type = bbs::local;
  int32_t baud_rate = 0;
  uint8_t status_fg = colour::light_grey;
  uint8_t status_bg = colour::blue;
  bool status_enabled = true;
  uint8_t graphics_mode = 0;
  bool local_mode = false;
  ShortStr<30> user_first_name;
  ShortStr<30> user_last_name;
  ShortStr<30> sysop_first_name;
  ShortStr<30> sysop_last_name;
  ShortStr<70> bbs_name;
  ShortStr<255> pause_code = "@PAUSE@";
  uint16_t start_hour = 0;
  uint16_t start_minute = 0;
  uint16_t start_second = 0;
  bool dorinfo_color1 = false;
  bool network_present = false;
  bool local_screen_off = false;
  bool use_fossil = false;
  uint16_t max_time_minutes = 999;
  int32_t inactivity_seconds = default_inactivity_seconds;
  uint16_t security_level = 0;
  uint8_t screen_rows = 25;
  uint16_t saved_text_mode = 3;
  uint8_t graphics_request = 0;
  ShortStr<255> drop_file_path;
  int16_t wait_counter = 0;
  int32_t lock_baud = 0;
  // Indexed by port number: element 0 is unused, 1 is COM1.
  std::array<uint16_t, port_count + 1> port_base = com_bases;
  std::array<uint8_t, port_count + 1> port_irq = com_irqs;
  bool port_opened = false;
  ExitProc saved_exit_proc = nullptr;
  uint16_t local_fg = colour::light_grey;
  uint16_t local_bg = colour::black;
  bool status_redraw = true;
  // The control file's HIGHASCII: the line editor keeps the code page's
  // characters 128 to 254 as typed instead of showing and storing ".".
  bool high_ascii = false;
};

// The record of the call in progress (a call object holds it).
DoorState& door();

}  // namespace talok
