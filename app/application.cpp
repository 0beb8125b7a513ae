/*
 * Carries a run from the command line to the halt. run_application either hands over to the set-up
 * check or brings the platform up and enters main_sequence, whose steps share the door's record,
 * app() and the call's CallLog. An exit procedure, hooked in ahead of those steps, logs how the
 * call ended.
 */
#include "app/application.h"

#include <chrono>
#include <string>
#include <vector>

#include "app/app_call.h"
#include "app/check.h"
#include "app/description_file.h"
#include "app/entry_form.h"
#include "app/search_path.h"
#include "config/control_lines.h"
#include "door/startup.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos_files.h"
#include "platform/lines/board_log.h"
#include "platform/lines/caller_line.h"
#include "platform/pc/machine_lines.h"
#include "platform/process/exit_chain.h"
#include "platform/terminal/console_view.h"
#include "platform/terminal/fatal_error.h"
#include "record/door_state.h"

namespace talok {

namespace {

CallLog& call_log() {
  return CallPart<CallLog>::get();
}

// The tests run from the most particular to the general: port 2, neither on standard input and
// output nor connected by the door, gives "COM2 as TALOK_COM2 names it".
std::string line_kind() {
  if (door().local_mode)
    return "local";
  const std::string port = "COM" + std::to_string(door().com_port);
  if (host_line_on_stdio(door().com_port))
    return port + " on standard input and output";
  if (host_line_connected_by_door(door().com_port))
    return port + " connected by the door";
  return port + " as TALOK_COM" + std::to_string(door().com_port) + " names it";
}

const char* telnet_word() {
  switch (telnet_choice()) {
    case TelnetChoice::on:
      return "on";
    case TelnetChoice::off:
      return "off";
    case TelnetChoice::detect:
      break;
  }
  return "detect";
}

const char* charset_word() {
  switch (charset_choice()) {
    case CharsetChoice::utf8:
      return "utf8";
    case CharsetChoice::probe:
      return "auto";
    case CharsetChoice::cp437:
      break;
  }
  return "cp437";
}

void log_call_start() {
  CallLog& log = call_log();
  // call_log_exit writes its end line only when this is set, so a halt inside locate_config leaves
  // neither a start nor an end line.
  log.started = true;
  log.start = running_now();
  log_to_file("call start: node " + std::to_string(door().node_number) + ", caller " +
              door().user_first_name.str() + " " + door().user_last_name.str() + ", board " +
              bbs_type_word(door().bbs_type) + ", line " + line_kind() + ", telnet " +
              telnet_word() + ", character set " + charset_word());
}

// Runs first on every halt: the call's end in the door's log, and for a
// sysop at a terminal, where the message went.
void call_log_exit() {
  CallLog& log = call_log();
  // Takes this procedure out of the hook before the rest of it runs, leaving the one main_sequence
  // found there.
  set_exit_proc(log.saved);
  if (log.started) {
    // The cast cuts fractions off: a call of 59.9 seconds is logged as 59 s.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(running_now() - log.start).count();
    const std::string last = log_last_line();
    log_to_file("call end: node " + std::to_string(door().node_number) + ", " +
                (last.empty() ? std::string("ended normally") : "ended after: " + last) +
                ", exit code " + std::to_string(halt_exit_code()) + ", " + std::to_string(seconds) +
                " s");
  }
  log_tell_where_it_went();
}

}  // namespace

void app_fatal_error(std::string_view message) {
  door_fatal_error(message);
}

int run_application(int argc, char** argv) {
  std::vector<std::string> parameters;
  for (int index = 1; index < argc; ++index) parameters.emplace_back(argv[index]);
  // Counts only as the first argument, and is taken off before the rest are stored: --check /N2
  // leaves the command line /N2.
  if (!parameters.empty() && parameters.front() == "--check") {
    parameters.erase(parameters.begin());
    set_command_line(std::move(parameters));
    return run_check();
  }
  set_command_line(std::move(parameters));
  platform_init();
  main_sequence();
}

void main_sequence() {
  // Saved before the new hook goes in; the other order would store call_log_exit as its own
  // successor.
  call_log().saved = exit_proc();
  set_exit_proc(call_log_exit);
  door_program_load();
  locate_config();
  log_call_start();
  // Before the caller types a line: a description that cannot be saved is
  // found now, not after it was typed.
  check_description_folder();
  remove_stale_description();
  entry_form();
  reread_dorinfo();
  write_description();
  finish_description();
  halt(0);
}

}  // namespace talok
