// The line editor with echo on both screens and the ";" command stack.
#pragma once

#include "platform/dos/short_str.h"

namespace talok {

// Whether prompts follow this one to take what a ";" hands on. The last
// prompt of a form has none: a ";" there is a character like any other, and
// what the stack still holds is its answer whole.
enum class PromptsAfter { some, none };

void door_prompt(ShortStr<255>& line, int maximum_length, PromptsAfter after = PromptsAfter::some);
ShortStr<255> pop_stacked_command();

}  // namespace talok
