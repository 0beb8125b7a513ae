/*
 * Sends one error line to the console and to log_to_stderr, then pauses, before any halt.
 */
#include "platform/terminal/fatal_error.h"

#include <string>

#include "platform/dos/clock.h"
#include "platform/lines/board_log.h"
#include "platform/process/exit_chain.h"
#include "platform/terminal/console_io.h"

namespace talok {

namespace {
constexpr const char* two_bells = "\a\a";
constexpr int error_pause_ms = 2000;
}  // namespace

void config_error(std::string_view message) {
  const std::string line = "ERROR: " + std::string(message);
  console_write(two_bells);
  console_writeln(line);
  log_to_stderr(line);
  // console_writeln only fills the text screen; the flush inside console_write draws the error
  // line before the pause begins.
  console_write(two_bells);
  delay_ms(error_pause_ms);
}

void door_fatal_error(std::string_view message) {
  config_error(message);
  halt(fatal_error_exit_code);
}

}  // namespace talok
