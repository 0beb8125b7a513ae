// TEMPORARY stub until this module lands.
#include "config/control_file.h"

namespace talok {

void parse_command_line(DoorState&) {}

}  // namespace talok
