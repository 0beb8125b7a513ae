// The interpreter's sequence level: what a collected sequence does to the
// local console's cursor, cells and colours.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "display/ansi_local.h"
#include "platform/pc/text_screen.h"

namespace talok {

// True for the characters that end a sequence: 14 (the end of ANSI music) and
// A B C D H J K f k m s u. Asked for every byte of a sequence.
inline constexpr std::array<bool, 256> ansi_final_chars = [] {
  std::array<bool, 256> finals{};
  constexpr uint8_t music_end = 14;
  finals[music_end] = true;
  for (const char ch : std::string_view("ABCDHJKfkmsu")) finals[static_cast<uint8_t>(ch)] = true;
  return finals;
}();
inline bool ansi_final_char(uint8_t ch) {
  return ansi_final_chars[ch];
}

// Acts on the final character of state.sequence. The sequence itself is left
// for the caller to empty.
void ansi_execute_sequence(AnsiLocalState& state, TextScreen& screen);

}  // namespace talok
