// TEMPORARY stub until this module lands.
#include "config/control_file.h"
#include "platform/exit_chain.h"

namespace talok {

ConfigState& config_state() {
  static ConfigState state;
  return state;
}
void config_state_reset() { config_state() = ConfigState{}; }
void read_control_file(std::string_view, DoorState&) {}
void config_error(std::string_view) {}
void invalid_parameter() { halt(0); }

}  // namespace talok
