// The interpreter's sequence level: what a collected sequence does to the
// local console's cursor, cells and colours.
#pragma once

#include <cstdint>

#include "display/ansi_local.h"
#include "platform/pc/text_screen.h"

namespace talok {

// True for the characters that end a sequence: 14 (the end of ANSI music) and
// A B C D H J K f k m s u.
bool ansi_final_char(uint8_t ch);

// Acts on the final character of state.sequence. The sequence itself is left
// for the caller to empty.
void ansi_execute_sequence(AnsiLocalState& state, TextScreen& screen);

}  // namespace talok
