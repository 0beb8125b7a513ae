/*
 * Rehearses the start of a call and prints what it met. run_check puts in a clock that does not
 * wait, a log observer and halts that throw, so that the door's own readers can fail without
 * ending the check. The drop file and the line are looked at only when what comes before them
 * succeeded. Problems gather in the call's CheckState from two sides: observe files what the
 * readers log, and run_check adds what it finds itself.
 */
#include "app/check.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/app_call.h"
#include "app/app_state.h"
#include "app/description_file.h"
#include "app/search_path.h"
#include "comm/port.h"
#include "config/control_file.h"
#include "config/control_lines.h"
#include "dropfile/drop_file.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos_files.h"
#include "platform/lines/board_log.h"
#include "platform/lines/caller_line.h"
#include "platform/lines/host_line.h"
#include "platform/lines/setup_check.h"
#include "platform/pc/machine.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"

namespace talok {

namespace {

// The fatal-error pattern's pause is for a sysop reading the local screen;
// a check prints its report instead.
class NoPauseClock : public Clock {
 public:
  // Time still comes from the host; only the waiting is dropped.
  TimeOfDay now() override { return HostClock().now(); }
  void delay(int) override {}
};

CheckState& check() {
  return CallPart<CheckState>::get();
}

// Every line the door would put in the board's log: an "ERROR:" line is a
// problem that ends the call; anything else is a warning it goes on from.
void observe(std::string_view line) {
  // Searching back from position 0 tests the start alone, so a line with "ERROR: " further in is a
  // warning.
  if (line.rfind("ERROR: ", 0) == 0)
    check().problems.emplace_back(line);
  else
    check().warnings.emplace_back(line);
}

// Runs one step of the start as a call does; the halt of a fatal error ends
// the step, not the check. False when it halted.
bool step(const std::function<void()>& action) {
  // Only Halted is caught; any other exception leaves the check.
  try {
    action();
  } catch (const Halted&) {
    return false;
  }
  return true;
}

// The colon counts towards the 20 columns: "description folder:" has 19 characters and gets one
// blank of padding. A longer label would push its value out of line.
void print(const std::string& label, const std::string& value) {
  std::printf("  %-20s %s\n", (label + ":").c_str(),
              board_log_text(value, LogTarget::file).c_str());
}

const char* telnet_words() {
  switch (telnet_choice()) {
    case TelnetChoice::on:
      return "on (TALOK_TELNET)";
    case TelnetChoice::off:
      return "off (TALOK_TELNET)";
    case TelnetChoice::detect:
      break;
  }
  return "detected at the call";
}

const char* charset_words() {
  switch (charset_choice()) {
    case CharsetChoice::utf8:
      return "utf8 (TALOK_CHARSET)";
    case CharsetChoice::probe:
      return "asked of the caller's terminal (TALOK_CHARSET=auto)";
    case CharsetChoice::cp437:
      break;
  }
  return "cp437";
}

// C:\BBS\TEMP\FILE_ID.1 gives C:\BBS\TEMP; a name with no backslash gives the current folder.
std::string folder_of(const std::string& dos_name) {
  const std::size_t separator = dos_name.rfind('\\');
  return separator == std::string::npos ? std::string(".") : dos_name.substr(0, separator);
}

}  // namespace

int run_check() {
  NoPauseClock clock;
  set_clock(&clock);
  set_log_observer(observe);
  // Must be on before the first step, which learns of a fatal error only through the exception.
  set_halt_throws(true);

  std::printf("talok --check\n");
  // Stands in for locate_config, which would go on to start the door.
  find_program_files();
  const std::string control = dos_fexpand(app().config_path.view());
  // Filled in before the control file is read, so that the defaults cannot overwrite what it sets.
  port_default_addresses(door().port_base, door().port_irq);
  const bool control_read = step([&] { read_control_file(control, door()); });
  print("control file", host_path(control) + (control_read ? "" : " (stops at the error below)"));
  print("board type", bbs_type_word(door().bbs_type));

  bool drop_read = false;
  if (!config_state().use_drop_file) {
    print("drop file", "none: the local logon asks the sysop at the call (/L)");
    // With no drop file there is nothing more to fail, so this stage follows the control file's
    // result and a local logon can still pass.
    drop_read = control_read;
  } else if (control_read) {
    drop_read = step([&] { read_drop_file(door().bbs_type, config_state().node_given); });
  } else {
    print("drop file", "not read: the control file ends the call first");
  }
  print("node", std::to_string(door().node_number));
  if (drop_read && config_state().use_drop_file) {
    print("caller", door().user_first_name.str() + " " + door().user_last_name.str());
    print("minutes left", std::to_string(door().time_left_minutes));
  }

  bool line_ok = true;
  if (drop_read && !door().local_mode && config_state().use_drop_file) {
    const LineFinding line = caller_line_check(machine().registry(), door().com_port);
    print("line", "COM" + std::to_string(door().com_port) + ", " + line.what);
    print("telnet", telnet_words());
    print("character set", charset_words());
    if (!line.problem.empty()) {
      // This finding comes back as a value, so it is filed here, with the prefix that observe
      // looks for.
      check().problems.push_back("ERROR: " + line.problem);
      line_ok = false;
    }
  } else if (drop_read) {
    print("line", "none: a local call");
  }

  if (door().high_ascii)
    print("high characters", "kept as typed, 128 to 254 (HIGHASCII)");

  std::string screens;
  for (const std::string& file : app().screen_files)
    screens += (screens.empty() ? "" : ", ") + file;
  print("screen files", screens.empty() ? "none: the form alone" : screens);

  // Looked at even after a failed read; the folder is then the one that the record's present drop
  // path gives.
  const std::string temp = folder_of(description_file_name(door()));
  const std::string temp_problem = folder_write_problem(host_path(temp));
  print("description folder",
        host_path(temp) + (temp_problem.empty() ? "" : " (" + temp_problem + ")"));
  if (!temp_problem.empty()) {
    check().problems.push_back("ERROR: " + host_path(temp) + ": " + temp_problem +
                               ": the description cannot be written there");
  }

  for (const std::string& warning : check().warnings) print("warning", warning);
  for (const std::string& problem : check().problems) print("problem", problem);
  // The verdict rests on these four results, not on the list of problems: an "ERROR: " line logged
  // without a halt is printed but does not change the exit code.
  const bool starts = control_read && drop_read && line_ok && temp_problem.empty();
  std::printf("%s\n", starts ? "A call would start." : "A call would not start.");
  std::fflush(stdout);
  return starts ? 0 : 1;
}

}  // namespace talok
