// One run of the description-entry program: the door's call with the
// program's own state beside it. main builds one; each test builds its own.
#pragma once

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "door/door_call.h"
#include "platform/dos/dos_files.h"
#include "platform/process/exit_chain.h"
#include "record/call_part.h"

namespace talok {

// The call's start and end lines in the door's log.
struct CallLog {
  ExitProc saved = nullptr;
  bool started = false;
  std::chrono::steady_clock::time_point start;
};

// What talok --check found.
struct CheckState {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

struct DescriptionFile {
  // Lives from write_description to finish_description.
  DosTextOutput output;
  // The host name of an earlier caller's file that the start of the call
  // removed: the new file takes its case, as it would have replaced it.
  std::string earlier_name;
};

// Picks the screen file shown when several are found.
struct ScreenChoice {
  std::mt19937 generator;
  // Set when the start found TALOK.CFG without a search and left the screen
  // files to be looked for when one is chosen.
  bool search_pending = false;
};

class AppCall : public DoorCall {
 public:
  explicit AppCall(Machine& machine) : DoorCall(machine) {}

  AppState app;
  CallLog log;
  CheckState check;
  DescriptionFile description;
  ScreenChoice screen_choice;

 private:
  CallPartPlace<AppState> m_app_place{app};
  CallPartPlace<CallLog> m_log_place{log};
  CallPartPlace<CheckState> m_check_place{check};
  CallPartPlace<DescriptionFile> m_description_place{description};
  CallPartPlace<ScreenChoice> m_screen_choice_place{screen_choice};
};

}  // namespace talok
