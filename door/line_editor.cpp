// TEMPORARY stub until this module lands.
#include "door/line_editor.h"

namespace talok {

void door_prompt(ShortStr<255>& line, int) { line.clear(); }
ShortStr<255> pop_stacked_command() { return {}; }

}  // namespace talok
