// One call of the door: the record and the state of every module of the door
// core and of the layers under it, as one object. A call builds one (main
// does, each test builds its own); building it sets where its parts are
// (record/call_part.h), so every module reaches its own part as the call's,
// and a fresh object is a fresh start: each part begins at its members'
// initialisers, the values the program has when it is loaded.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "comm/port.h"
#include "comm/uart.h"
#include "config/control_file.h"
#include "display/ansi_local.h"
#include "door/door_output.h"
#include "door/multitasker.h"
#include "platform/pc/text_screen.h"
#include "record/call_part.h"
#include "record/door_state.h"

namespace talok {

class Machine;

// A key taken but not yet returned, kept for the next pass instead of being
// lost: a caller's key taken in the same pass as a local key (the local key
// is returned first), or a key that door_key_pressed had to take to know it
// was one.
struct KeyInputState {
  bool held = false;
  uint8_t held_key = 0;
  bool held_remote = false;
};

struct InactivityState {
  int32_t count_since = 0;  // hundredths of a second since midnight
  bool warning_shown = false;
  NoticeRow warning;
};

struct SysopState {
  bool chat_ended = false;
};

// The warnings of the time left.
struct TimeWarning {
  int16_t warned_at = 0;  // the threshold last warned; 0 for none
  bool shown = false;
  NoticeRow notice;
};

// What the caller was sent last, for the end of the call: whether it was
// the clearing of the screen, and whether a line end. Before the first byte
// the caller's terminal is where the board left it, at the start of a line.
struct CallerTail {
  bool cleared = false;
  char before_last = '\r';
  char last = '\n';
};

using RowCells = std::array<Cell, screen_columns>;

// One cover: each row's cells before it and as its owner last drew them.
struct Cover {
  int id = 0;
  int first_row = 0;
  std::vector<RowCells> under;
  std::vector<RowCells> drawn;

  bool holds(int row) const {
    return row >= first_row && row < first_row + static_cast<int>(under.size());
  }
  std::size_t index(int row) const { return static_cast<std::size_t>(row - first_row); }
};

struct Covers {
  std::vector<Cover> shown;  // in the order drawn
  int last_id = 0;
};

class DoorCall {
 public:
  // The call runs on this machine, which outlives it.
  explicit DoorCall(Machine& machine) : m_machine(machine) {}
  DoorCall(const DoorCall&) = delete;
  DoorCall& operator=(const DoorCall&) = delete;

  Machine& machine() const { return m_machine; }

  DoorState door;
  ConfigState config;
  UartDriverState uart;
  PortLayerState port;
  AnsiInterpreter local_ansi;
  MultitaskerState multitasker;
  KeyInputState keys;
  InactivityState inactivity;
  SysopState sysop;
  TimeWarning time_warning;
  CallerTail caller_tail;
  Covers covers;

 private:
  Machine& m_machine;
  // After the parts: they are set in place once built, and put back before
  // any part ends.
  CallPartPlace<DoorState> m_door_place{door};
  CallPartPlace<ConfigState> m_config_place{config};
  CallPartPlace<UartDriverState> m_uart_place{uart};
  CallPartPlace<PortLayerState> m_port_place{port};
  CallPartPlace<AnsiInterpreter> m_local_ansi_place{local_ansi};
  CallPartPlace<MultitaskerState> m_multitasker_place{multitasker};
  CallPartPlace<KeyInputState> m_keys_place{keys};
  CallPartPlace<InactivityState> m_inactivity_place{inactivity};
  CallPartPlace<SysopState> m_sysop_place{sysop};
  CallPartPlace<TimeWarning> m_time_warning_place{time_warning};
  CallPartPlace<CallerTail> m_caller_tail_place{caller_tail};
  CallPartPlace<Covers> m_covers_place{covers};
};

}  // namespace talok
