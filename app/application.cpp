#include "app/application.h"

#include <string>
#include <vector>

#include "app/description_file.h"
#include "app/entry_form.h"
#include "app/search_path.h"
#include "door/startup.h"
#include "platform/dos/dos_files.h"
#include "platform/process/exit_chain.h"
#include "platform/terminal/console_view.h"
#include "platform/terminal/fatal_error.h"

namespace talok {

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
  door_program_load();
  locate_config();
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
