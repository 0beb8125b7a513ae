// TEMPORARY stub until this module lands.
#include "door/key_input.h"

namespace talok {

uint8_t door_read_key() { return 13; }
uint8_t door_wait_key() { return 13; }
uint8_t read_printable_key() { return 13; }
bool door_key_pressed() { return false; }
bool remote_get_key(uint8_t&) { return false; }
uint8_t local_get_key() { return 0; }

}  // namespace talok
