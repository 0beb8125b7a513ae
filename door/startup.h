// Start-up and shutdown of the door.
#pragma once

#include <string_view>

namespace talok {

// What the door library finds out when the program is loaded, before any of
// the program's own steps: the multitasker the door runs under. Everything
// else starts as the fresh call object holds it.
void door_program_load();
void door_startup(std::string_view control_file_path);
void door_exit();
void door_open_port();
void door_close_port();

}  // namespace talok
