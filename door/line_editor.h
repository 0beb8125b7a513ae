// The line editor with echo on both screens and the ";" command stack.
#pragma once

#include "platform/dos/short_str.h"

namespace talok {

void door_prompt(ShortStr<255>& line, int maximum_length);
ShortStr<255> pop_stacked_command();

}  // namespace talok
