// TEMPORARY stub until the door core lands.
#include "door/door_output.h"

#include "platform/exit_chain.h"

namespace talok {

void remote_send(std::string_view) {}
void door_write(std::string_view) {}
void door_writeln(std::string_view) {}
void door_write_at(int, int, std::string_view) {}
void door_write_char(uint8_t) {}
void door_goto_xy(int, int) {}
void door_clear_screen() {}
void door_clear_eol() {}
void door_carrier_lost() { halt(0); }

}  // namespace talok
