// TEMPORARY stub until this module lands.
#include "door/startup.h"

namespace talok {

void door_startup(std::string_view) {}
void door_exit() {}
void door_open_port() {}
void door_close_port() {}

}  // namespace talok
