// Start-up and shutdown of the door.
#pragma once

#include <string_view>

namespace talok {

// What the door library's modules set up when the program is loaded, before
// any of the program's own steps: the UART driver, the port layer, and the
// multitasker the door runs under.
void door_program_load();
// Tests and fuzzers: every module of the door library back to its state at
// program load (the door's record, the text screen, the port layer and the
// UART driver, the configuration, the exit chain, the host lines, the
// multitasker, the key input, the inactivity count, the sysop's keys, the
// local ANSI interpreter).
void door_modules_reset();
void door_startup(std::string_view control_file_path);
void door_exit();
void door_open_port();
void door_close_port();

}  // namespace talok
