// Key input from both keyboards, merged; the key wait is the door's heartbeat
// (carrier, status line, time limit, sysop keys, time slices).
#pragma once

#include <cstdint>

namespace talok {

uint8_t door_read_key();
uint8_t door_wait_key();
uint8_t read_printable_key();
bool door_key_pressed();
bool remote_get_key(uint8_t& ch);
uint8_t local_get_key();

}  // namespace talok
