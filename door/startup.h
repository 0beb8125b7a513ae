// Start-up and shutdown of the door.
#pragma once

#include <string_view>

namespace talok {

void door_startup(std::string_view control_file_path);
void door_exit();
void door_open_port();
void door_close_port();

}  // namespace talok
