// Colour control: PC colours turned into the shortest ANSI sequence from the
// caller's current colours, and the same colours on the local console.
#pragma once

#include <cstdint>

#include "platform/pc/text_colours.h"

namespace talok {

void door_set_fg(uint8_t colour);
void door_set_bg(uint8_t colour);
void door_set_color(uint8_t foreground, uint8_t background);
void local_set_fg(uint8_t colour);
void local_set_bg(uint8_t colour);

}  // namespace talok
