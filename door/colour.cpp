// TEMPORARY stub until this module lands.
#include "door/colour.h"

namespace talok {

void door_set_fg(uint8_t) {}
void door_set_bg(uint8_t) {}
void door_set_color(uint8_t, uint8_t) {}
void local_set_fg(uint8_t) {}
void local_set_bg(uint8_t) {}

}  // namespace talok
