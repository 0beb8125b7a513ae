// TEMPORARY stub until this module lands.
#include "door/status_line.h"

namespace talok {

ElapsedTime elapsed_time(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return {}; }
int16_t minutes_left() { return 1; }
void status_line_update() {}
void status_help_toggle() {}

}  // namespace talok
