#include "app/application.h"

#include <string>
#include <vector>

#include "app/description_file.h"
#include "app/entry_form.h"
#include "app/search_path.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "door/multitasker.h"
#include "dropfile/drop_file.h"
#include "platform/console_view.h"
#include "platform/dos_files.h"
#include "platform/exit_chain.h"

namespace talok {

namespace {
// What the door library's modules set up when the program is loaded, before
// any of the program's own steps.
void program_load() {
  uart_reset();
  port_layer_reset();
  detect_multitasker();
}
}  // namespace

void app_fatal_error(std::string_view message) {
  door_fatal_error(message);
}

int run_application(int argc, char** argv) {
  std::vector<std::string> parameters;
  for (int index = 1; index < argc; ++index) parameters.emplace_back(argv[index]);
  set_command_line(std::move(parameters));
  platform_init();
  main_sequence();
}

void main_sequence() {
  program_load();
  locate_config();
  remove_stale_description();
  entry_form();
  reread_dorinfo();
  write_description();
  finish_description();
  halt(0);
}

}  // namespace talok
